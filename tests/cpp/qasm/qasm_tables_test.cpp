#include <gtest/gtest.h>

#include <iterator>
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

// The whole table, row by row: the gate words come from the gate table, so a
// row moved, lost or given another id shows here.
TEST(QasmTables, KeywordRowsInLookupOrder) {
  const KeywordRecord expected[] = {
      {"barrier", 45, 3}, {"c3sqrtx", 46, 3}, {"c3x", 47, 3}, {"c4x", 48, 3}, {"ccx", 49, 3}, {"ch", 50, 3},
      {"cp", 51, 3}, {"cphase", 51, 3}, {"crx", 52, 3}, {"cry", 53, 3}, {"crz", 54, 3}, {"cswap", 55, 3},
      {"csx", 56, 3}, {"cu", 57, 3}, {"cu1", 58, 3}, {"cu3", 59, 3}, {"cs", 60, 3}, {"csdg", 61, 3}, {"ct", 62, 3},
      {"cx", 63, 3}, {"cnot", 63, 3}, {"CX", 64, 3}, {"cy", 65, 3}, {"cz", 66, 3}, {"ecr", 67, 3}, {"dcx", 68, 3},
      {"gate", 43, 3}, {"h", 69, 3}, {"id", 70, 3}, {"if", 71, 3}, {"measure", 72, 3}, {"opaque", 73, 1},
      {"phase", 74, 3}, {"p", 74, 3}, {"rc3x", 75, 3}, {"rccx", 76, 3}, {"reset", 77, 3}, {"rx", 78, 3},
      {"rxx", 79, 3}, {"ry", 80, 3}, {"rz", 81, 3}, {"rv", 82, 3}, {"ryy", 83, 3}, {"rzx", 84, 3}, {"rzz", 85, 3},
      {"s", 86, 3}, {"sdg", 87, 3}, {"swap", 88, 3}, {"sx", 89, 3}, {"sxdg", 90, 3}, {"t", 91, 3}, {"tdg", 92, 3},
      {"u", 93, 3}, {"U", 94, 3}, {"u0", 95, 3}, {"u1", 96, 3}, {"u2", 97, 3}, {"u3", 98, 3}, {"x", 99, 3},
      {"y", 100, 3}, {"z", 101, 3}, {"iswap", 102, 3}, {"delay", 103, 3}, {"nop", 104, 3}, {"gphase", 105, 3},
      {"r", 106, 3}, {"E", 38, 3}, {"e", 38, 3}, {"OPENQASM", 39, 3}, {"include", 40, 3}, {"qreg", 41, 3},
      {"creg", 42, 3}, {"pi", 112, 3}, {"PI", 112, 3}, {"Pi", 112, 3}, {"sin", 113, 3}, {"cos", 114, 3},
      {"tan", 115, 3}, {"ln", 116, 3}, {"exp", 117, 3}, {"sqrt", 118, 3}, {"cbrt", 119, 3}, {"asin", 120, 3},
      {"acos", 121, 3}, {"atan", 122, 3}, {"arccos", 121, 3}, {"arcsin", 120, 3}, {"arctan", 122, 3},
      {"ceiling", 123, 2}, {"floor", 124, 2}, {"log", 125, 2}, {"mod", 126, 2}, {"popcount", 127, 2},
      {"rotr", 128, 2}, {"rotl", 129, 2}, {"def", 130, 2}, {"qubit", 131, 2}, {"bit", 132, 2}, {"const", 133, 2},
      {"uint", 134, 2}, {"int", 135, 2}, {"float", 136, 2}, {"angle", 137, 2}, {"complex", 138, 2},
      {"bool", 139, 2}, {"tau", 140, 2}, {"euler", 141, 2}, {"array", 142, 2}, {"duration", 143, 2},
      {"stretch", 144, 2}, {"let", 145, 2}, {"real", 146, 2}, {"imag", 147, 2}, {"pow", 148, 3}, {"true", 150, 2},
      {"false", 149, 2}, {"++", 151, 2}, {"--", 152, 2}, {"**", 153, 2}, {"||", 154, 2}, {"&&", 155, 2},
      {"==", 156, 2}, {"!=", 157, 2}, {"+=", 158, 2}, {"-=", 159, 2}, {"*=", 160, 2}, {"/=", 161, 2},
      {"&=", 162, 2}, {"|=", 163, 2}, {"^=", 164, 2}, {"<<=", 165, 2}, {">>=", 166, 2}, {"%=", 167, 2},
      {"**=", 168, 2}, {">=", 169, 2}, {"<=", 170, 2}, {">>", 171, 2}, {"<<", 172, 2}, {"<-", 185, 2},
      {"->", 186, 2}, {"print", 173, 2}, {"else", 174, 2}, {"break", 175, 2}, {"continue", 176, 2},
      {"end", 177, 2}, {"for", 178, 2}, {"while", 179, 2}, {"switch", 180, 2}, {"case", 181, 2}, {"in", 182, 2},
      {"default", 184, 2}, {"dim", 187, 2}, {"sizeof", 188, 2}, {"readonly", 189, 2}, {"mutable", 190, 2},
      {"extern", 191, 2}, {"return", 192, 2}, {"/*", 196, 2}, {"*/", 197, 2}, {"pragma", 198, 2}, {"box", 199, 2},
      {"ctrl", 200, 2}, {"negctrl", 201, 2}, {"inv", 202, 2}, {"input", 203, 2}, {"output", 204, 2},
      {"defcalgrammar", 205, 2}, {"cal", 206, 2}, {"defcal", 207, 2}, {"", 208, 3},
  };
  const auto& rows = QASMKeywords();
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text, expected[i].text) << "row " << i;
    EXPECT_EQ(rows[i].token, expected[i].token) << "row " << i;
    EXPECT_EQ(rows[i].flags, expected[i].flags) << "row " << i;
  }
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
  EXPECT_EQ(SingleQubitGateTokens(),
            (std::vector<TokenId>{99, 100, 101, 69, 74, 86, 87, 89, 91, 78, 80, 81, 96, 98, 93}));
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
