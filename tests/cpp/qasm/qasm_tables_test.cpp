#include <gtest/gtest.h>

#include <set>

#include "qasm/qasm_tables.h"

TEST(QasmTables, PunctuationIdsFollowTheSetOrder) {
  EXPECT_EQ(PunctuationId('\t'), 0);
  EXPECT_EQ(PunctuationId('\n'), 2);
  EXPECT_EQ(PunctuationId(' '), 3);
  EXPECT_EQ(PunctuationId('('), 11);
  EXPECT_EQ(PunctuationId(';'), 20);
  EXPECT_EQ(PunctuationId('['), 26);
  EXPECT_EQ(PunctuationId('~'), 34);
  EXPECT_EQ(PunctuationId('_'), -1);
  EXPECT_EQ(PunctuationId('a'), -1);
  EXPECT_EQ(PunctuationId(0xFF), -1);
  EXPECT_EQ(PunctuationId(-1), -1);
}

TEST(QasmTables, KeywordTableShape) {
  const auto& rows = QASMKeywords();
  ASSERT_EQ(rows.size(), 170u);
  EXPECT_EQ(rows[0].text, "barrier");
  EXPECT_EQ(rows[31].text, "opaque");
  EXPECT_EQ(rows[31].flags, 1u);
  EXPECT_EQ(rows[169].text, "");
  EXPECT_EQ(rows[169].token, 208);
  std::set<TokenId> never = {107, 108, 109, 110, 111, 183, 193, 194, 195};
  for (const auto& row : rows) EXPECT_EQ(never.count(row.token), 0u) << row.text;
}

TEST(QasmTables, KeywordLookupPerDialect) {
  struct Case {
    const char* word;
    TokenId qasm2;
    TokenId qasm3;
  };
  const Case cases[] = {
      {"pi", 112, 112},  {"PI", 112, 112},   {"Pi", 112, 112},   {"pI", -1, -1},     {"U", 94, 94},
      {"u", 93, 93},     {"CX", 64, 64},     {"cx", 63, 63},     {"cnot", 63, 63},   {"e", 38, 38},
      {"E", 38, 38},     {"opaque", 73, -1}, {"bit", -1, 132},   {"def", -1, 130},   {"true", -1, 150},
      {"pow", 148, 148}, {"ceiling", -1, 123}, {"defcal", -1, 207}, {"arcsin", 120, 120}, {"q", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupKeyword(c.word, kDialectQasm2), c.qasm2) << c.word;
    EXPECT_EQ(LookupKeyword(c.word, kDialectQasm3), c.qasm3) << c.word;
  }
}

TEST(QasmTables, KeywordTextTakesTheFirstOpenQasm3Row) {
  EXPECT_EQ(GetKeywordText(51), "cp");
  EXPECT_EQ(GetKeywordText(63), "cx");
  EXPECT_EQ(GetKeywordText(74), "phase");
  EXPECT_EQ(GetKeywordText(112), "pi");
  EXPECT_EQ(GetKeywordText(38), "E");
  EXPECT_EQ(GetKeywordText(73), "");
  EXPECT_EQ(GetKeywordText(108), "");
}

TEST(QasmTables, ErrorMessages) {
  EXPECT_EQ(QASMErrorMessages().size(), 113u);
  EXPECT_EQ(GetErrorMessage(0), "No error.");
  EXPECT_EQ(GetErrorMessage(31), "The provided file does not comply with the QASM 2.0 standard.");
  EXPECT_EQ(GetErrorMessage(60), "keyword \"in\" expected.");
  EXPECT_EQ(GetErrorMessage(89), "The given file can't be opened.");
  EXPECT_EQ(GetErrorMessage(112), "Slice index is out of range.");
  EXPECT_THROW(GetErrorMessage(113), std::out_of_range);
  EXPECT_THROW(GetErrorMessage(-1), std::out_of_range);
  for (const auto& message : QASMErrorMessages()) EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST(QasmTables, SingleQubitGateTokens) {
  EXPECT_EQ(SingleQubitGateTokens().size(), 15u);
  EXPECT_TRUE(IsSingleQubitGateToken(99));
  EXPECT_TRUE(IsSingleQubitGateToken(93));
  EXPECT_FALSE(IsSingleQubitGateToken(63));
  EXPECT_FALSE(IsSingleQubitGateToken(94));
}

TEST(QasmTables, FreshTokenHasNoId) {
  Token t;
  EXPECT_EQ(t.id, 108);
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.value, 0);
}

TEST(QasmTables, NumericLiteralAutomaton) {
  using S = LiteralState;
  EXPECT_EQ(NumericLiteralTransition(S::kStart, tok::kMinus), S::kAfterSign);
  EXPECT_EQ(NumericLiteralTransition(S::kStart, tok::kFullStop), S::kAfterPoint);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterSign, tok::kMinus), S::kNone);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterInteger, tok::kNumber), S::kNone);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterPoint, tok::kNumber), S::kAfterFraction);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterFraction, tok::kFullStop), S::kNone);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterExponentMark, tok::kPlus), S::kAfterExponentSign);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterExponentMark, tok::kNumber), S::kComplete);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterExponentSign, tok::kNumber), S::kComplete);
  EXPECT_EQ(NumericLiteralTransition(S::kAfterExponentSign, tok::kMinus), S::kNone);
}
