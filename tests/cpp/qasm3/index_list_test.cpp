// Index lists of registers and bit variables: single indices, ranges read
// as start:step:stop with inclusive stops, open ends, and brace lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qasm3/openqasm.h"

namespace {

struct Parsed {
  bool ok = false;
  std::vector<int64_t> indices;
  TokenId last = tok::kNoToken;  // the token the parser stopped on
  ErrorCode code = QasmError::kNone;
};

Parsed Parse(const std::string& text, int64_t size) {
  OpenQASM q;
  q.StartTextInput(text);
  Token t;
  q.ReadToken(t);
  const IndexListResult r = q.ParseIndexList(nullptr, t, size);
  return {r.ok != 0, r.indices, t.id, q.error_code};
}

TEST(OpenQasm3IndexLists, RangesExpandAgainstTheSize) {
  const struct {
    std::string text;
    std::vector<int64_t> indices;
  } cases[] = {
      {"[2]", {2}},       {"[-1]", {3}},          {"[1:3]", {1, 2, 3}},       {"[0:2:3]", {0, 2}},
      {"[3:-1:0]", {3, 2, 1, 0}}, {"[{3, 0, 3}]", {3, 0, 3}}, {"[{-1, 1,}]", {3, 1}},
      // An end left out is the first or the last element the step walks
      // from and to; a range of three parts names its stop (`::2` stops at 2).
      {"[2:]", {2, 3}},   {"[:1]", {0, 1}},       {"[:]", {0, 1, 2, 3}},      {"[::2]", {0, 1, 2}},
      {"[-2:]", {2, 3}},  {"[:-2]", {0, 1, 2}},   {"[1::3]", {1, 2, 3}},      {"[:2:3]", {0, 2}},
      {"[:-1:0]", {3, 2, 1, 0}}, {"[:-2:1]", {3, 1}}, {"[ : ]", {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.text, 4);
    ASSERT_TRUE(p.ok) << c.text;
    EXPECT_EQ(p.indices, c.indices) << c.text;
    EXPECT_EQ(p.last, tok::kRightBracket) << c.text;
  }
}

TEST(OpenQasm3IndexLists, ARangeEndingInAColonAndAnEndOutsideAreRefused) {
  for (const std::string text : {"[1::]", "[1:2:]", "[::]", "[:1:]", "[]", "[:4]", "[4:]", "[-5:]"})
    EXPECT_FALSE(Parse(text, 4).ok) << text;
  // Without a size an open end has nothing to stand for.
  for (const std::string text : {"[2:]", "[:2]", "[:-1:0]"}) EXPECT_FALSE(Parse(text, -1).ok) << text;
  EXPECT_EQ(Parse("[0:2]", -1).indices, (std::vector<int64_t>{0, 1, 2}));
}

// A part that selects nothing, or walks with a step of 0, is refused with
// one code whatever its form: no road reads it as the whole object, or as
// a step of 1.
TEST(OpenQasm3IndexLists, ASelectionOfNothingAndAStepOf0AreOutOfRange) {
  for (const std::string text : {"[3:1]", "[0:-1:3]", "[1:-1:2]", "[3:1:0]", "[-1:2]", "[{}]", "[1:0:1]", "[0:0:3]",
                                 "[:0:3]", "[9:0:0]"}) {
    const Parsed p = Parse(text, 4);
    EXPECT_FALSE(p.ok) << text;
    EXPECT_TRUE(p.indices.empty()) << text;
    EXPECT_EQ(p.code, QasmError::kOutOfRange) << text;
  }
}

// Each value of a brace list is read or the list is refused: a value that
// fails is not left out, and values stand between commas.
TEST(OpenQasm3IndexLists, ABraceListTakesEveryValueItNames) {
  const struct {
    std::string text;
    ErrorCode code;
  } cases[] = {{"[{1, 1.5}]", QasmError::kInvalidArrayIndex}, {"[{1.5, 1}]", QasmError::kInvalidArrayIndex},
               {"[{1, 4}]", QasmError::kInvalidArrayIndex},   {"[{1 2}]", QasmError::kRightBraceExpected},
               {"[{1, ;", QasmError::kRightBraceExpected},     {"[{1, 2}", QasmError::kRightBracketExpected}};
  for (const auto& c : cases) {
    const Parsed p = Parse(c.text, 4);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.code, c.code) << c.text;
  }
}

}  // namespace
