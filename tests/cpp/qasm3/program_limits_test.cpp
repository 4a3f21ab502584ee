// The bounds on a program's work and what a long program leaves behind in
// the reader.
#include <gtest/gtest.h>

#include <string>

#include "circuit/errors.h"
#include "qasm3/openqasm.h"
#include "silenced_text.h"

namespace {

const std::string kHeader = "OPENQASM 3.0;\ninclude \"stdgates.inc\";\nqubit[3] q;\nbit c;\n";

// A loop on one line goes back over the same text on every iteration: the
// line that a report would show must stay that one line, not gain the body's
// text once per iteration (it grew by tens of bytes an iteration, gigabytes
// for a long loop).
TEST(ProgramLimits, ALoopOnOneLineKeepsItsReportLine) {
  SilencedText silenced;
  OpenQASM loader;
  loader.quiet = true;
  const std::string line = "int i = 0; while (i < 5000) { i += 1; } for int k in [1:5000] { i -= 1; }";
  ASSERT_NE(loader.LoadString(kHeader + line, "", false, 0.0), nullptr);
  EXPECT_LE(loader.line_text.size(), line.size());
  // A fault in a late iteration shows the line as written.
  EXPECT_THROW(loader.LoadString(kHeader + "int i = 0; while (true) { i += 1; if (i == 3000) { i = 1 / 0; } }\n", "",
                                 false, 0.0),
               RunTimeError);
  EXPECT_EQ(loader.error_code, 20);
  // The report, a blank line, then the source line.
  const std::size_t shown = loader.error_text.find("\n\n") + 2;
  EXPECT_EQ(loader.error_text.substr(shown, loader.error_text.find('\n', shown) - shown),
            "int i = 0; while (true) { i += 1; if (i == 3000) { i = 1 / 0") << loader.error_text;
}

}  // namespace
