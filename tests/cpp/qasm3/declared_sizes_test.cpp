// The bounds on what a program declares (qubits in all, bits of a bit
// register, elements of an array or a set) and on how deeply an expression
// nests: a program past one is refused with a report that names the bound
// and its value, as the bounds on a program's work are; at the bound it loads.
#include <gtest/gtest.h>

#include <string>

#include "circuit/errors.h"
#include "qasm3/openqasm.h"
#include "silenced_text.h"

namespace {

const std::string kHeader = "OPENQASM 3.0;\ninclude \"stdgates.inc\";\nqubit[3] q;\n";

// The first line of the load's report; empty when the program loads.
std::string Report(const std::string& body) {
  SilencedText silenced;
  OpenQASM loader;
  loader.quiet = true;
  try {
    loader.LoadString(kHeader + body, "", false, 0.0);
  } catch (const RunTimeError&) {
    return loader.error_text.substr(0, loader.error_text.find('\n'));
  }
  return "";
}

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// `inner` inside `depth` pairs of `open` and ")".
std::string Nested(const std::string& open, const std::string& inner, int depth) {
  return Repeated(open, depth) + inner + Repeated(")", depth);
}

struct SizeCase {
  std::string body;
  std::string report;  // the start of the first line
};

TEST(DeclaredSizes, SizesPastTheirBoundsNameThem) {
  const std::string array = "Error E23: The array exceeds 16777216 elements. Found in line: 4 ";
  const std::string bits = "Error E23: The bit register exceeds 1048576 bits. Found in line: 4 ";
  const std::string qubits = "Error E23: The program exceeds 1000 qubits. Found in line: 4 ";
  const SizeCase cases[] = {
      // One dimension past the bound (it reported a missing dimension), or
      // the dimensions together.
      {"array[int[64], 16777217] a;", array},
      {"const int n = 16777217; array[int, n] a;", array},
      {"array[int, 10000000000000000000] a;", array},
      {"array[bool, 4097, 4097] a;", array},
      {"def f(readonly array[int, 16777217] a) { }", array},
      {"def f(readonly array[int, 4097, 4097] a) { }", array},
      // A bit register, whatever declares it.
      {"bit[16000000] b;", bits},
      {"creg c[1048577];", bits},
      {"output bit[1048577] b;", bits},
      {"def f(bit[1048577] b) { }", bits},
      // Qubits count over every register (more than 1000 failed the circuit
      // with "Invalid number of qubits passed." and no report).
      {"qubit[998] a;", qubits},
      {"qubit[500] a; qreg b[498];", qubits},
      {"qubit[997] a; qubit b;", qubits},
      {"def f(qubit[1001] a) { }", qubits},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    const std::string report = Report(c.body);
    EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
  }
  for (const char* at_the_bound : {"array[bool, 16777216] a;", "array[bool, 4096, 4096] a;", "bit[1048576] b;",
                                   "qubit[996] a; qubit b;", "def f(qubit[1000] a) { }"}) {
    SCOPED_TRACE(at_the_bound);
    EXPECT_EQ(Report(at_the_bound), "");
  }
}

// Parentheses, prefix operators, powers and calls each take a level; the
// bound holds in pass 1 (a constant), in pass 2 and in gate parameters.
TEST(DeclaredSizes, ExpressionsNestedPastTheBoundNameIt) {
  const std::string nesting = "Error E19: The expression exceeds 256 levels of nesting. Found in line: 4 ";
  const SizeCase cases[] = {
      {"float f = " + Nested("(", "1", 300) + ";", nesting},
      {"const float f = " + Nested("(", "1", 300) + ";", nesting},
      {"float f = " + Repeated("- ", 300) + "1;", nesting},
      {"int i = " + Repeated("~", 300) + "1;", nesting},
      {"bool b = " + Repeated("!", 300) + "true;", nesting},
      {"float f = 1" + Repeated(" ** 1", 300) + ";", nesting},
      {"float f = " + Nested("sin(", "1", 300) + ";", nesting},
      {"rx(" + Nested("(", "1", 300) + ") q[0];", nesting},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    const std::string report = Report(c.body);
    EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
  }
  EXPECT_EQ(Report("float f = " + Nested("(", "1", 100) + "; rx(" + Nested("(", "1", 100) + ") q[0];"), "");
}

}  // namespace
