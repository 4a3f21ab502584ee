// The three-qubit composites multiplied out into dense unitaries and compared
// with the textbook gates, and the structure of their records.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "circuit/errors.h"
#include "circuit/gate.h"
#include "circuit/gate_ids.h"
#include "circuit/quantum_circuit.h"
#include "gates/gate_methods.h"
#include "precision_scope.h"
#include "textbook_gates.h"

namespace {

using namespace gate_id;

using namespace textbook;

// Dense three-qubit permutation/phase gates written from their definitions:
// qubit q is bit q of the basis index.
M Toffoli(int c1, int c2, int t) {
  // Starting from zeros, each column k gets one 1, in the row of the state k is sent to. For
  // Toffoli(0, 1, 2), k = 3 has both control bits set and goes to row 7, k = 7 goes to row 3, and
  // the other columns keep their diagonal entry.
  M m = M::Zero(8, 8);
  for (int k = 0; k < 8; ++k) {
    const bool fire = ((k >> c1) & 1) && ((k >> c2) & 1);
    m(fire ? (k ^ (1 << t)) : k, k) = 1;
  }
  return m;
}

// With three distinct qubits the condition holds at k = 7 alone, so the matrix is the same for any
// order of the arguments.
M DoublyControlledZ(int c1, int c2, int t) {
  M m = M::Identity(8, 8);
  for (int k = 0; k < 8; ++k) {
    if (((k >> c1) & 1) && ((k >> c2) & 1) && ((k >> t) & 1)) m(k, k) = -1;
  }
  return m;
}

M Fredkin(int c, int a, int b) {
  M m = M::Zero(8, 8);
  for (int k = 0; k < 8; ++k) {
    int out = k;
    // Exchanging two bits that differ is the same as flipping both, and equal bits need no change.
    // For Fredkin(0, 1, 2), k = 3 becomes 3 ^ 2 ^ 4 = 5, and k = 5 becomes 3.
    if (((k >> c) & 1) && (((k >> a) & 1) != ((k >> b) & 1))) out = k ^ (1 << a) ^ (1 << b);
    m(out, k) = 1;
  }
  return m;
}

// Largest entrywise distance, so a global phase counts as a difference. Both arguments must have
// the same shape.
double MaxDiff(const M& a, const M& b) { return (a - b).cwiseAbs().maxCoeff(); }

// Reads one level of nesting, in the order in which the records are stored.
std::vector<int32_t> NestedIds(const Instruction& composite) {
  std::vector<int32_t> ids;
  for (const auto& r : composite.nested) ids.push_back(r->gate_id);
  return ids;
}

class CompositeTest : public ::testing::TestWithParam<unsigned char> {
 protected:
  // The parameter is the flag handed to PrecisionScope: 1 runs as Double, 0 as Single. The looser
  // bound leaves room for rounding in products of float entries.
  double Tolerance() const { return GetParam() == 1 ? 1e-14 : 5e-6; }
};

TEST_P(CompositeTest, ToffoliCczAndFredkinMultiplyOutToTheTextbookGates) {
  PrecisionScope precision(GetParam());
  // Several qubit orders, so that a swapped control/target would show.
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
  for (const auto& q : orders) {
    SCOPED_TRACE(testing::Message() << q[0] << q[1] << q[2]);
    auto qc = std::make_shared<QuantumCircuit>(3, 0);
    gates::ccx(*qc, q[0], q[1], q[2]);
    EXPECT_LT(MaxDiff(Multiply(qc->instructions, 3), Toffoli(q[0], q[1], q[2])), Tolerance());
    // The circuit is reused, so it has to be emptied here. Otherwise the next product would
    // include this ccx as well, and two equal Toffolis multiply to the identity.
    qc->clear();
    gates::toffoli(*qc, q[0], q[1], q[2]);
    EXPECT_LT(MaxDiff(Multiply(qc->instructions, 3), Toffoli(q[0], q[1], q[2])), Tolerance());
    qc->clear();
    gates::ccz(*qc, q[0], q[1], q[2]);
    EXPECT_LT(MaxDiff(Multiply(qc->instructions, 3), DoublyControlledZ(q[0], q[1], q[2])), Tolerance());
    qc->clear();
    gates::cswap(*qc, q[0], q[1], q[2]);
    EXPECT_LT(MaxDiff(Multiply(qc->instructions, 3), Fredkin(q[0], q[1], q[2])), Tolerance());
    qc->clear();
    gates::fredkin(*qc, q[0], q[1], q[2]);
    EXPECT_LT(MaxDiff(Multiply(qc->instructions, 3), Fredkin(q[0], q[1], q[2])), Tolerance());
  }
}

TEST_P(CompositeTest, RccxIsToffoliUpToItsRelativePhase) {
  PrecisionScope precision(GetParam());
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  gates::rccx(*qc, 0, 1, 2);
  const M rccx = Multiply(qc->instructions, 3);
  // The documented relative phase: -1 on c1=1, c2=0, t=1 (index 5); with both
  // controls set, |t=0> -> i|t=1> and |t=1> -> -i|t=0>.
  M expected = M::Identity(8, 8);
  expected(5, 5) = -1;
  // The diagonal ones left by Identity must go before the two off-diagonal entries are set, or
  // columns 3 and 7 would hold two entries each.
  expected(3, 3) = expected(7, 7) = 0;
  // The column is the input and the row the output: index 3 (c1 = c2 = 1, t = 0) goes to index 7
  // with factor i.
  expected(7, 3) = I1;
  expected(3, 7) = -I1;
  EXPECT_LT(MaxDiff(rccx, expected), Tolerance());
  // rccx * toffoli^-1 is diagonal with unit-modulus entries: only phases differ.
  const M phases = rccx * Toffoli(0, 1, 2).adjoint();
  // Following one column: the adjoint Toffoli takes 7 to 3 and rccx takes 3 to i times 7, so
  // phases(7, 7) is i.
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      if (r == c) {
        EXPECT_NEAR(std::abs(phases(r, c)), 1.0, Tolerance());
      } else {
        EXPECT_LT(std::abs(phases(r, c)), Tolerance());
      }
    }
  }
}

TEST_P(CompositeTest, CompositeRecordsCarryTheirDecompositionInBothPrecisions) {
  const unsigned char flag = GetParam();
  PrecisionScope precision(flag);
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  auto gate = gates::ccx(*qc, 0, 1, 2);
  // Fatal on purpose, since back() below needs a record to exist.
  ASSERT_EQ(qc->instructions.size(), 1u);
  const Instruction& ccx = *qc->instructions.back();
  EXPECT_EQ(ccx.gate_id, kComposite);
  EXPECT_EQ(ccx.label, "ccx");
  EXPECT_EQ(ccx.qubits, (std::vector<uint64_t>{0, 1, 2}));
  // The composite has no matrix of its own; its effect lies in the nested records.
  EXPECT_EQ(ccx.matrix_double.size(), 0);
  EXPECT_EQ(NestedIds(ccx), (std::vector<int32_t>{kH, kCX, kTdg, kCX, kT, kCX, kTdg, kCX, kT, kT, kH, kCX, kT, kTdg, kCX}));
  for (const auto& r : ccx.nested) {
    EXPECT_EQ(r->label, "");
    EXPECT_EQ(r->matrix_double.size(), r->matrix_float.size());
    EXPECT_TRUE(AsEigen(r->matrix_double).cast<std::complex<float>>().isApprox(AsEigen(r->matrix_float), 1e-6f));
  }
  EXPECT_EQ(gate->label, "");
  EXPECT_EQ(gate->name, "");
  EXPECT_EQ(gate->num_qubits, 3);
  EXPECT_EQ(gate->instructions.size(), 1u);
  EXPECT_EQ(gate->circuit, qc);

  // ccz is the fifteen ccx entries between two Hadamards on the target. The two leading kH entries
  // cancel as matrices but are both kept as records.
  gates::ccz(*qc, 0, 1, 2);
  EXPECT_EQ(qc->instructions.back()->label, "ccz");
  EXPECT_EQ(NestedIds(*qc->instructions.back()),
            (std::vector<int32_t>{kH, kH, kCX, kTdg, kCX, kT, kCX, kTdg, kCX, kT, kT, kH, kCX, kT, kTdg, kCX, kH}));
  gates::cswap(*qc, 0, 1, 2);
  const Instruction& cswap = *qc->instructions.back();
  EXPECT_EQ(cswap.label, "cswap");
  // Seventeen is the fifteen of ccx plus one record at either end, both acting on qubits {2, 1}.
  EXPECT_EQ(cswap.nested.size(), 17u);
  EXPECT_EQ(cswap.nested.front()->qubits, (std::vector<uint64_t>{2, 1}));
  EXPECT_EQ(cswap.nested.back()->qubits, (std::vector<uint64_t>{2, 1}));

  auto r = gates::rccx(*qc, 0, 1, 2, "R1");
  const Instruction& rccx = *qc->instructions.back();
  EXPECT_EQ(rccx.label, "R1");
  EXPECT_EQ(NestedIds(rccx), (std::vector<int32_t>{kU2, kU1, kCX, kU1, kCX, kU1, kCX, kU1, kU2}));
  for (const auto& n : rccx.nested) EXPECT_EQ(n->label, "R1");
  EXPECT_EQ(r->name, "R1");
  // Without a label the record falls back to "Rccx", capitalised unlike "ccx", "ccz" and "cswap".
  gates::rccx(*qc, 0, 1, 2);
  EXPECT_EQ(qc->instructions.back()->label, "Rccx");
  EXPECT_EQ(qc->instructions.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(BothPrecisions, CompositeTest, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param == 1 ? "Double" : "Single"; });

TEST(CompositeGates, RepeatedOrOutsideQubitsChangeNothing) {
  auto qc = std::make_shared<QuantumCircuit>(3, 0);
  // In turn: equal controls, first control equal to the target, second control equal to the
  // target, and qubit 3 where the valid range is 0 to 2.
  const std::vector<std::vector<uint64_t>> bad = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 1, 3}};
  for (const auto& q : bad) {
    EXPECT_THROW(gates::ccx(*qc, q[0], q[1], q[2]), RunTimeError);
    EXPECT_THROW(gates::ccz(*qc, q[0], q[1], q[2]), RunTimeError);
    EXPECT_THROW(gates::cswap(*qc, q[0], q[1], q[2]), RunTimeError);
    EXPECT_THROW(gates::rccx(*qc, q[0], q[1], q[2]), RunTimeError);
  }
  // Neither a record nor a usage mark may remain after the sixteen refused calls.
  EXPECT_TRUE(qc->instructions.empty());
  EXPECT_EQ(qc->qubit_used, (std::vector<int64_t>{0, 0, 0}));
}

}  // namespace
