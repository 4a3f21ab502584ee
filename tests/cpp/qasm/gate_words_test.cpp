// Every gate word of the gate table loads, in both dialects, to the records
// its row's method appends: angles and qubits in the order written, over
// listed qubits and over whole registers.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "gates/gate_methods.h"
#include "qasm/gate_words.h"
#include "qasm/qasm2_loader.h"
#include "qasm3/openqasm.h"
#include "silenced_text.h"

namespace {

using Call = std::function<void(QuantumCircuit&, const std::vector<double>&, const std::vector<uint64_t>&)>;

// The words as the test reads them from the table: each text with the call of
// its row's method written out per shape.
struct WordCase {
  const char* texts[2];
  int angles;
  int qubits;
  bool every_qubit;  // the method takes one qubit without angles
  bool in_qasm2;     // OpenQASM 2.0 applies it without a definition
  Call call;
};

#define HFL_P1 p[0]
#define HFL_P2 p[0], p[1]
#define HFL_P3 p[0], p[1], p[2]
#define HFL_P4 p[0], p[1], p[2], p[3]
#define HFL_CASE(n, qubits, every, qasm2, texts, ...)                                            \
  {{HFL_GT_UNPAREN texts}, n, qubits, every, Qasm2Use::k##qasm2 != Qasm2Use::kDefined,          \
   [](QuantumCircuit& c, const std::vector<double>& p, const std::vector<uint64_t>& q) {        \
     (void)p;                                                                                    \
     __VA_ARGS__;                                                                                \
   }},
#define HFL_CASE_Fixed(method, n, qasm2, texts) HFL_CASE(0, 1, true, qasm2, texts, gates::method(c, q[0]))
#define HFL_CASE_Angle(method, n, qasm2, texts) HFL_CASE(n, 1, false, qasm2, texts, gates::method(c, HFL_P##n, q[0]))
#define HFL_CASE_Pair(method, n, qasm2, texts) HFL_CASE(0, 2, false, qasm2, texts, gates::method(c, q[0], q[1]))
#define HFL_CASE_AnglePair(method, n, qasm2, texts) \
  HFL_CASE(n, 2, false, qasm2, texts, gates::method(c, HFL_P##n, q[0], q[1]))
#define HFL_CASE_Triple(method, n, qasm2, texts) \
  HFL_CASE(0, 3, false, qasm2, texts, gates::method(c, q[0], q[1], q[2]))
#define HFL_CASE_Own(method, n, qasm2, texts)
#define HFL_CASE_NoMethod(method, n, qasm2, texts)

const std::vector<WordCase>& WordCases() {
  static const std::vector<WordCase> cases = {
#define HFL_GATE_WORD(Key, shape, method, angles, Name, token, qasm2, ctrl_order, Controlled, ...) \
  HFL_CASE_##shape(method, angles, qasm2, (__VA_ARGS__))
#include "circuit/gate_table.def"
  };
  return cases;
}

// The records of a list as text: kind, qubits, angles, matrix and nested records.
void Describe(const InstructionList& list, std::ostringstream& out) {
  for (const InstructionPtr& r : list) {
    out << "[id " << r->gate_id << " q";
    for (uint64_t q : r->qubits) out << ' ' << q;
    out << " p";
    for (double p : r->params) out << ' ' << p;
    out << " m";
    for (int i = 0; i < r->matrix_double.rows(); ++i) {
      for (int j = 0; j < r->matrix_double.cols(); ++j) out << ' ' << r->matrix_double(i, j);
    }
    out << " {";
    Describe(r->nested, out);
    out << "}]\n";
  }
}

std::string Records(const QuantumCircuit& circuit) {
  std::ostringstream out;
  out.precision(17);
  Describe(circuit.instructions, out);
  return out.str();
}

const double kAngles[] = {0.3, -0.7, 1.1, 0.25};
// q[2], q[0], q[1]: operands out of order, so a swapped pair shows.
const int kOrder[] = {2, 0, 1};

// The statements of one word and the calls they stand for: once on single
// qubits, once over whole registers (a, b, c of two qubits each).
struct Program {
  std::string statements;
  std::vector<std::pair<std::vector<double>, std::vector<std::pair<std::string, int>>>> calls;
};

Program ProgramFor(const WordCase& w, const std::string& text) {
  Program program;
  std::vector<double> p(kAngles, kAngles + w.angles);
  std::string head = text;
  if (w.angles > 0) {
    head += "(";
    for (int k = 0; k < w.angles; ++k) head += (k ? ", " : "") + std::to_string(p[static_cast<std::size_t>(k)]);
    head += ")";
  }
  const int listed = w.every_qubit ? 3 : w.qubits;
  std::string single = head + " ";
  std::vector<std::pair<std::string, int>> operands;
  for (int k = 0; k < listed; ++k) {
    single += (k ? ", q[" : "q[") + std::to_string(kOrder[k]) + "]";
    operands.push_back({"q", kOrder[k]});
  }
  program.statements = single + ";\n";
  if (w.every_qubit) {
    for (const auto& operand : operands) program.calls.push_back({p, {operand}});
  } else {
    program.calls.push_back({p, operands});
  }
  const char* registers[] = {"a", "b", "c"};
  std::string whole = head + " ";
  for (int k = 0; k < w.qubits; ++k) whole += std::string(k ? ", " : "") + registers[k];
  program.statements += whole + ";\n";
  for (int i = 0; i < 2; ++i) {
    std::vector<std::pair<std::string, int>> at;
    for (int k = 0; k < w.qubits; ++k) at.push_back({registers[k], i});
    program.calls.push_back({p, at});
  }
  return program;
}

std::string Expected(const std::shared_ptr<QuantumCircuit>& empty, const WordCase& w, const Program& program) {
  for (const auto& [p, operands] : program.calls) {
    std::vector<uint64_t> q;
    for (const auto& [name, index] : operands) q.push_back(static_cast<uint64_t>(empty->GetQubitIndex(name, index)));
    w.call(*empty, p, q);
  }
  return Records(*empty);
}

const std::string kQasm2Registers =
    "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[3];\nqreg a[2];\nqreg b[2];\nqreg c[2];\n";
const std::string kQasm3Registers =
    "OPENQASM 3;\ninclude \"stdgates.inc\";\nqubit[3] q;\nqubit[2] a;\nqubit[2] b;\nqubit[2] c;\n";

}  // namespace

TEST(GateWords, EveryWordLoadsToItsMethodsRecords) {
  SilencedText silence;
  ASSERT_GT(WordCases().size(), 40u);
  for (const WordCase& w : WordCases()) {
    for (const char* text : w.texts) {
      if (text == nullptr) continue;
      const Program program = ProgramFor(w, text);
      SCOPED_TRACE(program.statements);
      {
        qasm2 loader;
        loader.quiet = true;
        if (w.in_qasm2) {
          auto loaded = loader.loads(kQasm2Registers + program.statements);
          EXPECT_EQ(Records(*loaded), Expected(qasm2().loads(kQasm2Registers), w, program)) << "OpenQASM 2.0";
        } else {
          // A word outside qelib1.inc needs the program's own definition.
          EXPECT_THROW(loader.loads(kQasm2Registers + program.statements), RunTimeError);
          EXPECT_EQ(loader.error_code, QasmError::kGateNotFound);
        }
      }
      OpenQASM loader;
      loader.quiet = true;
      auto loaded = loader.LoadString(kQasm3Registers + program.statements, "", false, 0.0);
      OpenQASM empty_loader;
      EXPECT_EQ(Records(*loaded), Expected(empty_loader.LoadString(kQasm3Registers, "", false, 0.0), w, program))
          << "OpenQASM 3";
    }
  }
}

// Each word's synonyms and the loaders agree with the table: the token of
// every text, the ids a gate call starts with, and the ctrl list in its order.
TEST(GateWords, TokensAndCtrlListComeFromTheWords) {
  std::vector<TokenId> ctrl(15, -1);
  for (const GateWord& word : GateWords()) {
    for (const char* text : word.texts) {
      if (text == nullptr) continue;
      EXPECT_EQ(LookupKeyword(text, kDialectQasm2), word.token) << text;
      EXPECT_EQ(LookupKeyword(text, kDialectQasm3), word.token) << text;
    }
    EXPECT_EQ(GetKeywordText(word.token), word.texts[0]);
    EXPECT_EQ(FindGateWord(word.token), &word);
    EXPECT_TRUE(InGateWordRange(word.token)) << word.texts[0];
    if (word.ctrl_order > 0) {
      ASSERT_LE(word.ctrl_order, 15);
      ctrl[static_cast<std::size_t>(word.ctrl_order - 1)] = word.token;
    }
  }
  EXPECT_EQ(SingleQubitGateTokens(), ctrl);
  EXPECT_EQ(FindGateWord(tok::kGphase), nullptr);
  EXPECT_EQ(FindGateWord(tok::kIdentifier), nullptr);
  EXPECT_EQ(FindGateWord(-1), nullptr);
  EXPECT_EQ(FindGateWord(4096), nullptr);
  // Statement words share the range; other keywords and names do not.
  for (TokenId id : {tok::kIf, tok::kMeasure, tok::kNop, tok::kGphase}) EXPECT_TRUE(InGateWordRange(id)) << id;
  for (TokenId id : {tok::kGate, tok::kIdentifier, tok::kExponent, tok::kNoToken, tok::kPi, tok::kEmpty}) {
    EXPECT_FALSE(InGateWordRange(id)) << id;
  }
}
