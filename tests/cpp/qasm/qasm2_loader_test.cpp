#include <gtest/gtest.h>

#include <string>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "qasm/qasm2_loader.h"
#include "silenced_text.h"

namespace {

const std::string kHeader = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";

std::vector<Token> Tokens(const std::string& text, bool split_digits = false) {
  qasm2 loader;
  loader.StartTextInput(text);
  std::vector<Token> tokens;
  for (;;) {
    Token t = loader.NextToken(split_digits);
    tokens.push_back(t);
    if (t.id == tok::kEndOfInput) return tokens;
  }
}

std::vector<TokenId> Ids(const std::vector<Token>& tokens) {
  std::vector<TokenId> ids;
  for (const Token& t : tokens) ids.push_back(t.id);
  return ids;
}

}  // namespace

TEST(Qasm2Tokenizer, TokenKinds) {
  EXPECT_EQ(Ids(Tokens("qreg q[5];\n")),
            (std::vector<TokenId>{tok::kQreg, tok::kIdentifier, tok::kLeftBracket, tok::kNumber, tok::kRightBracket,
                                  tok::kSemicolon, tok::kLineFeed, tok::kEndOfInput}));
  EXPECT_EQ(Ids(Tokens("h q; // note\nx")),
            (std::vector<TokenId>{tok::kH, tok::kIdentifier, tok::kSemicolon, tok::kX, tok::kEndOfInput}));
  EXPECT_EQ(Ids(Tokens("a /* b */")),
            (std::vector<TokenId>{tok::kIdentifier, tok::kBlockCommentStart, tok::kIdentifier, tok::kBlockCommentEnd,
                                  tok::kEndOfInput}));
  EXPECT_EQ(Ids(Tokens("opaque bit def true pow")),
            (std::vector<TokenId>{tok::kOpaque, tok::kIdentifier, tok::kIdentifier, tok::kIdentifier, tok::kPow,
                                  tok::kEndOfInput}));
  EXPECT_EQ(Ids(Tokens("12ab34", true)),
            (std::vector<TokenId>{tok::kNumber, tok::kIdentifier, tok::kNumber, tok::kEndOfInput}));
  EXPECT_EQ(Ids(Tokens("12ab34", false)), (std::vector<TokenId>{tok::kIdentifier, tok::kEndOfInput}));
  EXPECT_EQ(Ids(Tokens("3.14")), (std::vector<TokenId>{tok::kNumber, tok::kFullStop, tok::kNumber, tok::kEndOfInput}));
  EXPECT_EQ(Ids(Tokens("2e5", true)),
            (std::vector<TokenId>{tok::kNumber, tok::kExponent, tok::kNumber, tok::kEndOfInput}));
  auto last = Tokens("word");
  EXPECT_EQ(last[0].text, "word");
  EXPECT_EQ(last[1].text, "");
}

TEST(Qasm2Loader, ParameterExpressions) {
  qasm2 loader;
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {{"2+3*4", 14}, {"2*3+4", 10}, {"8/2/2", 2}, {"-2*3", -6}, {"--2", 2}, {"7 % 4", -1},
                        {"pi/2", 1.5707963267948966}, {"sin(pi/2)", 1}, {"ln(1)", 0}, {"3.14", 3.14},
                        {"1.5e3", 1500}, {"1.5e", 1.5}, {".25", 0.25}, {"2e-3", 0.002}, {"a*b", 1},
                        {"(a+b)*2", 5}, {"b/a", 4}};
  for (const Case& c : cases) {
    loader.StartTextInput(c.text);
    Token first = loader.NextToken(false);
    auto result = loader.EvaluateExpression(first, {"a", "b"}, {0.5, 2.0});
    ASSERT_TRUE(result.ok) << c.text;
    EXPECT_DOUBLE_EQ(result.value, c.value) << c.text;
    EXPECT_EQ(loader.NextToken(false).id, tok::kEndOfInput) << c.text;
  }
  const std::pair<const char*, ErrorCode> failures[] = {
      {"q", QasmError::kInvalidParameter}, {"tau", QasmError::kInvalidParameter},
      {"sin 1", QasmError::kLeftParenExpected}, {"(1+2, 3", QasmError::kRightParenExpected},
      {"1.0e400", QasmError::kNumberFormat}, {"E", QasmError::kInvalidParameter},
  };
  for (const auto& [text, code] : failures) {
    loader.StartTextInput(text);
    loader.error_code = QasmError::kNone;
    EXPECT_FALSE(loader.EvaluateExpression(loader.NextToken(false), {}, {}).ok) << text;
    EXPECT_EQ(loader.error_code, code) << text;
  }
}

TEST(Qasm2Loader, FailedLoadsLeaveTheCountersAndTheLoaderClean) {
  SilencedText silence;
  const int32_t qubits = next_qubit_index.load();
  const int32_t clbits = next_clbit_index.load();
  qasm2 loader;
  EXPECT_THROW(loader.loads(kHeader + "qreg q[7]; creg c[9];\nnope q[0];\n"), RunTimeError);
  EXPECT_EQ(loader.error_code, QasmError::kGateNotFound);
  EXPECT_EQ(next_qubit_index.load(), qubits);
  EXPECT_EQ(next_clbit_index.load(), clbits);
  EXPECT_TRUE(loader.quantum_registers.empty());
  EXPECT_FALSE(loader.current_input);
  {
    auto circuit = loader.loads(kHeader + "qreg q[7]; creg c[9];\nh q;\n");
    EXPECT_EQ(circuit->num_qubits, 7u);
    EXPECT_EQ(loader.error_code, QasmError::kNone);
  }
  EXPECT_EQ(next_qubit_index.load(), qubits);
  EXPECT_EQ(next_clbit_index.load(), clbits);
}

TEST(Qasm2Loader, EveryFailureStoresACode) {
  SilencedText silence;
  const char* programs[] = {"", "h q[0];", "qreg q[1]; h", "qreg q[1]; nop q[0];", "qreg q[1]; }"};
  for (const char* program : programs) {
    qasm2 loader;
    EXPECT_THROW(loader.loads(program), RunTimeError) << program;
    EXPECT_NE(loader.error_code, QasmError::kNone) << program;
    EXPECT_EQ(loader.error_text.find("E0:"), std::string::npos) << program;
  }
}

TEST(Qasm2Loader, BodyParametersDoNotMoveTheReader) {
  SilencedText silence;
  qasm2 loader;
  loader.quiet = true;
  // The fault after the user-gate call is reported at its own place, whatever
  // the body's parameter texts were.
  try {
    loader.loads(kHeader + "gate g(a) x { rz(a * 2 + (3 - a)) x; rx(a) x; }\nqreg q[1];\ng(0.5) q[0]; bad q[0];\n");
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Error E24: User-defined gate not found. Found in line: 5 at character position: 22\n"
                           "g(0.5) q[0]; bad q[0]\n                    ^\n");
  }
}

TEST(Qasm2Loader, QuietLoadOfAMissingFile) {
  SilencedText silence;
  qasm2 loader;
  try {
    loader.LoadQuiet("/nonexistent/x.qasm", "", "append");
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Unable to open the file /nonexistent/x.qasm\n");
  }
  EXPECT_EQ(loader.error_code, QasmError::kFileNotOpened);
}
