#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <string>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "qasm/qasm2_loader.h"
#include "runaway_guard.h"
#include "silenced_text.h"
#include "small_stack.h"
#include "temp_dir_test_base.h"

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
  // pow, as ctrl and inv, is a word of OpenQASM 3's modifiers alone: a name here.
  EXPECT_EQ(Ids(Tokens("opaque bit def true pow ctrl")),
            (std::vector<TokenId>{tok::kOpaque, tok::kIdentifier, tok::kIdentifier, tok::kIdentifier,
                                  tok::kIdentifier, tok::kIdentifier, tok::kEndOfInput}));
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
                        {"1.5e3", 1500}, {".25", 0.25}, {"2e-3", 0.002}, {"a*b", 1},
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
      // An exponent mark takes its digits.
      {"1.5e", QasmError::kNumberFormat}, {"2e+", QasmError::kNumberFormat}, {"2e", QasmError::kNumberFormat},
  };
  for (const auto& [text, code] : failures) {
    loader.StartTextInput(text);
    loader.error_code = QasmError::kNone;
    EXPECT_FALSE(loader.EvaluateExpression(loader.NextToken(false), {}, {}).ok) << text;
    EXPECT_EQ(loader.error_code, code) << text;
  }
  // A number is one word: a blank inside it ends it, and what follows is the
  // next token, which no expression takes.
  const std::pair<const char*, TokenId> split[] = {
      {"2 e 3", tok::kExponent}, {"2 e3", tok::kIdentifier}, {"1.5 e-3", tok::kExponent},
      {"1 .5", tok::kFullStop}, {"1. 5", tok::kNumber}, {"1.5e-/**/3", tok::kNoToken}};
  for (const auto& [text, next] : split) {
    loader.StartTextInput(text);
    loader.error_code = QasmError::kNone;
    const auto result = loader.EvaluateExpression(loader.NextToken(false), {}, {});
    if (next == tok::kNoToken) {
      EXPECT_FALSE(result.ok) << text;
      EXPECT_EQ(loader.error_code, QasmError::kNumberFormat) << text;
      continue;
    }
    ASSERT_TRUE(result.ok) << text;
    EXPECT_EQ(loader.NextToken(false).id, next) << text;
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
  // The fault after the user-gate call is reported at its own place, under
  // the name of the gate nothing declares, whatever the body's parameter
  // texts were.
  try {
    loader.loads(kHeader + "gate g(a) x { rz(a * 2 + (3 - a)) x; rx(a) x; }\nqreg q[1];\ng(0.5) q[0]; bad q[0];\n");
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Error E24: User-defined gate not found. Found in line: 5 at character position: 14\n\n"
                           "g(0.5) q[0]; bad q[0];\n             ^");
  }
}

TEST(Qasm2Loader, QuietLoadOfAMissingFile) {
  SilencedText silence;
  qasm2 loader;
  loader.quiet = true;
  try {
    loader.load("/nonexistent/x.qasm", "", "append", true);
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Error: Unable to open the file /nonexistent/x.qasm\n");
  }
  EXPECT_EQ(loader.error_code, QasmError::kFileNotOpened);
}

// The load of the roads that take either dialect tells a program's dialect
// from what its first pass reads: the first header's version, or without a
// header an include of qelib1.inc. An OpenQASM 2.0 program loads without the
// include and fails with its report; any other is left to OpenQASM 3 (null),
// whatever fault its OpenQASM 2.0 reading met.
TEST(Qasm2Loader, TheLoadOfEitherDialectTellsTheDialect) {
  SilencedText silence;
  enum Answer { kLoads, kRefused, kNotQasm2 };
  const struct {
    const char* text;
    Answer answer;
  } cases[] = {
      {"OPENQASM 2.0;\nqreg q[1];\nU(pi, 0, pi) q[0];\n", kLoads},
      {"// c\rOPENQASM 2.0;\rqreg q[1];\r", kLoads},
      {"/* a /* b */ */ OPENQASM\n2.0;\nqreg q[1];\n", kLoads},
      {"OPENQASM 2.0;\nqreg q[1];\nOPENQASM 3;\n", kLoads},  // a later header is passed over
      {"OPENQASM 2.0;\nqreg q[1];\nh q[1];\n", kRefused},
      {"OPENQASM 2.1;\nqreg q[1];\n", kRefused},
      {"include \"qelib1.inc\";\nqreg q[1];\n", kRefused},  // no header
      {"OPENQASM 3;\nqubit q;\n", kNotQasm2},
      {"// c\rOPENQASM 3.0;\nqubit q;\n", kNotQasm2},
      {"OPENQASM /* v */ 3.0;\nqubit q;\n", kNotQasm2},
      {"OPENQASM 3;\ninclude \"qelib1.inc\";\nqreg q[1];\n", kNotQasm2},  // the header names the dialect
      {"qreg q[1];\nU(pi, 0, pi) q[0];\n", kNotQasm2},
      {"// include \"qelib1.inc\";\nqubit q;\n", kNotQasm2},
      {"qubit q;\ngate g q { }\n", kNotQasm2},  // refused by the first pass with E4
      {"", kNotQasm2},
  };
  for (const auto& c : cases) {
    qasm2 loader;
    Answer answer = kRefused;
    try {
      answer = loader.LoadEitherDialect(c.text, false) ? kLoads : kNotQasm2;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(std::string(e.what()) + "\n", loader.error_text) << c.text;
    }
    EXPECT_EQ(answer, c.answer) << c.text;
  }
}

namespace {

// gate g0 <arguments> { <innermost> } and g1 .. g<depth>, each calling the
// one before twice, on one line.
std::string NestedGates(int depth, const std::string& innermost, const std::string& arguments = "a") {
  std::string out = "gate g0 " + arguments + " { " + innermost + " } ";
  for (int k = 1; k <= depth; ++k) {
    const std::string call = "g" + std::to_string(k - 1) + " " + arguments + "; ";
    out += "gate g" + std::to_string(k) + " " + arguments + " { " + call + call + "} ";
  }
  return out + "\n";
}

std::string Lines(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line + "\n";
  return out;
}

}  // namespace

class Qasm2LoaderFiles : public TempDirTest {};

// Over the whole program, the gate calls that expansions make (an empty
// body's call too) are bounded, and so is every instruction the load
// records: the file's own statements, its includes', and what expansions
// record. A statement that would pass a bound is refused before it records
// or expands (one whose composites record more than it could tell, as it
// goes), so a file of millions of statements, or of one statement of
// millions of operands, ends at the bound instead of taking the memory.
TEST_F(Qasm2LoaderFiles, InstructionsAndGateExpansionsAreBoundedOverTheWholeProgram) {
  const std::string calls = "Error E36: The program exceeds 100000 calls in gate expansions.";
  const std::string instructions = "Error E36: The program exceeds 10000 instructions.";
  {
    std::ofstream include(Path("statements.inc"));
    include << Lines("x q[0];", 6000);
  }
  std::string operands = "q[0]";
  for (int i = 0; i < 10000; ++i) operands += ", q[0]";
  std::string long_angle = "t";
  for (int i = 0; i < 100; ++i) long_angle += "+t";
  std::string chain = "gate g0 a { h a; } ";
  for (int k = 1; k <= 257; ++k) chain += "gate g" + std::to_string(k) + " a { g" + std::to_string(k - 1) + " a; } ";
  chain += "\n";
  std::string wide = "a0", wide_call = "q[0]";
  for (int i = 1; i < 64; ++i) {
    wide += ", a" + std::to_string(i);
    wide_call += ", q[" + std::to_string(i) + "]";
  }
  const struct {
    std::string gates;  // on line 3
    std::string calls;  // from line 5 on
    std::string report;
    int line;  // of the refused statement
  } cases[] = {
      {NestedGates(21, ""), "g21 q[0];\n", calls, 5},
      // 2047 calls each: the 49th passes 100000.
      {NestedGates(10, ""), Lines("g10 q[0];", 100), calls, 53},
      {NestedGates(10, ""), Lines("g10 q[0];", 48), "", 0},
      {NestedGates(10, ""), "g10 q;\n", calls, 5},  // broadcast over 64 qubits
      // 1024 gates each: the 10th passes 10000.
      {NestedGates(10, "h a;"), Lines("g10 q[0];", 20), instructions, 14},
      // A composite records more than one instruction: found out as it is recorded.
      {NestedGates(10, "ccx a, q[1], q[2];"), "g10 q[0];\n", instructions, 5},
      // Parameters in a body are evaluated at every call, and many qubits are
      // handed on: calls with long texts or many qubits count as several.
      {"gate r(t) a { rz(" + long_angle + ") a; } " + NestedGates(6, "r(0.5) a;"), Lines("g6 q[0];", 20), calls, 12},
      {NestedGates(9, "", wide), Lines("g9 " + wide_call + ";", 12), calls, 15},
      // Statements written out, as many as the bound holds and one more.
      {"\n", Lines("h q[0];", 10000), "", 0},
      {"\n", Lines("h q[0];", 20000), instructions, 10005},
      // Broadcasts, barriers and measurements over 64 qubits record 64 each:
      // the 157th passes 10000.
      {"\n", Lines("x q;", 200), instructions, 161},
      {"\n", Lines("barrier q;", 200), instructions, 161},
      {"\n", "creg c[64];\n" + Lines("measure q -> c;", 200), instructions, 162},
      {"\n", "creg c[64];\n" + Lines("if (c == 1) reset q;", 200), instructions, 162},
      {"\n", "creg c[64];\n" + Lines("measure q[0] -> c[0];", 20000), instructions, 10006},
      // One statement of 10,001 operands, refused as it is read: of a
      // built-in word, of a user gate (which takes one), or of registers of
      // no qubits, each counting one.
      {"\n", "x " + operands + ";\n", instructions, 5},
      {"\n", "barrier " + operands + ";\n", instructions, 5},
      {"gate g a { }\n", "g " + operands + ";\n", instructions, 5},
      {"\n", "qreg z[0];\nx z" + Lines(", z", 10000) + ";\n", instructions, 10005},
      // What an include's statements record counts: the second passes it.
      {"\n", "include \"statements.inc\";\ninclude \"statements.inc\";\n", instructions, 4001},
      // Statements and expansions count together: 9000 statements leave no
      // room for a call that records 1024.
      {NestedGates(10, "h a;"), Lines("h q[0];", 9000) + "g10 q[0];\n", instructions, 9005},
      {chain, "g257 q[0];\n", "Error E36: The program exceeds 256 nested gate calls.", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls.substr(0, 40) + " after " + c.gates.substr(c.gates.size() > 60 ? c.gates.size() - 60 : 0));
    SilencedText silence;
    qasm2 loader;
    loader.quiet = true;
    loader.gate_call_limit = 100'000;
    loader.instruction_limit = 10'000;
    std::string report;
    try {
      loader.loads(kHeader + c.gates + "qreg q[64];\n" + c.calls, dir_);
    } catch (const RunTimeError& e) {
      report = e.what();
    }
    if (c.report.empty()) {
      EXPECT_EQ(report, "");
    } else {
      EXPECT_EQ(report.rfind(c.report + " Found in line: " + std::to_string(c.line) + " ", 0), 0u) << report;
      EXPECT_EQ(loader.error_code, QasmError::kGateCreationFailed);
    }
  }
}

// What gate and opaque definitions hold is bounded before pass 2 stores any
// body: each definition, each name of its signature, each body statement and
// every eight operands a body names. Files of nothing but definitions took
// many GB.
TEST(Qasm2Loader, WhatGateDefinitionsHoldIsBounded) {
  const std::string bound = "Error E36: The program exceeds 1000 names and statements in gate definitions.";
  auto numbered = [](const std::string& stem, int count, const std::string& rest) {
    std::string out;
    for (int k = 0; k < count; ++k) out += stem + std::to_string(k) + rest + "\n";
    return out;
  };
  std::string parameters = "p0", operands = "a";
  for (int k = 1; k < 1000; ++k) parameters += ", p" + std::to_string(k);
  for (int k = 0; k < 8000; ++k) operands += ", a";
  std::string many_values = "0";
  for (int k = 0; k < 1000; ++k) many_values += ", 0";
  const struct {
    std::string definitions;  // from line 3 on
    int line;                 // of the refused definition; 0: the program loads
    std::string report = "";  // the refusal's report, when it is not the bound's
  } cases[] = {
      // A definition, its qubit name and its statement: 3 entries each.
      {numbered("gate g", 333, " a { x a; }"), 0},
      {numbered("gate g", 334, " a { x a; }"), 336},
      {numbered("opaque o", 500, " a;"), 0},
      {numbered("opaque o", 501, " a;"), 503},
      {numbered("opaque o", 400, "(th) a, b;"), 253},
      {"gate g a { " + Lines("x a;", 998) + "}\n", 0},
      {"gate g a { " + Lines("x a;", 999) + "}\n", 1001},
      {"gate g(" + parameters + ") a { }\n", 3},
      {"gate g a { barrier " + operands + "; }\n", 3},
      // No call takes more values than a definition holds names: a longer
      // list is refused as it is read.
      {"qreg r[1];\nrz(" + many_values + ") r[0];\n", 4, "Error E25: The parameter list does not match."},
      {"gate g(th) a { }\nqreg r[1];\ng(" + many_values + ") r[0];\n", 5,
       "Error E25: The parameter list does not match."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definitions.substr(0, 60));
    SilencedText silence;
    qasm2 loader;
    loader.quiet = true;
    loader.definition_limit = 1000;
    std::string report;
    try {
      loader.loads(kHeader + c.definitions + "qreg q[1];\n");
    } catch (const RunTimeError& e) {
      report = e.what();
    }
    if (c.line == 0) {
      EXPECT_EQ(report, "");
    } else {
      const std::string expected = c.report.empty() ? bound : c.report;
      EXPECT_EQ(report.rfind(expected + " Found in line: " + std::to_string(c.line) + " ", 0), 0u) << report;
      EXPECT_EQ(loader.error_code,
                c.report.empty() ? QasmError::kGateCreationFailed : QasmError::kParameterListMismatch);
    }
  }
}

// Work that grows with names, parameter lists and registers is found through
// indexes. Each program here took from half a minute to hours: every call of
// a long-named gate hashed and copied its name, every parameter of a long
// list was compared with those before it and every body statement made a
// copy of the list's values, and every statement looked through all the
// registers before it. Now each loads within a second.
TEST(Qasm2Loader, NamesParameterListsAndRegistersCostWhatTheirWorkDoes) {
  const std::string long_name(1'000'000, 'g');
  std::string chain = "gate " + long_name + " a { }\ngate c0 a { " + long_name + " a; }\n";
  for (int k = 1; k <= 18; ++k) {
    const std::string call = "c" + std::to_string(k - 1) + " a; ";
    chain += "gate c" + std::to_string(k) + " a { " + call + call + "}\n";
  }
  std::string parameters = "p0", qubits = "a0", zero_size = "";
  for (int k = 1; k < 200000; ++k) {
    parameters += ", p" + std::to_string(k);
    qubits += ", a" + std::to_string(k);
  }
  for (int k = 0; k < 100000; ++k) zero_size += "qreg z" + std::to_string(k) + "[0];\n";
  const std::string programs[] = {
      chain + "qreg q[1];\nc18 q[0];\n",
      "gate g(" + parameters + ") " + qubits + " { " + Lines("rz(p199999) a199999;", 100) + "}\nqreg q[1];\n",
      zero_size + "qreg q[1];\n" + Lines("h q[0];", 100000),
  };
  RunawayGuard guard(std::chrono::seconds(15), uint64_t{3} << 30);
  for (const std::string& program : programs) {
    SCOPED_TRACE(program.substr(0, 80));
    SilencedText silence;
    qasm2 loader;
    loader.quiet = true;
    guard.Begin(program.substr(0, 300));
    std::string report;
    try {
      loader.loads(kHeader + program);
    } catch (const RunTimeError& e) {
      report = e.what();
    }
    guard.End();
    EXPECT_EQ(report, "");
  }
}

// What the interruption check throws (Ctrl-C) ends a long expansion where it
// is thrown, not at the end of the statement, and passes the handlers of
// statement faults on its way out. The statement is one call that expands
// 2^26 gates: a check looked at only between statements would never be looked
// at a third time, and the load would end at the bound on instructions.
TEST(Qasm2Loader, AnInterruptionStopsALongExpansion) {
  struct Interrupted : std::exception {};
  SilencedText silence;
  qasm2 loader;
  loader.quiet = true;
  loader.gate_call_limit = UINT64_MAX;
  int looks = 0;
  loader.interrupt_check = [&] {
    if (++looks == 3) throw Interrupted();
  };
  EXPECT_THROW(loader.loads(kHeader + NestedGates(26, "") + "qreg q[1];\ng26 q[0];\n"), Interrupted);
  EXPECT_EQ(looks, 3);
  loader.interrupt_check = nullptr;
  EXPECT_EQ(loader.loads(kHeader + "qreg q[1];\nh q[0];\n")->size(), 1);
}

namespace {

std::string Nested(const std::string& open, int n, const std::string& inner, const std::string& close = "") {
  std::string out;
  for (int i = 0; i < n; ++i) out += open;
  out += inner;
  for (int i = 0; i < n; ++i) out += close;
  return out;
}

// A chain of gates g0 .. g<last>, each calling the one before once.
std::string GateChain(int last, const std::string& parameter = "") {
  const std::string formal = parameter.empty() ? "" : "(t)";
  const std::string handed = parameter.empty() ? "" : "(" + parameter + ")";
  std::string out = "gate g0" + formal + " a { " + (parameter.empty() ? "x a;" : "rx" + handed + " a;") + " }\n";
  for (int k = 1; k <= last; ++k)
    out += "gate g" + std::to_string(k) + formal + " a { g" + std::to_string(k - 1) + handed + " a; }\n";
  return out;
}

// The first line of the report of a load of `program`, or "" when it loads.
std::string FirstReportLine(const std::string& program) {
  SilencedText silence;
  qasm2 loader;
  loader.quiet = true;
  try {
    loader.loads(program);
  } catch (const RunTimeError& e) {
    const std::string report = e.what();
    return report.substr(0, report.find('\n'));
  }
  return "";
}

}  // namespace

// Expressions nest up to 256 levels (parentheses, signs, functions) and gate
// calls up to 256; past them the report names the bound. The deepest of both,
// together, fits the stack of a load on any thread, a small one too.
TEST(Qasm2Loader, TheDeepestNestingFitsTheStackOfALoadAndBeyondItTheReportNamesTheBound) {
  const std::string register_line = "qreg q[1];\n";
  const std::string expression_bound = "Error E19: The expression exceeds 256 levels of nesting.";
  const struct {
    std::string program;
    std::string report;  // the start of the report's first line; empty: the program loads
  } cases[] = {
      {register_line + "rx(" + Nested("(", 256, "1", ")") + ") q[0];\n", ""},
      {register_line + "rx(" + Nested("(", 257, "1", ")") + ") q[0];\n", expression_bound},
      {register_line + "rx(" + Nested("- ", 256, "1") + ") q[0];\n", ""},
      {register_line + "rx(" + Nested("- ", 100000, "1") + ") q[0];\n", expression_bound},
      {register_line + "rx(" + Nested("sin(", 257, "1", ")") + ") q[0];\n", expression_bound},
      {GateChain(255, Nested("(", 250, "t", ")")) + register_line + "g255(1) q[0];\n", ""},
      {GateChain(255) + register_line + "g255 q[0];\n", ""},
      {GateChain(256) + register_line + "g256 q[0];\n", "Error E36: The program exceeds 256 nested gate calls."},
  };
  auto check = [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.program.substr(c.program.size() > 80 ? c.program.size() - 80 : 0));
      const std::string report = FirstReportLine(kHeader + c.program);
      if (c.report.empty()) {
        EXPECT_EQ(report, "");
      } else {
        EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
      }
    }
  };
  check();
  OnThreadWithStack(kSmallStack, check);
}

// A load that cannot have a thread of its own runs on its caller's small
// stack: what does not fit is refused with a report that names that stack,
// what fits loads.
TEST(Qasm2Loader, ALoadLeftOnASmallStackRefusesWhatDoesNotFit) {
  const NoStackThreads on_the_caller;
  OnThreadWithStack(kLoadStackReserve + (std::size_t{64} << 10) * kStackScale, [] {
    EXPECT_EQ(FirstReportLine(kHeader + "qreg q[1];\nh q[0];\n"), "");
    const std::string deep = FirstReportLine(kHeader + "qreg q[1];\nrx(" + Nested("sin(", 256, "1", ")") + ") q[0];\n");
    EXPECT_EQ(deep.rfind(std::string("Error E19: ") + kSmallLoadStackReport, 0), 0u) << deep;
    const std::string gates = FirstReportLine(kHeader + GateChain(255) + "qreg q[1];\ng255 q[0];\n");
    EXPECT_TRUE(gates.empty() || gates.rfind(std::string("Error E36: ") + kSmallLoadStackReport, 0) == 0) << gates;
  });
}

// Registers of no qubits or bits pass neither bound on sizes; each kind is
// bounded to as many registers as there may be classical bits (a file of
// nothing but empty registers took many GB).
TEST(Qasm2Loader, RegistersOfEachKindAreBounded) {
  for (const char* kind : {"qreg", "creg"}) {
    std::string program = kHeader + "qreg q[1];\ncreg c[1];\n";
    program.reserve(program.size() + 16 * (kMaxRegistersOfAKind + 1));
    for (std::size_t k = 2; k <= kMaxRegistersOfAKind; ++k)
      program += std::string(kind) + " z" + std::to_string(k) + "[0];\n";
    const std::string report = FirstReportLine(program + kind + " last[0];\n");
    const std::string named = kind == std::string("qreg") ? "quantum" : "classical";
    EXPECT_EQ(report.rfind("Error E23: The program exceeds 1048576 " + named + " registers. Found in line: " +
                               std::to_string(kMaxRegistersOfAKind + 4) + " ",
                           0),
              0u)
        << report;
  }
}
