// Header line, __str__ text, and draw() to the console and to a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/output_sink.h"
#include "text_test_support.h"

using namespace text_test;
using Lines = std::vector<std::string>;

namespace {

// Collects what the core prints while it lives.
class CapturedOutput {
 public:
  // The sink holds a pointer to this object, so the object must stay where it is for as long as
  // the sink is installed.
  CapturedOutput() {
    previous_ = SetOutputSink([this](const std::string& text) { lines.push_back(text); });
  }
  // Putting the earlier sink back lets captures follow one another or nest, provided they end in
  // reverse order of their creation.
  ~CapturedOutput() { SetOutputSink(previous_); }
  Lines lines;

 private:
  OutputSink previous_;
};

// Binary mode keeps the byte order mark and the line feeds exactly as written. A file that cannot
// be opened reads as an empty string, which the test of the NUL path relies on.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The gates here and the rows in kBellLines must change together. Name and phase affect only the
// header.
std::shared_ptr<QuantumCircuit> Bell(const std::string& name, double phase) {
  auto qc = MakeCircuit({{"q", 2}}, {{"c", 2}}, {}, name);
  qc->global_phase = phase;
  Add(*qc, gate_id::kH, {0});
  Add(*qc, gate_id::kCX, {0, 1});
  Measure(*qc, 0, 0);
  Measure(*qc, 1, 1);
  return qc;
}

// Two qubits and the bundle give 2 * 3 + 1 = 7 rows. They carry no line feeds, so they can be
// compared with printed lines directly and get "\n" added for the text and file forms.
const Lines kBellLines = {
    "       ┌───┐     ┌───┐      ",
    "q[0]: ■┤ H ├──■──┤ M ├───── ",
    "       └───┘┌─┴─┐└─╥─┘┌───┐ ",
    "q[1]: ■─────┤ X ├──║──┤ M ├ ",
    "            └───┘  ║  └─╥─┘ ",
    "c: 2/ ■════════════╩════╩══ ",
    "                   0    1   ",
};

}  // namespace

TEST(TextDrawingOutput, HeaderShowsNameAndAnyNonZeroPhase) {
  struct Case {
    std::string name;
    double phase;
    std::string header;
  };
  // Negative zero compares equal to zero and so shows no phase. The blank after the name belongs
  // to the name part and stays when no phase follows.
  const Case cases[] = {
      {"", 0.0, ""},
      {"", -0.0, ""},
      {"bell", 0.0, "Circuit Name: bell "},
      {"bell", kPi / 4, "Circuit Name: bell Global Phase: 0.785398"},
      {"", kPi / 4, "Global Phase: 0.785398"},
      {"bell", -kPi / 4, "Circuit Name: bell Global Phase: -0.785398"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeUtf8(DrawingHeader(c.name, c.phase)), c.header) << c.name << " " << c.phase;
  }
}

TEST(TextDrawingOutput, StrTextIsTheHeaderThenEveryLineEndingInLineFeed) {
  auto qc = Bell("bell", kPi / 4);
  std::string expected = "Circuit Name: bell Global Phase: 0.785398\n";
  for (const std::string& line : kBellLines) expected += line + "\n";
  EXPECT_EQ(CircuitDrawingText(*qc), expected);
}

TEST(TextDrawingOutput, DrawPrintsTheSameLinesAsStr) {
  auto qc = Bell("bell", 0.0);
  CapturedOutput output;
  DrawCircuit(*qc, "", true, true, 80);
  // The header is printed as a line of its own, and the captured lines have no line feed at their
  // end.
  Lines expected = {"Circuit Name: bell "};
  expected.insert(expected.end(), kBellLines.begin(), kBellLines.end());
  EXPECT_EQ(output.lines, expected);
}

TEST(TextDrawingOutput, FoldedDrawPrintsRowCountLinesPerSegment) {
  auto qc = MakeCircuit({{"q", 2}});
  // The gates alternate between the two wires, so each pair shares a column and the twenty gates
  // need ten columns.
  for (int k = 0; k < 20; ++k) Add(*qc, gate_id::kH, {static_cast<uint64_t>(k % 2)});
  {
    CapturedOutput output;
    DrawCircuit(*qc, "", true, true, -1);
    EXPECT_EQ(output.lines.size(), 5u);
  }
  CapturedOutput output;
  DrawCircuit(*qc, "", true, true, 30);
  const CircuitTextDrawer drawer(*qc, true, true, 30);
  // The break list also holds the end of the drawing, so its size is the number of segments.
  EXPECT_EQ(output.lines.size(), 5u * drawer.fold_breaks.size());
  // Without this check the test would also pass on a drawing that never folded.
  EXPECT_GT(drawer.fold_breaks.size(), 1u);
}

TEST(TextDrawingOutput, DrawFileIsUtf8WithByteOrderMark) {
  const std::string path = testing::TempDir() + "hfl_drawing_test.txt";
  {
    auto qc = Bell("bell", kPi / 4);
    CapturedOutput output;
    DrawCircuit(*qc, path, true, true, 80);
    // The literal is split after the mark because C is a hexadecimal digit: joined, the last
    // escape would run on into "Circuit".
    std::string expected = "\xEF\xBB\xBF" "Circuit Name: bell Global Phase: 0.785398\n";
    for (const std::string& line : kBellLines) expected += line + "\n";
    EXPECT_EQ(ReadBytes(path), expected);
    // Writing a file does not replace the console output: the header and seven rows are still
    // printed.
    EXPECT_EQ(output.lines.size(), 8u);
  }
  {  // without a header the first canvas row follows the mark; the file is replaced
    auto qc = Bell("", 0.0);
    CapturedOutput output;
    DrawCircuit(*qc, path, true, true, 80);
    std::string expected = "\xEF\xBB\xBF";
    for (const std::string& line : kBellLines) expected += line + "\n";
    EXPECT_EQ(ReadBytes(path), expected);
  }
  std::remove(path.c_str());
}

TEST(TextDrawingOutput, DrawFailuresPrintNothing) {
  auto qc = Bell("bell", 0.0);
  {
    CapturedOutput output;
    try {
      // The directory does not exist, so opening fails. Nothing having been printed shows that the
      // file is opened before the first line goes out.
      DrawCircuit(*qc, testing::TempDir() + "no/such/directory/drawing.txt", true, true, 80);
      ADD_FAILURE();
    } catch (const RunTimeError& error) {
      EXPECT_STREQ(error.what(), "Unable to open file for writing circuit");
    }
    EXPECT_TRUE(output.lines.empty());
  }
  {
    CapturedOutput output;
    // The drawer refuses a width of 10 while it is being built, before there is any line to print.
    EXPECT_THROW(DrawCircuit(*qc, "", true, true, 10), std::invalid_argument);
    EXPECT_TRUE(output.lines.empty());
  }
  {  // a name with a NUL never opens a shorter path
    CapturedOutput output;
    const std::string path = testing::TempDir() + "hfl_nul";
    // The NUL is added as a counted string, since a plain literal would end at it. Taken as a C
    // string, the whole path would shrink to "hfl_nul", the file checked next.
    EXPECT_THROW(DrawCircuit(*qc, path + std::string(1, '\0') + "x", true, true, 80), RunTimeError);
    EXPECT_TRUE(ReadBytes(path).empty());
    EXPECT_TRUE(output.lines.empty());
  }
}

TEST(TextDrawingOutput, NamesWithLineBreaksCannotTearTheDrawing) {
  // Both the register name and the circuit name contain a line feed. If either were written out as
  // it is, the count below would exceed four.
  auto qc = MakeCircuit({{"q\nx", 1}}, {}, {}, "two\nlines");
  const std::string text = CircuitDrawingText(*qc);
  // header + three rows, each ending in exactly one line feed
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}
