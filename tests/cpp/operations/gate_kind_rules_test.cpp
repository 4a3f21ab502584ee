// The inverse and control rules of every gate kind, checked from the gate
// table with one sample record per kind (dense matrices from the records):
// each invertible kind followed by what a circuit's inverse records for it
// multiplies out to the identity, with the label and condition carried over;
// each controllable kind, numeric and symbolic, controlled by 1 to 3 qubits
// equals its dense controlled unitary; the kinds refused are exactly the
// expected ones; and the records written for the gates whose inverse is
// another gate or a short network.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <utility>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/parameters.h"
#include "circuit/quantum_circuit.h"
#include "dense_records.h"
#include "gates/gate_methods.h"
#include "operations/circuit_operations.h"
#include "operations/inverse_rules.h"
#include "operations/multi_controlled.h"
#include "operations/record_helpers.h"
#include "precision_scope.h"

namespace {

using namespace dense;
namespace ops = operations;
namespace rec = operations::detail;

// Distinct values for the angle names the table's methods use.
double AngleValue(const char* name) {
  // Built once, on the first call. The symbolic test binds the same names to the same numbers in
  // its own list, so a value changed here has to change there too, or a symbolic gate and its
  // numeric twin stand for different angles.
  static const std::map<std::string, double> values = {
      {"theta", 0.3}, {"phi", 0.7}, {"lambda", 1.1}, {"gamma", 0.2}, {"vx", 0.3}, {"vy", -0.5}, {"vz", 0.9}};
  return values.at(name);
}

// One record of a kind on qubits 1 (one qubit) or 2, 0 (two qubits: the
// order catches a network written for the wrong orientation).
using Maker = std::function<void(QuantumCircuit&)>;

// A record of every kind that has its own gate method, from the table.
std::map<int32_t, Maker> MethodSamples() {
  std::map<int32_t, Maker> samples;
// The own column of the table is pasted onto this name, so it has to be a literal 0 or 1:
// HFL_SAMPLE_0 drops the row, HFL_SAMPLE_1 stores a lambda that calls the kind's Append function.
#define HFL_SAMPLE_0(Key, ...)
#define HFL_SAMPLE_1(Key, ...) samples[gate_id::k##Key] = [](QuantumCircuit& qc) { __VA_ARGS__; };
#define HFL_VALUE(a) AngleValue(#a)
#define HFL_FIXED_METHOD(Key, GateClass, own, method, order, ...) \
  HFL_SAMPLE_##own(Key, gates::Append##Key(qc, 1, qc.instructions, "L"))
#define HFL_ANGLE_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, ...) \
  HFL_SAMPLE_##own(Key, gates::Append##Key(qc, 1, qc.instructions, "L", HFL_ANGLES_AS(HFL_VALUE, ANGLES)))
#define HFL_PAIR_METHOD(Key, GateClass, own, method, order, ...) \
  HFL_SAMPLE_##own(Key, gates::Append##Key(qc, 2, 0, qc.instructions, "L"))
#define HFL_ANGLE_PAIR_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, ...) \
  HFL_SAMPLE_##own(Key, gates::Append##Key(qc, 2, 0, qc.instructions, "L", HFL_ANGLES_AS(HFL_VALUE, ANGLES)))
#include "circuit/gate_table.def"
#undef HFL_SAMPLE_0
#undef HFL_SAMPLE_1
#undef HFL_VALUE
  return samples;
}

// Appends a record straight to the instruction list. The caller has to keep matrix and params in
// agreement, since the tests multiply out the matrix while an inverse such as that of kU is built
// from the angles.
void RawRecord(QuantumCircuit& qc, int32_t id, std::vector<uint64_t> qubits, const M& matrix,
               std::vector<double> params = {}) {
  auto r = std::make_shared<Instruction>();
  r->gate_id = id;
  r->qubits = std::move(qubits);
  const GateMatrices both = GateMatrices::Rounded(ToGateMatrix(matrix));
  r->matrix_double = both.in_double;
  r->matrix_float = both.in_float;
  r->label = "L";
  r->params = std::move(params);
  qc.instructions.push_back(std::move(r));
}

// A permutation of the basis on three qubits (qubit k is bit k).
M Permutation8(const std::function<int(int)>& image) {
  M m = M::Zero(8, 8);
  // Column col gets its 1 in row image(col), so the matrix sends state col to state image(col).
  // The image has to hit each of 0 to 7 once, or the result is not unitary.
  for (int col = 0; col < 8; ++col) m(image(col), col) = 1;
  return m;
}

// Records of the kinds no method of their own makes: written by hand.
std::map<int32_t, Maker> HandSamples() {
  using namespace gate_id;
  std::map<int32_t, Maker> samples;
  // Matrices index their records' qubits from the low bit: a two-qubit
  // record's first qubit (the control) is bit 0.
  M cx(4, 4);
  // Filled row by row, this swaps states 1 and 3: with bit 0 set, bit 1 flips. A layout with the
  // control in the high bit would swap 2 and 3 instead.
  cx << 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0;
  M cp = M::Identity(4, 4);
  cp(3, 3) = std::exp(I1 * 0.3);
  M ccz = M::Identity(8, 8);
  ccz(7, 7) = -1;
  // Bits 0 and 1 are the controls and bit 2 is the target: 3 goes to 7 and 7 to 3, while 5 has bit
  // 1 clear and stays.
  const M ccx = Permutation8([](int b) { return (b & 1) && (b & 2) ? b ^ 4 : b; });
  // With bit 0 set, bit 1 moves up to bit 2 and bit 2 down to bit 1: 3 (011) becomes 1 | 4 = 5, 5
  // becomes 1 | 2 = 3, and 1 and 7 stay.
  const M cswap = Permutation8([](int b) { return (b & 1) ? 1 | ((b & 2) << 1) | ((b & 4) >> 1) : b; });
  samples[kId] = [](QuantumCircuit& qc) { RawRecord(qc, kId, {1}, M::Identity(2, 2)); };
  // The matrices are captured by value because the stored lambdas run after this function has
  // returned.
  samples[kCXAlt] = [cx](QuantumCircuit& qc) { RawRecord(qc, kCXAlt, {2, 0}, cx); };
  samples[kR1] = [](QuantumCircuit& qc) { RawRecord(qc, kR1, {1}, Phase(0.3), {0.3}); };
  samples[kCR1] = [cp](QuantumCircuit& qc) { RawRecord(qc, kCR1, {2, 0}, cp, {0.3}); };
  samples[kU3] = [](QuantumCircuit& qc) { RawRecord(qc, kU3, {1}, U3(0.3, 0.7, 1.1), {0.3, 0.7, 1.1}); };
  samples[kCCX] = [ccx](QuantumCircuit& qc) { RawRecord(qc, kCCX, {2, 0, 1}, ccx); };
  samples[kCCZ] = [ccz](QuantumCircuit& qc) { RawRecord(qc, kCCZ, {2, 0, 1}, ccz); };
  samples[kCSWAP] = [cswap](QuantumCircuit& qc) { RawRecord(qc, kCSWAP, {2, 0, 1}, cswap); };
  samples[kUnitary] = [](QuantumCircuit& qc) {
    // With c = cos 0.4 and s = i sin 0.4 the matrix is unitary because s is purely imaginary. Its
    // off-diagonal entries differ by the sign of the 0.9 phase, so an inverse that conjugates
    // without transposing does not multiply out to the identity.
    const std::complex<double> c(std::cos(0.4), 0), s(0, std::sin(0.4));
    gates::unitary(qc, c, s * std::exp(I1 * 0.9), s * std::exp(-I1 * 0.9), c, 1, "L");
  };
  samples[kDelay] = [](QuantumCircuit& qc) { gates::delay(qc, 7, 1, "ns", "L"); };
  samples[kBarrier] = [](QuantumCircuit& qc) { qc.AppendBarrierInstruction(1, "L"); };
  samples[kBarrierAlt] = [](QuantumCircuit& qc) {
    qc.AppendBarrierInstruction(1, "L");
    qc.instructions.back()->gate_id = kBarrierAlt;
  };
  return samples;
}

// A symbolic row names its numeric counterpart in twin; a numeric row has 0 there. The symbolic
// test follows twin to find the sample to compare with.
bool Symbolic(const GateKindRow& kind) { return kind.twin != 0; }

std::map<int32_t, Maker> AllSamples() {
  auto samples = MethodSamples();
  for (auto& [id, make] : HandSamples()) {
    // The two sources have to be disjoint: the assignment below would otherwise replace the
    // method's record with the handwritten one and leave the method untested.
    EXPECT_EQ(samples.count(id), 0u) << "kind " << id << " has a method of its own";
    samples[id] = make;
  }
  return samples;
}

// The parameter is the precision flag handed to PrecisionScope: 1 runs in double, 0 in single.
// Each test opens the scope before it makes records and then reads the matching matrix through
// Single().
class GateKindRulesTest : public ::testing::TestWithParam<unsigned char> {
 protected:
  bool Single() const { return GetParam() != 1; }
  double Tolerance() const { return Single() ? 5e-6 : 1e-12; }
};

TEST_P(GateKindRulesTest, EveryInvertibleKindTimesItsInverseIsTheIdentity) {
  PrecisionScope precision(GetParam());
  auto samples = AllSamples();
  for (const GateKindRow& kind : GateKinds) {
    // The numeric kinds skipped here are pinned by RefusedKindsAreExactlyTheNonGates, so a kind
    // that loses its inverse fails there.
    if (Symbolic(kind) || ops::InverseFormOf(kind.id) == ops::InverseForm::kNone) continue;
    SCOPED_TRACE(testing::Message() << "gate id " << kind.id << " (" << kind.name << ")");
    // Checked before samples[kind.id], which would insert an empty std::function for a missing id
    // and throw when called.
    ASSERT_EQ(samples.count(kind.id), 1u) << "no sample record for an invertible kind";
    auto qc = std::make_shared<QuantumCircuit>(3, 1);
    samples[kind.id](*qc);
    Instruction& forward = *qc->instructions.back();
    ASSERT_EQ(forward.gate_id, kind.id);
    // The condition is set by hand because the samples make unconditioned records. RecordMatrix
    // does not look at it, so the product below is that of the gates as if the condition held.
    forward.has_condition = true;
    forward.condition_bit = 0;
    forward.condition_value = 1;

    auto inverse = ops::Inverse(*qc);
    ASSERT_FALSE(inverse->instructions.empty());
    // An inverse may be a network, such as six records for iswap, and each one needs the
    // condition: a single unconditioned step would act even when the forward gate did not.
    for (const auto& r : inverse->instructions) {
      EXPECT_EQ(r->label, "L");
      EXPECT_TRUE(r->has_condition);
      EXPECT_EQ(r->condition_value, 1);
    }
    if (forward.matrix_double.size() == 0) {
      // barrier and delay: the record itself, with its duration
      ASSERT_EQ(inverse->instructions.size(), 1u);
      EXPECT_EQ(inverse->instructions.front()->gate_id, kind.id);
      EXPECT_EQ(inverse->instructions.front()->params, forward.params);
      continue;
    }
    // The forward record is multiplied out first and the inverse applied on top of the same
    // matrix, which gives inverse times forward, 8 by 8 for three qubits.
    M product = Multiply(qc->instructions, 3, Single());
    ApplyList(product, inverse->instructions, Single());
    EXPECT_LT(MaxDiff(product, M::Identity(8, 8)), Tolerance());
  }
}


// True when the call throws RunTimeError. One with other wording also returns true but fails the
// test through the EXPECT, and exceptions of other types pass through to the caller.
bool Refused(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunTimeError& e) {
    EXPECT_NE(std::string(e.what()).find("is not supported at this time for this operation"), std::string::npos);
    return true;
  }
  return false;
}

TEST_P(GateKindRulesTest, EveryControllableKindMatchesItsDenseControlledUnitary) {
  PrecisionScope precision(GetParam());
  using namespace gate_id;
  // A kind is entered as soon as one control count is refused, so a kind absent from the expected
  // set at the end has to work with 1, 2 and 3 controls.
  std::set<int32_t> refused;
  for (auto& [id, make] : AllSamples()) {
    auto qc = std::make_shared<QuantumCircuit>(3, 1);
    make(*qc);
    const bool has_matrix = qc->instructions.back()->matrix_double.size() != 0;
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(testing::Message() << "gate id " << id << ", " << n << " controls");
      std::shared_ptr<QuantumCircuit> controlled;
      if (Refused([&] { controlled = ops::Control(*qc, n, "", ""); })) {
        refused.insert(id);
        continue;
      }
      // This is where the barriers end up: controlling one gives an empty circuit. The delay has
      // no matrix either but is in the refused set below.
      if (!has_matrix) {
        EXPECT_TRUE(controlled->instructions.empty());
        continue;
      }
      // The new controls take qubits 0 to n-1 and original qubit q moves to q + n. With n = 2,
      // column 01011 has low bits 11 and takes column 010 of the original unitary; column 01001
      // stays as it is.
      const M expected = ControlledDense(Multiply(qc->instructions, 3, Single()), 0, n, 3, "");
      EXPECT_LT(MaxDiff(Multiply(controlled->instructions, n + 3, Single()), expected), Tolerance());
    }
  }
  // The comparison is exact both ways: a kind that becomes controllable fails it as much as one
  // that stops being so. kCCX, kCCZ and kCSWAP are refused as single handwritten records; what
  // gates::ccx, ccz and cswap build is controlled in the composite test.
  EXPECT_EQ(refused, (std::set<int32_t>{kRV, kUnitary, kDelay, kRXX, kRYY, kRZX, kRZZ, kDCX, kECR, kISWAP, kCCX,
                                        kCCZ, kCSWAP}));
}

// Symbolic records are controlled as their numeric twins, with the parameter
// names carried into the multi-controlled gates; binding afterwards gives the
// numeric controlled unitary.
TEST_P(GateKindRulesTest, SymbolicKindsAreControlledAsTheirNumericTwins) {
  PrecisionScope precision(GetParam());
  using namespace gate_id;
  std::map<int32_t, std::function<void(QuantumCircuit&)>> symbolic;
  const ops::ParameterBindings bindings = {{"theta", 0.3}, {"phi", 0.7}, {"lambda", 1.1}, {"gamma", 0.2},
                                           {"vx", 0.3},    {"vy", -0.5}, {"vz", 0.9}};
#define HFL_SYMBOL(a) Parameter(#a)
// Here own is an ordinary condition, so a row with 0 is compiled but not stored. The seventh macro
// parameter is called symbolic_matrix because one called symbolic would replace the map's name in
// the body.
#define HFL_ANGLE_METHOD(Key, GateClass, own, method, order, formula, symbolic_matrix, ANGLES, ...)        \
  if (own) symbolic[k##Key##Sym] = [](QuantumCircuit& qc) {                                             \
    gates::Append##Key##Parameterized(qc, HFL_ANGLES_AS(HFL_SYMBOL, ANGLES), 1, qc.instructions, "");   \
  };
#define HFL_ANGLE_PAIR_METHOD(Key, GateClass, own, method, order, formula, symbolic_matrix, ANGLES, ...)   \
  if (own) symbolic[k##Key##Sym] = [](QuantumCircuit& qc) {                                             \
    gates::Append##Key##Parameterized(qc, HFL_ANGLES_AS(HFL_SYMBOL, ANGLES), 2, 0, qc.instructions, ""); \
  };
#include "circuit/gate_table.def"
#undef HFL_SYMBOL
  auto numeric = AllSamples();
  std::set<int32_t> refused;
  for (auto& [id, make] : symbolic) {
    const int32_t twin = FindGateKind(id)->twin;
    auto plain = std::make_shared<QuantumCircuit>(3, 1);
    numeric.at(twin)(*plain);
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(testing::Message() << "gate id " << id << ", " << n << " controls");
      auto qc = std::make_shared<QuantumCircuit>(3, 1);
      make(*qc);
      std::shared_ptr<QuantumCircuit> controlled;
      if (Refused([&] { controlled = ops::Control(*qc, n, "", ""); })) {
        refused.insert(id);
        continue;
      }
      // Binding comes after Control, so it only reaches the gates if the parameter names survived
      // being controlled. It changes the list in place, and Multiply needs the numbers it fills
      // in.
      ops::AssignParametersInList(controlled->instructions, bindings);
      const M expected = ControlledDense(Multiply(plain->instructions, 3, Single()), 0, n, 3, "");
      EXPECT_LT(MaxDiff(Multiply(controlled->instructions, n + 3, Single()), expected), Tolerance());
    }
  }
  // r and cu need an angle computed from a parameter or a phase; the others
  // have no controlled form at all.
  EXPECT_EQ(refused, (std::set<int32_t>{kRSym, kRVSym, kCUSym, kRXXSym, kRYYSym, kRZXSym, kRZZSym}));
}

// Composites are controlled by their kind (as the family of the gate they
// build), numeric and symbolic, and any other composite is re-created.
TEST_P(GateKindRulesTest, EveryCompositeKindMatchesItsDenseControlledUnitary) {
  PrecisionScope precision(GetParam());
  const std::vector<std::pair<const char*, std::function<void(QuantumCircuit&)>>> cases = {
      {"ccx", [](QuantumCircuit& qc) { gates::ccx(qc, 2, 0, 1); }},
      {"ccz", [](QuantumCircuit& qc) { gates::ccz(qc, 1, 2, 0); }},
      {"cswap", [](QuantumCircuit& qc) { gates::cswap(qc, 2, 0, 1); }},
      {"rccx", [](QuantumCircuit& qc) { gates::rccx(qc, 0, 2, 1); }},
      {"c3x", [](QuantumCircuit& qc) { ops::C3X(qc, 3, 0, 2, 1); }},
      {"c3sqrtx", [](QuantumCircuit& qc) { ops::C3SqrtX(qc, 0, 3, 1, 2); }},
      {"mcx", [](QuantumCircuit& qc) { ops::MCX(qc, {2, 0}, 1); }},
      {"mcy", [](QuantumCircuit& qc) { ops::MCY(qc, {2}, 0); }},
      {"mcz", [](QuantumCircuit& qc) { ops::MCZ(qc, {0, 3}, 1); }},
      {"mch", [](QuantumCircuit& qc) { ops::MCH(qc, {1}, 3); }},
      {"mcs", [](QuantumCircuit& qc) { ops::MCS(qc, {3, 1}, 0); }},
      {"mct", [](QuantumCircuit& qc) { ops::MCT(qc, {2}, 1); }},
      {"mcp", [](QuantumCircuit& qc) { ops::MCP(qc, 0.7, {2, 1}, 0); }},
      {"mcr1", [](QuantumCircuit& qc) { ops::MCR1(qc, 0.4, {3}, 2); }},
      {"mcrx", [](QuantumCircuit& qc) { ops::MCRX(qc, 0.3, {1, 3}, 2); }},
      {"mcry", [](QuantumCircuit& qc) { ops::MCRY(qc, -0.8, {0}, 3); }},
      {"mcrz", [](QuantumCircuit& qc) { ops::MCRZ(qc, 1.2, {3, 0}, 1); }},
      {"mcu3", [](QuantumCircuit& qc) { ops::MCU3(qc, 0.3, 0.7, 1.1, {1, 0}, 3); }},
      {"mcp symbolic", [](QuantumCircuit& qc) { ops::MCP(qc, Parameter("theta"), {2, 1}, 0); }},
      {"mcrx symbolic", [](QuantumCircuit& qc) { ops::MCRX(qc, Parameter("theta"), {1, 3}, 2); }},
      {"mcry symbolic", [](QuantumCircuit& qc) { ops::MCRY(qc, Parameter("theta"), {0}, 3); }},
      {"mcrz symbolic", [](QuantumCircuit& qc) { ops::MCRZ(qc, Parameter("theta"), {3, 0}, 1); }},
      {"mcu3 symbolic",
       [](QuantumCircuit& qc) { ops::MCU3(qc, Parameter("theta"), Parameter("phi"), Parameter("lambda"), {1}, 3); }},
  };
  const ops::ParameterBindings bindings = {{"theta", 0.3}, {"phi", 0.7}, {"lambda", 1.1}};
  for (const auto& [name, make] : cases) {
    auto qc = std::make_shared<QuantumCircuit>(4, 1);
    make(*qc);
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(testing::Message() << name << ", " << n << " controls");
      auto controlled = ops::Control(*qc, n, "", "");
      ops::AssignParametersInList(controlled->instructions, bindings);
      // The expected side binds the circuit without controlling it. The result is taken from the
      // returned circuit, since qc is controlled again with its symbols in the next round.
      auto bound = ops::AssignParameters(*qc, bindings, false);
      // Multiply follows nested records and applies each composite's global phase, so the separate
      // phase argument is 0.
      const M expected = ControlledDense(Multiply(bound->instructions, 4, Single()), 0, n, 4, "");
      EXPECT_LT(MaxDiff(Multiply(controlled->instructions, n + 4, Single()), expected), Tolerance());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrecisions, GateKindRulesTest, ::testing::Values(1, 0));

TEST(InverseRules, RefusedKindsAreExactlyTheNonGates) {
  using namespace gate_id;
  const std::set<int32_t> expected = {kTwoQubitMatrix, kComposite, kMeasure, kReset};
  std::set<int32_t> refused;
  for (const GateKindRow& kind : GateKinds) {
    if (Symbolic(kind)) {
      EXPECT_EQ(ops::InverseFormOf(kind.id), ops::InverseForm::kNone) << kind.id;
    } else if (ops::InverseFormOf(kind.id) == ops::InverseForm::kNone) {
      refused.insert(kind.id);
    }
  }
  EXPECT_EQ(refused, expected);
  // OpenQASM's inv @ refuses ct alone among the gates a circuit inverts.
  std::set<int32_t> circuit_only;
  for (const GateKindRow& kind : GateKinds) {
    if (ops::InverseFormOf(kind.id) == ops::InverseForm::kCircuitOnly) circuit_only.insert(kind.id);
  }
  EXPECT_EQ(circuit_only, std::set<int32_t>{kCT});
}

// The records written for the gates whose inverse is not the gate itself
// with negated angles: (gate id, qubits, angles) in order.
struct Written {
  int32_t id;
  std::vector<uint64_t> qubits;
  std::vector<double> params;
};

TEST(InverseRules, RecordsWrittenForExchangedAnglesAndNetworks) {
  using namespace gate_id;
  const double pi = std::acos(-1.0);
  struct Case {
    const char* name;
    std::function<void(QuantumCircuit&)> forward;
    std::vector<Written> expected;
  };
  // U(theta, phi, lambda) inverts to U(-theta, -lambda, -phi): (0.1, 0.2, 0.3) gives (-0.1, -0.3,
  // -0.2). u2 is U with theta = pi/2, which is why its record is kU with -pi/2 first. r keeps its
  // second angle, the axis, and turns back about it. Networks are listed in the order they are
  // applied.
  const std::vector<Case> cases = {
      {"u", [](QuantumCircuit& qc) { gates::u(qc, 0.1, 0.2, 0.3, 0); }, {{kU, {0}, {-0.1, -0.3, -0.2}}}},
      {"u2", [](QuantumCircuit& qc) { gates::u2(qc, 0.2, 0.3, 0); }, {{kU, {0}, {-pi / 2, -0.3, -0.2}}}},
      {"r", [](QuantumCircuit& qc) { gates::r(qc, 0.5, 0.25, 0); }, {{kR, {0}, {-0.5, 0.25}}}},
      {"rv", [](QuantumCircuit& qc) { gates::rv(qc, 0.1, 0.2, 0.3, 0); }, {{kRV, {0}, {-0.1, -0.2, -0.3}}}},
      {"cu", [](QuantumCircuit& qc) { gates::cu(qc, 0.1, 0.2, 0.3, 0.4, 0, 1); },
       {{kCU, {0, 1}, {-0.1, -0.3, -0.2, -0.4}}}},
      {"cu3", [](QuantumCircuit& qc) { gates::cu3(qc, 0.1, 0.2, 0.3, 0, 1); }, {{kCU3, {0, 1}, {-0.1, -0.3, -0.2}}}},
      {"sx", [](QuantumCircuit& qc) { gates::sx(qc, 1); }, {{kSXdg, {1}, {}}}},
      {"csdg", [](QuantumCircuit& qc) { gates::csdg(qc, 1, 0); }, {{kCS, {1, 0}, {}}}},
      {"csx", [](QuantumCircuit& qc) { gates::csx(qc, 0, 1); },
       {{kH, {1}, {}}, {kCSdg, {0, 1}, {}}, {kH, {1}, {}}}},
      {"dcx", [](QuantumCircuit& qc) { gates::dcx(qc, 0, 1); }, {{kCX, {1, 0}, {}}, {kCX, {0, 1}, {}}}},
      {"iswap", [](QuantumCircuit& qc) { gates::iswap(qc, 0, 1); },
       {{kH, {1}, {}}, {kCX, {1, 0}, {}}, {kCX, {0, 1}, {}}, {kH, {0}, {}}, {kSdg, {1}, {}}, {kSdg, {0}, {}}}},
      {"ct", [](QuantumCircuit& qc) { gates::ct(qc, 0, 1); }, {{kCP, {0, 1}, {-pi / 4}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto qc = std::make_shared<QuantumCircuit>(2, 1);
    c.forward(*qc);
    auto inverse = ops::Inverse(*qc);
    // Asserted before the walk below, which advances one iterator per expected record and would
    // run past the end of a shorter list.
    ASSERT_EQ(inverse->instructions.size(), c.expected.size());
    auto it = inverse->instructions.begin();
    for (const Written& w : c.expected) {
      const Instruction& r = **it++;
      EXPECT_EQ(r.gate_id, w.id);
      EXPECT_EQ(r.qubits, w.qubits);
      ASSERT_EQ(r.params.size(), w.params.size());
      // Compares within 4 units in the last place, which allows for angles such as -pi/2 being
      // computed in another way.
      for (std::size_t k = 0; k < w.params.size(); ++k) EXPECT_DOUBLE_EQ(r.params[k], w.params[k]);
    }
  }
}

TEST(InverseRules, TooFewAnglesIsARangeError) {
  auto qc = std::make_shared<QuantumCircuit>(1, 1);
  gates::u(*qc, 0.1, 0.2, 0.3, 0);
  // Leaves two of the three angles that the inverse of kU exchanges. The missing one surfaces as
  // std::out_of_range, not as the RunTimeError that Refused looks for.
  qc->instructions.back()->params.pop_back();
  EXPECT_THROW(ops::Inverse(*qc), std::out_of_range);
}

}  // namespace
