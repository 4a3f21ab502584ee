// The OpenQASM 3 tokenizer and numeric literals, on source texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qasm3/openqasm.h"

namespace {

std::vector<std::pair<std::string, TokenId>> Tokens(const std::string& text) {
  OpenQASM q;
  q.StartTextInput(text);
  std::vector<std::pair<std::string, TokenId>> out;
  for (int i = 0; i < 100; ++i) {
    Token t;
    q.ReadToken(t);
    out.emplace_back(t.text, t.id);
    if (t.id == tok::kEndOfInput) break;
  }
  return out;
}

using List = std::vector<std::pair<std::string, TokenId>>;

// The number a text begins with, and the token after it; with `suffix`,
// read as an expression reads it, past the number's imaginary suffix when
// it takes one (*suffix says whether it did).
std::pair<NumberResult, Token> NumberAndNext(const std::string& text, bool* suffix = nullptr) {
  OpenQASM q;
  q.StartTextInput(text);
  Token t;
  q.ReadToken(t);
  const NumberResult r = q.ParseNumber(t);
  Token next;
  if (suffix != nullptr)
    *suffix = q.ReadTokenAfterNumber(next);
  else
    q.ReadToken(next);
  return {r, next};
}

TEST(OpenQasm3Tokens, OperatorsTakeTheLongestCandidate) {
  EXPECT_EQ(Tokens("x<<=1"),
            (List{{"x", tok::kX}, {"<<=", tok::kShiftLeftAssign}, {"1", tok::kNumber}, {"", tok::kEndOfInput}}));
  EXPECT_EQ(Tokens("a**=2"),
            (List{{"a", tok::kIdentifier}, {"**", tok::kPower}, {"=", tok::kEquals}, {"2", tok::kNumber},
                  {"", tok::kEndOfInput}}));
  EXPECT_EQ(Tokens("a+++b"),
            (List{{"a", tok::kIdentifier}, {"++", tok::kIncrement}, {"+", tok::kPlus}, {"b", tok::kIdentifier},
                  {"", tok::kEndOfInput}}));
  EXPECT_EQ(Tokens("a<-=b"),
            (List{{"a", tok::kIdentifier}, {"<-", tok::kLeftArrow}, {"=", tok::kEquals}, {"b", tok::kIdentifier},
                  {"", tok::kEndOfInput}}));
}

TEST(OpenQasm3Tokens, NumbersInFourBases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0x1F", "31"}, {"0XfF", "255"}, {"0b1_0", "2"}, {"0o17", "15"}, {"12_345", "12345"}, {"007", "007"}};
  for (const auto& [text, number] : cases) {
    auto t = Tokens(text);
    ASSERT_EQ(t.size(), 2u) << text;
    EXPECT_EQ(t[0], (std::pair<std::string, TokenId>{number, tok::kNumber})) << text;
  }
  EXPECT_EQ(Tokens("12_")[0].second, tok::kIdentifier);
  EXPECT_EQ(Tokens("0x")[0].second, tok::kIdentifier);
}

TEST(OpenQasm3Tokens, CommentsAndStrings) {
  // Block comments are read as characters: quotes and "//" inside are text.
  EXPECT_EQ(Tokens("/* a /* b */ \" // */ x"), (List{{"x", tok::kX}, {"", tok::kEndOfInput}}));
  EXPECT_EQ(Tokens("h // rest\nq"), (List{{"h", tok::kH}, {"q", tok::kIdentifier}, {"", tok::kEndOfInput}}));
  auto s = Tokens("\"1010\";");
  EXPECT_EQ(s[0], (std::pair<std::string, TokenId>{"1010", tok::kIdentifier}));
  OpenQASM q;
  q.StartTextInput("/* never closed");
  Token t;
  q.ReadToken(t);
  EXPECT_EQ(t.id, tok::kEndOfInput);
  EXPECT_EQ(q.error_code, QasmError::kUnexpectedEndOfFile);
}

// A block comment or a string that never closes is kept for the report, at
// its opening; a closed one leaves nothing behind.
TEST(OpenQasm3Tokens, UnclosedCommentsAndStringsAreKeptAtTheirOpening) {
  struct Case {
    std::string text;
    ErrorCode code;
    int64_t line;
    uint64_t column;
    std::string line_text;
  };
  const std::vector<Case> cases = {
      {"h q;\nx q; /* a /* b */ c\nd;", QasmError::kUnexpectedEndOfFile, 1, 6, "x q; /* a /* b */ c"},
      {"a=/* open", QasmError::kUnexpectedEndOfFile, 0, 3, "a=/* open"},
      {"x \"abc\ny;", QasmError::kQuoteExpected, 0, 3, "x \"abc"},
      {"\"abc", QasmError::kQuoteExpected, 0, 1, "\"abc"},
      {"/* */ \"ok\" x; // \"", QasmError::kNone, 0, 0, ""},
  };
  for (const Case& c : cases) {
    OpenQASM q;
    q.StartTextInput(c.text);
    Token t;
    for (int i = 0; i < 20 && q.ReadToken(t) != tok::kEndOfInput; ++i) {
    }
    EXPECT_EQ(q.unclosed_token.code, c.code) << c.text;
    if (c.code == QasmError::kNone) continue;
    EXPECT_EQ(q.unclosed_token.line, c.line) << c.text;
    EXPECT_EQ(q.unclosed_token.column, c.column) << c.text;
    EXPECT_EQ(q.unclosed_token.line_text, c.line_text) << c.text;
    EXPECT_FALSE(q.unclosed_token.is_file) << c.text;
  }
}

TEST(OpenQasm3Tokens, NumericLiteralsAreOneNumber) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"1e5;", 1e5}, {"1.5e-3;", 1.5e-3}, {"3.14 ;", 3.14}, {".5;", 0.5}, {"2E+2;", 200.0},
      {"1e-400;", 0.0}, {"4.9e-324;", 4.9e-324}, {"1_0e1;", 100.0}, {"1_000.5;", 1000.5},
      // Single underscores stand between the digits of every part.
      {"1.2_5;", 1.25}, {"1_0.2_5;", 10.25}, {"0.0_5;", 0.05}, {"1.5e1_0;", 1.5e10}, {"1.5E-1_0;", 1.5e-10},
      {"1_0e1_0;", 1e11}, {"2.0_0e+0_1;", 20.0}, {".5_0;", 0.5}};
  for (const auto& [text, value] : cases) {
    const auto [r, next] = NumberAndNext(text);
    ASSERT_TRUE(r.ok) << text;
    EXPECT_DOUBLE_EQ(r.value, value) << text;
    EXPECT_EQ(next.id, tok::kSemicolon) << text;
  }
  // An integer literal past 64 bits, in any base, is a number out of range.
  const std::vector<std::pair<std::string, ErrorCode>> bad_cases = {
      {"1e999;", QasmError::kNumberFormat},
      {"1e;", QasmError::kNumberFormat},
      // The exponent mark takes its sign and digits right after it.
      {"1.5e 2;", QasmError::kNumberFormat},
      {"1.5e+ 2;", QasmError::kNumberFormat},
      {"1.5e+_1;", QasmError::kNumberFormat},
      {"0x10000000000000000;", QasmError::kOutOfRange},
      {"0b1" + std::string(64, '0') + ";", QasmError::kOutOfRange},
      {"18446744073709551616;", QasmError::kOutOfRange},
      {"000000000000000000000000000018446744073709551617;", QasmError::kOutOfRange},
      {"1_8446_7440_7370_9551_6160;", QasmError::kOutOfRange}};
  for (const auto& [bad, code] : bad_cases) {
    OpenQASM q;
    q.StartTextInput(bad);
    Token t;
    q.ReadToken(t);
    EXPECT_FALSE(q.ParseNumber(t).ok) << bad;
    EXPECT_EQ(q.error_code, code) << bad;
  }
  for (const std::string edge : {"18446744073709551615;", "0xFFFFFFFFFFFFFFFF;", "00018446744073709551615;"}) {
    OpenQASM q;
    q.StartTextInput(edge);
    Token t;
    q.ReadToken(t);
    NumberResult r = q.ParseNumber(t);
    EXPECT_TRUE(r.ok) << edge;
    EXPECT_EQ(r.value, 18446744073709551615.0) << edge;
  }
}

// A token whose text is converted keeps what the program writes, and given
// back, it is read again as the same token: a bit string stays a string (not
// the number 01), an integer past 64 bits keeps its fault, and the line a
// report shows and its column are the program's.
TEST(OpenQasm3Tokens, AConvertedTokenKeepsItsWrittenText) {
  struct Case {
    std::string written;
    std::string text;
    TokenId id;
  };
  const std::vector<Case> cases = {
      {"0x1F", "31", tok::kNumber},        {"0XfF", "255", tok::kNumber},    {"0o17", "15", tok::kNumber},
      {"0b1_01", "5", tok::kNumber},       {"1_000", "1000", tok::kNumber},  {"\"01\"", "01", tok::kIdentifier},
      {"\"\"", "", tok::kIdentifier},      {"\"a b\"", "a b", tok::kIdentifier},
      {"0x1_0000_0000_0000_0000", "0", tok::kNumber}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string line = "x = " + c.written + " ;";
    OpenQASM q;
    q.StartTextInput(line);
    Token t;
    q.ReadToken(t);
    q.ReadToken(t);
    q.ReadToken(t);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.id, c.id);
    EXPECT_EQ(t.Written(), c.written);
    const int64_t value = t.value;
    const uint64_t column = q.CurrentColumn();
    q.PushBackText(t.Written());
    EXPECT_EQ(q.CurrentColumn(), column - c.written.size());
    Token again;
    q.ReadToken(again);
    EXPECT_EQ(again.text, c.text);
    EXPECT_EQ(again.id, c.id);
    EXPECT_EQ(again.value, value);
    EXPECT_EQ(again.Written(), c.written);
    EXPECT_EQ(q.CurrentColumn(), column);
    EXPECT_EQ(q.line_text.Whole(), line.substr(0, column));
  }
  // A token the program writes as its text has no text of its own.
  for (const std::string word : {"12", "x", "name", ";", "0x", "12_"}) {
    OpenQASM q;
    q.StartTextInput(word);
    Token t;
    q.ReadToken(t);
    EXPECT_TRUE(t.written.empty()) << word;
  }
  // The imaginary suffix of a prefixed number is no part of the number.
  OpenQASM q;
  q.StartTextInput("0x10im;");
  Token t;
  q.ReadToken(t);
  EXPECT_EQ(t.Written(), "0x10");
  EXPECT_EQ(t.text, "16");
}

// An integer in another base takes no fraction or exponent: `0x1F.5` read as
// 31.5 (and `0b1.1` as 1.1) was a number the program does not write.
TEST(OpenQasm3Tokens, AnIntegerInAnotherBaseTakesNoFraction) {
  for (const std::string text : {"0x1F.5;", "0b1.1;", "0o7.5;", "0X1F.5e1;"}) {
    SCOPED_TRACE(text);
    const auto [r, next] = NumberAndNext(text);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(next.id, tok::kFullStop);
  }
  // Hexadecimal digits are no exponent, and a decimal number with
  // underscores is a decimal number.
  const auto [hex, after_hex] = NumberAndNext("0x1Fe2;");
  EXPECT_EQ(hex.value, 0x1FE2);
  EXPECT_EQ(after_hex.id, tok::kSemicolon);
  const auto [decimal, after_decimal] = NumberAndNext("1_0.5e1;");
  EXPECT_EQ(decimal.value, 105.0);
  EXPECT_EQ(after_decimal.id, tok::kSemicolon);
}

// "e" and "E" are names: only a number's literal reads them as its exponent.
TEST(OpenQasm3Tokens, EIsANameOutsideANumber) {
  EXPECT_EQ(Tokens("e E = e5;"), (List{{"e", tok::kIdentifier}, {"E", tok::kIdentifier}, {"=", tok::kEquals},
                                       {"e5", tok::kIdentifier}, {";", tok::kSemicolon}, {"", tok::kEndOfInput}}));
  for (const std::string text : {"2e3 e;", "2E+3 e;", "2.e3 e;", "2_0e2 e;", "2.0_0e0_3 e;"}) {
    const auto [r, next] = NumberAndNext(text);
    ASSERT_TRUE(r.ok) << text;
    EXPECT_EQ(r.value, 2000.0) << text;
    EXPECT_EQ(next.id, tok::kIdentifier) << text;
    EXPECT_EQ(next.text, "e") << text;
  }
}

// A number is one word: a blank, a line end or a comment between its parts
// ends it, and what follows is read as the next token; so is a part that
// does not fit (an underscore next to a point or a mark, a doubled one).
TEST(OpenQasm3Tokens, ANumberEndsWhereItsCharactersStopStandingTogether) {
  const struct {
    std::string text;
    double value;
    std::string next;
  } cases[] = {
      {"2 e 3;", 2.0, "e"},        {"2 e3;", 2.0, "e3"},         {"1.5 E + 2;", 1.5, "E"},
      {"1 .5;", 1.0, "."},         {"1. 5;", 1.0, "5"},          {"1.\n5;", 1.0, "5"},
      {"1/**/.5;", 1.0, "."},       {"1.5e// c\n2;", 0, ""},       {"1._5;", 1.0, "_5"},
      {"1.5e_1;", 1.5, "e_1"},     {"1.5_e1;", 1.0, "5_"},       {"1.5e1__0;", 1.5, "e1__0"},
      {"0.0__5;", 0.0, "0__5"},    {"1.5e1_;", 1.5, "e1_"},      {"1.0x1;", 1.0, "x1"},
  };
  for (const auto& c : cases) {
    OpenQASM q;
    q.StartTextInput(c.text);
    Token t;
    q.ReadToken(t);
    const NumberResult r = q.ParseNumber(t);
    if (c.next.empty()) {  // an exponent mark with nothing after it on its line
      EXPECT_FALSE(r.ok) << c.text;
      EXPECT_EQ(q.error_code, QasmError::kNumberFormat) << c.text;
      continue;
    }
    ASSERT_TRUE(r.ok) << c.text;
    EXPECT_EQ(r.value, c.value) << c.text;
    Token next;
    q.ReadToken(next);
    EXPECT_EQ(next.text, c.next) << c.text;
  }
}

// The suffix "im" ends a literal of any form: the number, then "im".
TEST(OpenQasm3Tokens, TheImaginarySuffixFollowsEveryLiteral) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"2im;", 2.0},     {"1e5im;", 1e5},      {"1E5im;", 1e5},     {"1.5e2im;", 150.0}, {"1e+5im;", 1e5},
      {"1.e2im;", 100.0}, {"1_000im;", 1000.0}, {"1_0e1im;", 100.0}, {"0x10im;", 16.0},  {"0b11im;", 3.0},
      {"0o17im;", 15.0}, {"2 im;", 2.0}};
  for (const auto& [text, value] : cases) {
    OpenQASM q;
    q.StartTextInput(text);
    Token t;
    q.ReadToken(t);
    NumberResult r = q.ParseNumber(t);
    ASSERT_TRUE(r.ok) << text;
    EXPECT_DOUBLE_EQ(r.value, value) << text;
    Token next;
    q.ReadToken(next);
    EXPECT_EQ(next.id, tok::kIdentifier) << text;
    EXPECT_EQ(next.text, "im") << text;
    q.ReadToken(next);
    EXPECT_EQ(next.id, tok::kSemicolon) << text;
  }
  // Read after its number, the suffix is taken where it stands on the
  // number's line, after blanks too, and nowhere else: a line end or a
  // comment ends the number, and a number takes one suffix.
  const std::vector<std::pair<std::string, bool>> after = {
      {"2im;", true},     {"2 im;", true},           {"2\t im ;", true},     {"1.5e-3im;", true},
      {"0x10im;", true},  {"2\nim;", false},         {"2 // c\nim;", false}, {"2 /* c */ im;", false},
      {"2imim;", false},  {"2 \"im\";", false},       {"2 imag;", false}};
  for (const auto& [text, imaginary] : after) {
    bool suffix = false;
    const auto [number, next] = NumberAndNext(text, &suffix);
    ASSERT_TRUE(number.ok) << text;
    EXPECT_EQ(suffix, imaginary) << text;
    EXPECT_EQ(next.id == tok::kSemicolon, imaginary) << text;  // else the token after the number
  }
  // A word of digits ends where its digits do; a name stays whole.
  EXPECT_EQ(Tokens("1_0x"), (List{{"10", tok::kNumber}, {"x", tok::kX}, {"", tok::kEndOfInput}}));
  EXPECT_EQ(Tokens("a1_0im"), (List{{"a1_0im", tok::kIdentifier}, {"", tok::kEndOfInput}}));
  EXPECT_EQ(Tokens("0x1Fg"), (List{{"0x1Fg", tok::kIdentifier}, {"", tok::kEndOfInput}}));
}

}  // namespace
