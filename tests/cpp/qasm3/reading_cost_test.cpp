// What the reader reads, counted in characters (QASMCommon::characters_read),
// for the roads that come back to text they have read: a load that stops
// for a run and reads on for a fault of the text first, a while's last
// test, a switch's cases, a break, continue or end in nested blocks, a
// loop's body without braces after a break or a continue. Each costs what the text
// costs, at any depth: a nest twice as deep reads about twice as much, and
// a refused load reads no more than a few times what the same text loads with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "circuit/errors.h"
#include "qasm3/openqasm.h"
#include "silenced_text.h"

namespace {

const std::string kHeader =
    "OPENQASM 3.0;\ninclude \"stdgates.inc\";\nqubit[2] q;\nbit c;\nint k = 1;\nc = measure q[0];\n";
// Read innermost: a measured bit, which a load cannot know (E83); or not.
const char* const kMeasuredRead = "if (c == 1) { x q[1]; }";
const char* const kNoRead = "x q[1];";

struct Level {
  std::string open, close;
};

// Level i of a nest of each form, with `filler` short statements on either
// side of what it holds.
Level NestLevel(const std::string& form, int i, const std::string& filler) {
  const std::string n = std::to_string(i);
  if (form == "block") return {"{ " + filler, filler + " }"};
  if (form == "if-else") return {"if (k == 1) { " + filler, filler + " } else { x q[0]; }"};
  if (form == "for") return {"for int i" + n + " in [0:0] { " + filler, filler + " }"};
  if (form == "while")
    return {"int w" + n + " = 0; while (w" + n + " < 1) { w" + n + " += 1; " + filler, filler + " }"};
  if (form == "switch")
    return {"switch (k) { case 0 { x q[0]; } case 1 { " + filler, filler + " } default { x q[0]; } }"};
  if (form == "box") return {"box { " + filler, filler + " }"};
  if (form == "braceless") return {"if (k == 1) ", ""};
  if (form == "braceless-while") return {"int w" + n + " = 0; while (w" + n + " < 1) if (true) { w" + n + " += 1; " + filler, filler + " }"};
  // A loop whose body (no braces) breaks after what it holds ran: the body
  // is passed over again from its start, to its end.
  if (form == "break") return {"for int i" + n + " in [0:1] if (k == 1) { " + filler, filler + " break; }"};
  // Blocks left by a continue of the loop around them all.
  if (form == "continue") return {"{ " + filler, "continue; " + filler + " }"};
  // A loop whose body (no braces) a continue leaves on its last turn: the
  // rest of the body, its else, is passed over from its start, going past
  // the block the continue left.
  if (form == "braceless-continue")
    return {"for int i" + n + " in [0:0] if (k == 1) { " + filler, filler + " continue; } else { x q[0]; }"};
  ADD_FAILURE() << "no form " << form;
  return {};
}

std::string Nest(const std::string& form, int depth, const char* inner, int filler_statements) {
  std::string filler;
  for (int s = 0; s < filler_statements; ++s) filler += " x q[1];";
  std::string opens, closes;
  for (int i = 0; i < depth; ++i) {
    const Level level = NestLevel(form, i, filler);
    opens += level.open;
    closes = level.close + closes;
  }
  std::string text = opens + inner + closes;
  if (form == "continue") text = "for int turn in [0:1] { " + text + " }";
  return kHeader + text + "\n";
}

struct Reading {
  bool loaded = false;
  std::string report;  // the report's first line
  uint64_t characters = 0;
};

Reading Load(const std::string& text) {
  SilencedText silenced;
  OpenQASM loader;
  loader.quiet = true;
  Reading out;
  try {
    out.loaded = loader.LoadString(text, "", false, 0.0) != nullptr;
  } catch (const RunTimeError&) {
    out.report = loader.error_text.substr(0, loader.error_text.find('\n'));
  }
  out.characters = loader.characters_read;
  return out;
}

const char* const kForms[] = {"block", "if-else", "for", "while", "switch", "box", "braceless",
                              "braceless-while", "break", "continue", "braceless-continue"};

TEST(ReadingCost, EveryRoadReadsANestInTimeWithItsText) {
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    const Reading shallow = Load(Nest(form, 100, kNoRead, 6));
    const Reading deep = Load(Nest(form, 400, kNoRead, 6));
    ASSERT_TRUE(shallow.loaded) << shallow.report;
    ASSERT_TRUE(deep.loaded) << deep.report;
    // Four times the text: about four times the reading, where reading each
    // level again at every level around it would be sixteen.
    EXPECT_LT(deep.characters, 6 * shallow.characters);
    EXPECT_LT(deep.characters, 12 * Nest(form, 400, kNoRead, 6).size());
  }
}

TEST(ReadingCost, ARefusedLoadReadsOnOnce) {
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    for (const int depth : {100, 400}) {
      SCOPED_TRACE(depth);
      const Reading loaded = Load(Nest(form, depth, kNoRead, 6));
      const Reading refused = Load(Nest(form, depth, kMeasuredRead, 6));
      ASSERT_TRUE(loaded.loaded) << loaded.report;
      EXPECT_EQ(refused.report.rfind("Error E83:", 0), 0u) << refused.report;
      EXPECT_LT(refused.characters, 3 * loaded.characters);
    }
  }
}

// The reading on after a refusal reaches the end of the program whatever
// the depth of the statement it starts from, and reports the first fault
// of the text there, as a file run does.
TEST(ReadingCost, AFaultAfterADeepNestIsTheReport) {
  const struct {
    const char* form;
    int filler;
  } cases[] = {{"block", 100}, {"for", 4}, {"switch", 4}, {"braceless", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const std::string text = Nest(c.form, 990, kMeasuredRead, c.filler) + "x q[1] junk;\n";
    const Reading refused = Load(text);
    EXPECT_LT(refused.characters, 8 * text.size());
    EXPECT_EQ(refused.report.rfind("Error E76:", 0), 0u) << refused.report;
    EXPECT_NE(refused.report.find("Found in line: 8 at character position: 8 "), std::string::npos) << refused.report;
  }
}

}  // namespace
