// The writers' gate library as the gate table gives it: every definition the
// writers emit for a gate its include file lacks reloads, through the loader
// of its dialect, to the gate's own matrix up to a global phase; and the
// include files define exactly the gates they do.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/quantum_circuit.h"
#include "gates/gate_methods.h"
#include "operations/dense_records.h"
#include "qasm/qasm2_loader.h"
#include "qasm3/openqasm.h"
#include "silenced_text.h"
#include "text/qasm_gate_library.h"
#include "text/qasm_writer.h"
#include "text_test_support.h"

namespace {

using Sample = std::function<void(QuantumCircuit&)>;

double AngleValue(const char* name) {
  static const std::map<std::string, double> values = {
      {"theta", 0.3}, {"phi", -0.7}, {"lambda", 1.1}, {"gamma", 0.2}, {"vx", 0.3}, {"vy", -0.5}, {"vz", 0.9}};
  return values.at(name);
}

// One call of every gate method of the table, by method name, on qubits in an
// order that shows a definition written for the wrong orientation.
std::map<std::string, Sample> MethodSamples() {
  std::map<std::string, Sample> samples;
#define HFL_VALUE(a) AngleValue(#a)
#define HFL_FIXED_METHOD(Key, GateClass, own, method, ...) \
  samples[#method] = [](QuantumCircuit& qc) { gates::method(qc, uint64_t{0}); };
#define HFL_ANGLE_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, ...) \
  samples[#method] = [](QuantumCircuit& qc) { gates::method(qc, HFL_ANGLES_AS(HFL_VALUE, ANGLES), uint64_t{0}); };
#define HFL_PAIR_METHOD(Key, GateClass, own, method, ...) \
  samples[#method] = [](QuantumCircuit& qc) { gates::method(qc, uint64_t{1}, uint64_t{0}); };
#define HFL_ANGLE_PAIR_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, ...) \
  samples[#method] = [](QuantumCircuit& qc) {                                                    \
    gates::method(qc, HFL_ANGLES_AS(HFL_VALUE, ANGLES), uint64_t{1}, uint64_t{0});               \
  };
#define HFL_TRIPLE_METHOD(Key, GateClass, own, method, ...) \
  samples[#method] = [](QuantumCircuit& qc) { gates::method(qc, uint64_t{2}, uint64_t{0}, uint64_t{1}); };
#include "circuit/gate_table.def"
#undef HFL_VALUE
  return samples;
}

struct Definition {
  const char* name;
  const char* texts[2];  // OpenQASM 2.0, OpenQASM 3
};

std::vector<Definition> TableDefinitions() {
  std::vector<Definition> definitions;
#define HFL_GATE_QASM_NAME(Key, name, files, definition_order, qasm2, qasm3, ...) \
  if (definition_order != 0) definitions.push_back({name, {qasm2, qasm3}});
#include "circuit/gate_table.def"
  return definitions;
}

// The record kind a gate name is written for: a method's record may be that of
// another kind (the method r1 appends u1's record, the kind r1 is written
// "r1"), or a composite (the method ccz), while the definition serves a record
// of the kind itself.
void NameRecordAs(Instruction& record, const std::string& name) {
  if (record.gate_id != gate_id::kComposite && GetGateName(record) == name) return;
  for (const GateKindRow& row : GateKinds) {
    if (name == row.name) {
      record.gate_id = row.id;
      return;
    }
  }
}

std::shared_ptr<QuantumCircuit> Load(QasmDialect dialect, const std::string& text) {
  SilencedText silenced;
  if (dialect == QasmDialect::kOpenQasm2) {
    qasm2 loader;
    loader.quiet = true;
    return loader.loads(text);
  }
  OpenQASM loader;
  loader.quiet = true;
  return loader.LoadString(text, "", false, 0.0);
}

bool EqualUpToPhase(const dense::M& actual, const dense::M& expected) {
  Eigen::Index r = 0;
  Eigen::Index c = 0;
  expected.cwiseAbs().maxCoeff(&r, &c);
  if (std::abs(actual(r, c)) < 1e-9) return false;
  const std::complex<double> phase = actual(r, c) / expected(r, c);
  return dense::MaxDiff(actual, phase * expected) < 1e-9 && std::abs(std::abs(phase) - 1.0) < 1e-9;
}

}  // namespace

TEST(QasmGateLibrary, EveryWrittenDefinitionReloadsToTheGatesMatrix) {
  const std::map<std::string, Sample> samples = MethodSamples();
  std::set<std::string> unsampled;
  int checked = 0;
  for (const Definition& definition : TableDefinitions()) {
    const std::string name = definition.name;
    for (QasmDialect dialect : {QasmDialect::kOpenQasm2, QasmDialect::kOpenQasm3}) {
      const char* text = definition.texts[dialect == QasmDialect::kOpenQasm2 ? 0 : 1];
      if (text == nullptr) continue;
      SCOPED_TRACE(name + (dialect == QasmDialect::kOpenQasm2 ? " in OpenQASM 2.0" : " in OpenQASM 3"));
      const auto sample = samples.find(name);
      if (sample == samples.end()) {
        unsampled.insert(name);
        continue;
      }
      auto qc = text_test::MakeCircuit({{"q", 3}}, {}, {}, "lib");
      sample->second(*qc);
      ASSERT_EQ(qc->instructions.size(), 1u);
      const dense::M expected = dense::Multiply(qc->instructions, 3);
      NameRecordAs(*qc->instructions.front(), name);
      const std::string written = CircuitToQasm(*qc, dialect);
      ASSERT_NE(written.find(text), std::string::npos) << written;
      // Under a name no gate word takes, the loader can only apply the written body.
      const std::string renamed = std::regex_replace(written, std::regex("\\b" + name + "\\b"), name + "_def");
      const auto loaded = Load(dialect, renamed);
      const dense::M actual = dense::Multiply(loaded->instructions, 3);
      EXPECT_TRUE(EqualUpToPhase(actual, expected)) << renamed << "\nexpected\n" << expected << "\nloaded\n" << actual;
      ++checked;
    }
  }
  // A delay has no matrix: its OpenQASM 2.0 definition is the empty body.
  EXPECT_EQ(unsampled, std::set<std::string>{"delay"});
  EXPECT_GT(checked, 0);
}

TEST(QasmGateLibrary, IncludeFilesDefineTheirGates) {
  const std::set<std::string> qelib1 = {
      "u3",  "u2",  "u1",  "cx",   "id",  "u0",  "u",    "p",     "x",   "y",   "z",   "h",    "s",       "sdg",
      "t",   "tdg", "rx",  "ry",   "rz",  "sx",  "sxdg", "cz",    "cy",  "swap", "ch", "ccx",  "cswap",   "crx",
      "cry", "crz", "cu1", "cp",   "cu3", "csx", "cu",   "rxx",   "rzz", "rccx", "rc3x", "c3x", "c3sqrtx", "c4x"};
  const std::set<std::string> stdgates = {
      "p",  "x",   "y",   "z",   "h",  "s",    "sdg",   "t",  "tdg", "sx",    "rx",     "ry", "rz", "cx", "cy", "cz",
      "cp", "crx", "cry", "crz", "ch", "swap", "cswap", "cu", "CX",  "phase", "cphase", "id", "u1", "u2", "u3", "ccx"};
  std::set<std::string> candidates = {"cnot", "U", "phase", "cphase", "CX", "toffoli", "fredkin", "mcx"};
  candidates.insert(qelib1.begin(), qelib1.end());
  candidates.insert(stdgates.begin(), stdgates.end());
  for (const GateKindRow& row : GateKinds) candidates.insert(row.name);
  for (const std::string& name : candidates) {
    EXPECT_EQ(IncludeDefinesGate(QasmDialect::kOpenQasm2, name), qelib1.count(name) == 1) << name;
    EXPECT_EQ(IncludeDefinesGate(QasmDialect::kOpenQasm3, name), stdgates.count(name) == 1) << name;
  }
}
