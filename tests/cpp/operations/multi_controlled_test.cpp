// Multi-controlled gates multiplied out into dense unitaries and compared
// with the gate they promise, in both precisions; record structure and errors.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/quantum_circuit.h"
#include "dense_records.h"
#include "operations/multi_controlled.h"
#include "precision_scope.h"

namespace {

using namespace dense;
namespace ops = operations;

// The parameter is the precision flag: 1 means double, 0 single, both for PrecisionScope and for
// the matrices Unitary multiplies out. Rounding adds up over the records of a network, 95 nested
// ones in C4X, so the single-precision bound is far wider.
class MultiControlledTest : public ::testing::TestWithParam<unsigned char> {
 protected:
  bool Single() const { return GetParam() != 1; }
  double Tolerance() const { return Single() ? 2e-5 : 1e-12; }
  M Unitary(const QuantumCircuit& qc, int n) const { return Multiply(qc.instructions, n, Single()); }
};

// Controls spread over the register with the target in the middle, so that a
// control/target or low/high bit mix-up shows.
struct Layout {
  // Signed because the list-taking gates accept int64_t and refuse negative entries themselves.
  // The sorted field holds the same qubits unsigned and ascending, for the dense reference and the
  // check of a composite's qubits.
  std::vector<int64_t> controls;
  uint64_t target;
  std::vector<uint64_t> sorted;
};

// Lays k controls and a target on k + 1 qubits. For k = 4 the target is 2, controls is {4, 3, 1,
// 0} and sorted is {0, 1, 3, 4}; passing the controls in descending order makes the gate's own
// sorting visible.
Layout MakeLayout(int k) {
  Layout l;
  l.target = static_cast<uint64_t>(k / 2);
  // The counter is signed so that the loop can end: an unsigned q would never drop below 0.
  for (int q = k; q >= 0; --q) {
    if (static_cast<uint64_t>(q) != l.target) l.controls.push_back(q);
  }
  for (int q = 0; q <= k; ++q) {
    if (static_cast<uint64_t>(q) != l.target) l.sorted.push_back(static_cast<uint64_t>(q));
  }
  return l;
}

using ListGate = std::function<void(QuantumCircuit&, const std::vector<int64_t>&, uint64_t)>;

TEST_P(MultiControlledTest, ListControlledGatesImplementTheirUnitary) {
  PrecisionScope precision(GetParam());
  // Three unrelated angles, so that MCU3 with two of them exchanged gives another matrix. The
  // "mcu3 rotation" case uses c, b and -b, where the phases cancel in the last diagonal entry and
  // leave cos(c / 2).
  const double a = 0.7314, b = -1.234, c = 2.2;
  struct Case {
    const char* name;
    ListGate add;
    M u;
    int max_controls;
  };
  const std::vector<Case> cases = {
      {"mcp", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCP(q, a, cs, t); }, Phase(a), 5},
      {"mcr1", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCR1(q, a, cs, t); }, Phase(a), 5},
      {"mcrx", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCRX(q, a, cs, t); }, RX(a), 5},
      {"mcry", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCRY(q, b, cs, t); }, RY(b), 5},
      {"mcrz", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCRZ(q, c, cs, t); }, RZ(c), 5},
      {"mcu3", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCU3(q, a, b, c, cs, t); }, U3(a, b, c), 5},
      {"mcu3 rotation", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCU3(q, c, b, -b, cs, t); },
       U3(c, b, -b), 5},
      {"mcx", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCX(q, cs, t); }, X(), 6},
      {"mcy", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCY(q, cs, t); }, Y(), 5},
      {"mcz", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCZ(q, cs, t); }, Z(), 5},
      {"mch", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCH(q, cs, t); }, H(), 5},
      {"mcsgate", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCS(q, cs, t); }, Phase(kPi / 2), 5},
      {"mctgate", [&](QuantumCircuit& q, auto cs, uint64_t t) { ops::MCT(q, cs, t); }, Phase(kPi / 4), 5},
  };
  for (const auto& test_case : cases) {
    for (int k = 1; k <= test_case.max_controls; ++k) {
      SCOPED_TRACE(testing::Message() << test_case.name << " with " << k << " controls");
      const Layout l = MakeLayout(k);
      auto qc = std::make_shared<QuantumCircuit>(k + 1, 0);
      test_case.add(*qc, l.controls, l.target);
      ASSERT_EQ(qc->instructions.size(), 1u);
      EXPECT_LT(MaxDiff(Unitary(*qc, k + 1), MultiControlled(test_case.u, l.sorted, l.target, k + 1)), Tolerance());
      const Instruction& record = *qc->instructions.front();
      // Composites not labelled ccx have to list their controls in ascending order and then the
      // target: for k = 3, controls {3, 2, 0} and target 1 give {0, 2, 3, 1}. Other records are
      // checked by their unitary alone.
      if (record.gate_id == gate_id::kComposite && record.label != "ccx") {
        EXPECT_EQ(record.qubits, [&] { auto q = l.sorted; q.push_back(l.target); return q; }());
        EXPECT_EQ(record.num_controls, static_cast<uint64_t>(k));
      }
    }
  }
}

TEST_P(MultiControlledTest, FixedNetworksImplementTheirUnitary) {
  PrecisionScope precision(GetParam());
  const std::vector<std::vector<uint64_t>> orders = {{0, 1, 2, 3, 4}, {4, 2, 0, 3, 1}, {1, 3, 4, 2, 0}};
  for (const auto& q : orders) {
    SCOPED_TRACE(testing::Message() << q[0] << q[1] << q[2] << q[3] << q[4]);
    // Five qubits for the four-qubit gates as well: the one left over, q[4], has to stay
    // untouched, since MultiControlled acts as the identity on it.
    auto qc = std::make_shared<QuantumCircuit>(5, 0);
    ops::C3X(*qc, q[0], q[1], q[2], q[3]);
    EXPECT_LT(MaxDiff(Unitary(*qc, 5), MultiControlled(X(), {q[0], q[1], q[2]}, q[3], 5)), Tolerance());
    EXPECT_EQ(qc->instructions.front()->nested.size(), 31u);
    qc->clear();
    ops::C3SqrtX(*qc, q[0], q[1], q[2], q[3]);
    EXPECT_LT(MaxDiff(Unitary(*qc, 5), MultiControlled(SqrtX(), {q[0], q[1], q[2]}, q[3], 5)), Tolerance());
    EXPECT_EQ(qc->instructions.front()->nested.size(), 27u);
    qc->clear();
    ops::C4X(*qc, q[0], q[1], q[2], q[3], q[4]);
    EXPECT_LT(MaxDiff(Unitary(*qc, 5), MultiControlled(X(), {q[0], q[1], q[2], q[3]}, q[4], 5)), Tolerance());
    EXPECT_EQ(qc->instructions.front()->nested.size(), 95u);
    // The qubits stay in the order of the call, unlike the list-controlled gates, which sort their
    // controls.
    EXPECT_EQ(qc->instructions.front()->qubits, (std::vector<uint64_t>{q[0], q[1], q[2], q[3], q[4]}));
    qc->clear();
    // A relative-phase Toffoli: the permutation of c3x with phases of modulus 1.
    ops::RCCCX(*qc, q[0], q[1], q[2], q[3]);
    const M u = Unitary(*qc, 5);
    const M x = MultiControlled(X(), {q[0], q[1], q[2]}, q[3], 5);
    // Taking absolute values turns each entry of modulus 1 into 1 and drops its phase, so this
    // checks which state goes where and leaves the phases open. The cast makes the matrix complex
    // again for MaxDiff.
    EXPECT_LT(MaxDiff(u.cwiseAbs().cast<Cd>(), x), Tolerance());
    EXPECT_EQ(qc->instructions.front()->nested.size(), 18u);
  }
}

TEST_P(MultiControlledTest, RecordsHoldBothPrecisionsWhateverTheFlag) {
  PrecisionScope precision(GetParam());
  auto qc = std::make_shared<QuantumCircuit>(5, 0);
  ops::C4X(*qc, 0, 1, 2, 3, 4);
  ops::MCU3(*qc, 0.1, 0.2, 0.3, {0, 1, 2}, 3);
  for (const auto& composite : qc->instructions) {
    for (const auto& r : composite->nested) {
      if (r->gate_id == gate_id::kComposite) continue;
      // Without this, two empty matrices would pass the size comparison.
      ASSERT_GT(r->matrix_double.size(), 0);
      EXPECT_EQ(r->matrix_double.size(), r->matrix_float.size());
      // isApprox compares relative to the matrix norm, and 1e-6 leaves room for rounding to float,
      // about 6e-8 relative per entry.
      EXPECT_TRUE(AsEigen(r->matrix_double).cast<std::complex<float>>().isApprox(AsEigen(r->matrix_float), 1e-6f));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrecisions, MultiControlledTest, ::testing::Values(1, 0));

TEST(MultiControlled, TwoControlPhaseNetworkIsTheGrayCodeSequence) {
  PrecisionScope precision(1);
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  ops::MCP(*qc, 0.5, {1, 0}, 2);
  const Instruction& composite = *qc->instructions.front();
  EXPECT_EQ(composite.label, "mcphase");
  EXPECT_EQ(composite.params, std::vector<double>{0.5});
  std::vector<int32_t> ids;
  std::vector<std::vector<uint64_t>> qubits;
  std::vector<std::vector<double>> params;
  for (const auto& r : composite.nested) {
    ids.push_back(r->gate_id);
    qubits.push_back(r->qubits);
    params.push_back(r->params);
    EXPECT_EQ(r->label, "");
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{gate_id::kCP, gate_id::kCX, gate_id::kCP, gate_id::kCX, gate_id::kCP}));
  EXPECT_EQ(qubits, (std::vector<std::vector<uint64_t>>{{1, 2}, {1, 0}, {0, 2}, {1, 0}, {0, 2}}));
  // With a on qubit 0 and b on qubit 1, the phase steps add 0.25 b, -0.25 (a xor b) and 0.25 a
  // when the target is 1. Both set: 0.25 - 0 + 0.25 = 0.5, the full angle; only a set: -0.25 +
  // 0.25 = 0. The second CX restores qubit 0 before the last step needs it.
  EXPECT_EQ(params, (std::vector<std::vector<double>>{{0.25}, {}, {-0.25}, {}, {0.25}}));
}

TEST(MultiControlled, SymbolicPhaseStepsCarryCountAndSign) {
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  Parameter t("t");
  auto gate = ops::MCP(*qc, t, {0, 1}, 2);
  EXPECT_TRUE(gate->is_parameterized);
  std::vector<std::vector<std::string>> names;
  for (const auto& r : qc->instructions.front()->nested) {
    if (r->gate_id == gate_id::kMCPStepSym) names.push_back(r->param_names);
  }
  // The third string follows the signs of the numeric network, 0.25, -0.25, 0.25. The filter above
  // has left out the records between the phase steps.
  EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"t", "2", "1"}, {"t", "2", "-1"}, {"t", "2", "1"}}));
}

TEST(MultiControlled, ChecksComeFirstAndLeaveTheCircuitUnchanged) {
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  // All calls share one circuit, which is checked after each: a gate that appended before throwing
  // would fail here and in the later calls. Messages are compared whole, not by a fragment.
  auto expect_error = [&](const std::function<void()>& call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no error, expected " << message;
    } catch (const RunTimeError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_TRUE(qc->instructions.empty());
  };
  expect_error([&] { ops::MCP(*qc, 0.5, {}, 1); }, "Invalid qubit passed to the gate instruction.");
  expect_error([&] { ops::MCP(*qc, 0.5, {1}, 1); }, "Invalid qubit passed to the gate instruction.");
  // An empty control list gives another message for a symbolic angle than for the numeric one
  // above.
  expect_error([&] { ops::MCP(*qc, Parameter("p"), {}, 1); }, "The control qubits list is empty.");
  expect_error([&] { ops::MCY(*qc, {0, 1}, 5); }, "Invalid Parameter passed to the gate instruction.");
  expect_error([&] { ops::MCY(*qc, {-1, 1}, 0); }, "Invalid Qubit Vector Parameter passed to the gate instruction.");
  expect_error([&] { ops::MCX(*qc, {0, 3}, 1); }, "Invalid Qubit Vector Parameter passed to the gate instruction.");
  // The list repeats qubit 1 as well as containing the target; the target message is the one
  // reported.
  expect_error([&] { ops::MCRY(*qc, 0.1, {1, 1}, 1); }, "The target qubit is found in the control qubits list.");
  expect_error([&] { ops::C3X(*qc, 0, 1, 1, 9); }, "Invalid qubit passed to the gate instruction.");
  expect_error([&] { ops::RCCCX(*qc, 0, 1, 2, 3); }, "Invalid Parameter passed to the gate instruction.");
  expect_error([&] { ops::GMS(*qc, 0.1, {0, 0}); }, "The qubit list is not unique.");
}

TEST(MultiControlled, RepeatedControlsAreRefusedAndLabelsStayOnTheComposite) {
  auto qc = std::make_shared<QuantumCircuit>(4, 0);
  auto gate = ops::MCY(*qc, {3, 1}, 0);
  const Instruction& composite = *qc->instructions.back();
  EXPECT_EQ(composite.qubits, (std::vector<uint64_t>{1, 3, 0}));
  EXPECT_EQ(composite.label, "mcy");
  EXPECT_EQ(gate->num_qubits, 3);
  EXPECT_EQ(gate->label, "");
  const std::size_t before = qc->instructions.size();
  EXPECT_THROW(ops::MCY(*qc, {3, 1, 3}, 0), RunTimeError);
  EXPECT_THROW(ops::MCX(*qc, {2, 2}, 0, "L"), RunTimeError);
  EXPECT_EQ(qc->instructions.size(), before);
  // A label given by the caller goes on the composite and on each nested record. Without one the
  // composite gets its default name and, as the phase network test shows for mcphase, the nested
  // labels stay empty.
  ops::C3X(*qc, 2, 0, 1, 3, "T3");
  EXPECT_EQ(qc->instructions.back()->label, "T3");
  for (const auto& r : qc->instructions.back()->nested) EXPECT_EQ(r->label, "T3");
}

TEST(MultiControlled, GmsCouplesEveryPairInListOrder) {
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  auto gate = ops::GMS(*qc, 0.3, {2, 0, 1});
  std::vector<std::vector<uint64_t>> pairs;
  for (const auto& r : qc->instructions.front()->nested) pairs.push_back(r->qubits);
  // Each qubit is paired with those after it in the list, and the pair keeps the list's order, so
  // 2 comes before 0 and 1. For n qubits that makes n(n-1)/2 records, here 3.
  EXPECT_EQ(pairs, (std::vector<std::vector<uint64_t>>{{2, 0}, {2, 1}, {0, 1}}));
  EXPECT_EQ(gate->num_qubits, 3);
}

TEST(MultiControlled, UnsupportedStepCodeAppendsNothing) {
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  InstructionList list;
  // An unsupported code is reported by the return value, not by an exception, and the caller's
  // list has to be left as it was.
  EXPECT_EQ(ops::SynthesizeMultiControlled(*qc, {0, 1}, 2, 24, {}, list, 1.0, ""), ops::kUnsupportedStepCode);
  EXPECT_TRUE(list.empty());
}

}  // namespace
