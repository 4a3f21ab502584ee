// Every constant and computed gate matrix against its textbook formula, in
// both precisions, read from the records the gate methods append.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "circuit/gate.h"
#include "circuit/gate_ids.h"
#include "circuit/parameters.h"
#include "circuit/gate_names.h"
#include "circuit/quantum_circuit.h"
#include "gates/gate_methods.h"
#include "precision_scope.h"
#include "gates/gate_matrices.h"
#include "textbook_gates.h"

namespace {

using namespace gate_id;

using namespace textbook;

std::shared_ptr<QuantumCircuit> NewCircuit(uint64_t qubits, uint64_t clbits = 0) {
  return std::make_shared<QuantumCircuit>(qubits, clbits);
}

// A shape mismatch returns a huge value instead of reaching the subtraction, which needs equal
// shapes. A record with an empty matrix therefore fails the EXPECT_LT checks like any wrong
// matrix.
double MaxDiff(const M& a, const M& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return 1e300;
  return (a - b).cwiseAbs().maxCoeff();
}

// One gate call on a fresh two-qubit circuit and the matrix it should record.
struct MatrixCase {
  // Besides labelling failures, the name picks out the gates with their own kernel in
  // TwoQubitMatrixKinds, so renaming "cx", "cnot", "cz" or "swap" changes what that test expects.
  std::string name;
  // Must append exactly one record, which RecordsMatchTextbookMatrices asserts.
  std::function<void(QuantumCircuit&)> call;
  M expected;
  int32_t gate_id;
};

// Four different values, so that parameters passed in the wrong order give a different matrix.
const double kTheta = 0.7391, kPhi = -1.234, kLambda = 2.2, kGamma = 0.417;

// Aliases have rows of their own that expect the id of the gate they stand for: id gives kI, u3
// gives kU, r1 gives kU1 and cnot gives kCX. The zero vector of rv has no direction to rotate
// about and must give the identity. In cu the phase e^{i gamma} sits inside the controlled block,
// where it is a relative phase and so shows up in the matrix. cu1 is absent because its stored
// matrix is not the textbook one.
std::vector<MatrixCase> Cases() {
  return {
      {"h", [](QuantumCircuit& qc) { gates::h(qc, 0); }, H(), kH},
      {"x", [](QuantumCircuit& qc) { gates::x(qc, 0); }, PauliX(), kX},
      {"i", [](QuantumCircuit& qc) { gates::i(qc, 0); }, Id2(), kI},
      {"id", [](QuantumCircuit& qc) { gates::id(qc, 0); }, Id2(), kI},
      {"t", [](QuantumCircuit& qc) { gates::t(qc, 0); }, T(), kT},
      {"s", [](QuantumCircuit& qc) { gates::s(qc, 0); }, S(), kS},
      {"tdg", [](QuantumCircuit& qc) { gates::tdg(qc, 0); }, T().adjoint(), kTdg},
      {"sdg", [](QuantumCircuit& qc) { gates::sdg(qc, 0); }, S().adjoint(), kSdg},
      {"sx", [](QuantumCircuit& qc) { gates::sx(qc, 0); }, SX(), kSX},
      {"sxdg", [](QuantumCircuit& qc) { gates::sxdg(qc, 0); }, SX().adjoint(), kSXdg},
      {"y", [](QuantumCircuit& qc) { gates::y(qc, 0); }, PauliY(), kY},
      {"z", [](QuantumCircuit& qc) { gates::z(qc, 0); }, PauliZ(), kZ},
      {"p", [](QuantumCircuit& qc) { gates::p(qc, kTheta, 0); }, Phase(kTheta), kP},
      {"r", [](QuantumCircuit& qc) { gates::r(qc, kTheta, kPhi, 0); }, R(kTheta, kPhi), kR},
      {"rv", [](QuantumCircuit& qc) { gates::rv(qc, 0.3, -0.4, 1.2, 0); }, RV(0.3, -0.4, 1.2), kRV},
      {"rv zero vector", [](QuantumCircuit& qc) { gates::rv(qc, 0, 0, 0, 0); }, Id2(), kRV},
      {"rx", [](QuantumCircuit& qc) { gates::rx(qc, kTheta, 0); }, RX(kTheta), kRX},
      {"ry", [](QuantumCircuit& qc) { gates::ry(qc, kTheta, 0); }, RY(kTheta), kRY},
      {"rz", [](QuantumCircuit& qc) { gates::rz(qc, kPhi, 0); }, RZ(kPhi), kRZ},
      {"u", [](QuantumCircuit& qc) { gates::u(qc, kTheta, kPhi, kLambda, 0); }, U(kTheta, kPhi, kLambda), kU},
      {"u3", [](QuantumCircuit& qc) { gates::u3(qc, kTheta, kPhi, kLambda, 0); }, U(kTheta, kPhi, kLambda), kU},
      {"u0", [](QuantumCircuit& qc) { gates::u0(qc, 5.0, 0); }, Id2(), kU0},
      {"u1", [](QuantumCircuit& qc) { gates::u1(qc, kLambda, 0); }, Phase(kLambda), kU1},
      {"r1", [](QuantumCircuit& qc) { gates::r1(qc, kLambda, 0); }, Phase(kLambda), kU1},
      {"u2", [](QuantumCircuit& qc) { gates::u2(qc, kPhi, kLambda, 0); }, U2(kPhi, kLambda), kU2},
      {"cx", [](QuantumCircuit& qc) { gates::cx(qc, 0, 1); }, Controlled(PauliX()), kCX},
      {"cnot", [](QuantumCircuit& qc) { gates::cnot(qc, 0, 1); }, Controlled(PauliX()), kCX},
      {"cy", [](QuantumCircuit& qc) { gates::cy(qc, 0, 1); }, Controlled(PauliY()), kCY},
      {"cz", [](QuantumCircuit& qc) { gates::cz(qc, 0, 1); }, Controlled(PauliZ()), kCZ},
      {"ch", [](QuantumCircuit& qc) { gates::ch(qc, 0, 1); }, Controlled(H()), kCH},
      {"cs", [](QuantumCircuit& qc) { gates::cs(qc, 0, 1); }, Controlled(S()), kCS},
      {"csdg", [](QuantumCircuit& qc) { gates::csdg(qc, 0, 1); }, Controlled(S().adjoint()), kCSdg},
      {"csx", [](QuantumCircuit& qc) { gates::csx(qc, 0, 1); }, Controlled(SX()), kCSX},
      {"ct", [](QuantumCircuit& qc) { gates::ct(qc, 0, 1); }, Controlled(T()), kCT},
      {"cp", [](QuantumCircuit& qc) { gates::cp(qc, kTheta, 0, 1); }, Controlled(Phase(kTheta)), kCP},
      {"crx", [](QuantumCircuit& qc) { gates::crx(qc, kTheta, 0, 1); }, Controlled(RX(kTheta)), kCRX},
      {"cry", [](QuantumCircuit& qc) { gates::cry(qc, kTheta, 0, 1); }, Controlled(RY(kTheta)), kCRY},
      {"crz", [](QuantumCircuit& qc) { gates::crz(qc, kTheta, 0, 1); }, Controlled(RZ(kTheta)), kCRZ},
      {"cu", [](QuantumCircuit& qc) { gates::cu(qc, kTheta, kPhi, kLambda, kGamma, 0, 1); },
       Controlled(std::exp(I1 * kGamma) * U(kTheta, kPhi, kLambda)), kCU},
      {"cu3", [](QuantumCircuit& qc) { gates::cu3(qc, kTheta, kPhi, kLambda, 0, 1); }, Controlled(U(kTheta, kPhi, kLambda)),
       47},
      {"dcx", [](QuantumCircuit& qc) { gates::dcx(qc, 0, 1); }, DCX(), kDCX},
      {"ecr", [](QuantumCircuit& qc) { gates::ecr(qc, 0, 1); }, ECR(), kECR},
      {"iswap", [](QuantumCircuit& qc) { gates::iswap(qc, 0, 1); }, ISwap(), kISWAP},
      {"swap", [](QuantumCircuit& qc) { gates::swap(qc, 0, 1); }, Swap(), kSWAP},
      {"rxx", [](QuantumCircuit& qc) { gates::rxx(qc, kTheta, 0, 1); }, TwoQubitRotation(PauliX(), PauliX(), kTheta), kRXX},
      {"ryy", [](QuantumCircuit& qc) { gates::ryy(qc, kTheta, 0, 1); }, TwoQubitRotation(PauliY(), PauliY(), kTheta), kRYY},
      {"rzx", [](QuantumCircuit& qc) { gates::rzx(qc, kTheta, 0, 1); }, TwoQubitRotation(PauliZ(), PauliX(), kTheta), kRZX},
      {"rzz", [](QuantumCircuit& qc) { gates::rzz(qc, kTheta, 0, 1); }, TwoQubitRotation(PauliZ(), PauliZ(), kTheta), kRZZ},
  };
}

TEST(TwoQubitMatrixKinds, TwoQubitMethodsWithoutAKernelOfTheirOwnRunByTheirMatrix) {
  // cx (cnot), cz and swap (and cu1, which records its bare angle) have engine
  // kernels of their own; every other two-qubit method's record must be
  // applied through its matrix, or a run would refuse it.
  for (const MatrixCase& c : Cases()) {
    auto qc = NewCircuit(2);
    c.call(*qc);
    const Instruction& record = *qc->instructions.back();
    // The record decides which cases count, not the table, so one-qubit rows drop out by
    // themselves.
    if (record.qubits.size() != 2) continue;
    // A two-qubit row added to Cases() is expected to run by its matrix unless its name is listed
    // here.
    const bool own_kernel = c.name == "cx" || c.name == "cnot" || c.name == "cz" || c.name == "swap";
    EXPECT_EQ(IsTwoQubitMatrixGateId(record.gate_id), !own_kernel) << c.name;
  }
  auto qc = NewCircuit(2);
  gates::cu1(*qc, 0.5, 0, 1);
  EXPECT_FALSE(IsTwoQubitMatrixGateId(qc->instructions.back()->gate_id));
}

// The parameter is the precision flag, 1 for double and 0 for single, which each test hands to a
// PrecisionScope before it appends gates.
class GateMatrixTest : public ::testing::TestWithParam<unsigned char> {};

TEST_P(GateMatrixTest, RecordsMatchTextbookMatrices) {
  const unsigned char flag = GetParam();
  PrecisionScope precision(flag);
  // Whatever the process-wide precision, each of the record's matrices is
  // computed from the parameters in its own precision: the double one is
  // never a widened single-precision one.
  for (const MatrixCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto qc = NewCircuit(2);
    c.call(*qc);
    // A wrong record count ends the whole test, so the cases after it are not compared in that
    // run.
    ASSERT_EQ(qc->instructions.size(), 1u);
    const Instruction& record = *qc->instructions.back();
    EXPECT_EQ(record.gate_id, c.gate_id);
    // The bound is the same under both flags. A widened float would miss it by far: 0.70710677f
    // differs from 0.7071067811865476 by about 1.2e-8.
    EXPECT_LT(MaxDiff(AsEigen(record.matrix_double), c.expected), 1e-15);
    // The float matrix is widened only for the comparison. Floats just below 1 are about 6e-8
    // apart, so 2e-7 allows a few units of rounding.
    EXPECT_LT(MaxDiff(AsEigen(record.matrix_float).cast<Cd>(), c.expected), 2e-7);
  }
}

TEST_P(GateMatrixTest, Cu1KeepsTheAngleItselfInTheLastEntry) {
  PrecisionScope precision(GetParam());
  auto qc = NewCircuit(2);
  gates::cu1(*qc, kTheta, 0, 1);
  // cr1 is the same gate under another name, so both records go through the same checks below.
  gates::cr1(*qc, kTheta, 0, 1);
  for (const auto& record : qc->instructions) {
    EXPECT_EQ(record->gate_id, kCU1);
    // A copy, so overwriting its last entry further down leaves the record alone.
    M stored = AsEigen(record->matrix_double);
    // The cosine of 0.7391 is about 0.739075, close to the angle itself. The tight bound here and
    // the zero imaginary part below are what tell a stored angle from a stored phase e^{i 0.7391}.
    EXPECT_NEAR(stored(3, 3).real(), kTheta, 1e-7);
    EXPECT_EQ(stored(3, 3).imag(), 0.0);
    // What the engine applies: e^{i Re M(3,3)} on the last basis state.
    stored(3, 3) = std::exp(I1 * stored(3, 3).real());
    // The other entries must already be those of the controlled phase gate, as only (3, 3) was
    // replaced.
    EXPECT_LT(MaxDiff(stored, Controlled(Phase(kTheta))), 2e-7);
  }
}

// A symbolic record stores the entries that are fixed in advance and zeros elsewhere. The order of
// the calls must match the order of expected and ids, which are compared position by position.
TEST_P(GateMatrixTest, SymbolicRecordsHoldTheirTemplates) {
  PrecisionScope precision(GetParam());
  Parameter a("a"), b("b"), c("c"), d("d");
  auto qc = NewCircuit(2);
  gates::p(*qc, a, 0);
  gates::rx(*qc, a, 0);
  gates::u0(*qc, a, 0);
  gates::cp(*qc, a, 0, 1);
  gates::crx(*qc, a, 0, 1);
  gates::cu(*qc, a, b, c, d, 0, 1);
  gates::rxx(*qc, a, 0, 1);
  gates::cu1(*qc, a, 0, 1);
  std::vector<M> expected;
  M p_template = M::Zero(2, 2);
  // A phase gate is diag(1, e^{ia}); the entry that depends on the angle stays 0.
  p_template(0, 0) = 1;
  M controlled_template = M::Zero(4, 4);
  // The control is qubit 0, the lowest bit of the index, so states 0 and 2 have it clear and keep
  // their 1. The block on states 1 and 3 depends on the parameters and stays 0.
  controlled_template(0, 0) = controlled_template(2, 2) = 1;
  M cp_template = M::Identity(4, 4);
  // In cp just the last diagonal entry depends on the angle; the other three are fixed at 1.
  cp_template(3, 3) = 0;
  // rx and rxx have no entry fixed in advance, while u0 is the identity for any parameter. cu1
  // also starts from all zeros, unlike cp, whose template keeps three ones.
  expected = {p_template,  M::Zero(2, 2),       Id2(),          cp_template,
              controlled_template, controlled_template, M::Zero(4, 4), M::Zero(4, 4)};
  const std::vector<int32_t> ids = {kPSym, kRXSym, kU0Sym, kCPSym, kCRXSym, kCUSym, kRXXSym, kCU1Sym};
  auto it = qc->instructions.begin();
  // The bound comes from expected, so the eight calls, eight matrices and eight ids have to stay
  // equal in number, or the iterator runs past the records.
  for (std::size_t k = 0; k < expected.size(); ++k, ++it) {
    SCOPED_TRACE(k);
    EXPECT_EQ((*it)->gate_id, ids[k]);
    // Exactly zero: templates hold plain zeros and ones, so there is no rounding to allow for.
    EXPECT_EQ(MaxDiff(AsEigen((*it)->matrix_double), expected[k]), 0.0);
    // With no number known yet the values are absent, and the record carries the parameter names
    // instead.
    EXPECT_TRUE((*it)->params.empty());
  }
  EXPECT_EQ(qc->instructions.back()->param_names, std::vector<std::string>{"a"});
  // Position 5, counted from 0, is the cu record. Its names must keep the argument order, since
  // that order alone tells the four angles apart.
  EXPECT_EQ((*std::next(qc->instructions.begin(), 5))->param_names, (std::vector<std::string>{"a", "b", "c", "d"}));
}

INSTANTIATE_TEST_SUITE_P(BothPrecisions, GateMatrixTest, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param == 1 ? "Double" : "Single"; });

TEST(ConstantGateMatrices, FloatConstantsAreTheDoubleOnesRounded) {
// A macro because the name is pasted into the identifier of a variable template and also printed
// on failure. The comparison is exact: each float entry must be the double entry rounded to float.
#define CHECK_ROUNDED(Name) \
  EXPECT_TRUE(AsEigen(GateMatrix##Name<float>) == AsEigen(GateMatrix##Name<double>).cast<std::complex<float>>()) << #Name;
  // S is left out because it does not follow this rule: its real part is 6.1e-17 in double but
  // -4.4e-8 in float, as the next test pins down.
  CHECK_ROUNDED(I) CHECK_ROUNDED(X) CHECK_ROUNDED(Y) CHECK_ROUNDED(Z) CHECK_ROUNDED(H) CHECK_ROUNDED(Sdg)
  CHECK_ROUNDED(T) CHECK_ROUNDED(Tdg) CHECK_ROUNDED(SX) CHECK_ROUNDED(SXdg) CHECK_ROUNDED(CX) CHECK_ROUNDED(CY)
  CHECK_ROUNDED(CZ) CHECK_ROUNDED(CH) CHECK_ROUNDED(CS) CHECK_ROUNDED(CSdg) CHECK_ROUNDED(CT) CHECK_ROUNDED(CSX)
  CHECK_ROUNDED(SWAP) CHECK_ROUNDED(DCX) CHECK_ROUNDED(ISWAP) CHECK_ROUNDED(ECRBase) CHECK_ROUNDED(P0)
  CHECK_ROUNDED(P1) CHECK_ROUNDED(One) CHECK_ROUNDED(Zero) CHECK_ROUNDED(CPTemplate) CHECK_ROUNDED(CRXTemplate)
  CHECK_ROUNDED(CRYTemplate) CHECK_ROUNDED(CRZTemplate) CHECK_ROUNDED(CUTemplate)
#undef CHECK_ROUNDED
}

TEST(ConstantGateMatrices, DocumentedExactEntries) {
  // S carries the cosine of pi/2 as computed in each precision.
  EXPECT_EQ(GateMatrixS<double>(1, 1), Cd(6.123233995736766e-17, 1.0));
  // The float nearest to pi/2 lies slightly above it and the double slightly below, hence the
  // different sign and size of the two cosines.
  EXPECT_EQ(GateMatrixS<float>(1, 1), std::complex<float>(-4.371139e-08f, 1.0f));
  // Sdg has an exact zero where S has a tiny cosine, so it is not the adjoint of S to the last
  // bit. CS and CSdg below hold exact zeros too.
  EXPECT_EQ(GateMatrixSdg<double>(1, 1), Cd(0.0, -1.0));
  EXPECT_EQ(GateMatrixCS<double>(3, 3), Cd(0.0, 1.0));
  EXPECT_EQ(GateMatrixCSdg<float>(3, 3), std::complex<float>(0.0f, -1.0f));
  // The two parts differ in the last digit, so this exact check also fixes which is the real one.
  EXPECT_EQ(GateMatrixT<double>(1, 1), Cd(0.7071067811865476, 0.7071067811865475));
  EXPECT_EQ(GateMatrixTdg<double>(1, 1), std::conj(GateMatrixT<double>(1, 1)));
  EXPECT_EQ(GateMatrixT<float>(1, 1), std::complex<float>(0.70710677f, 0.70710677f));
  EXPECT_EQ(GateMatrixH<double>(0, 0).real(), 0.7071067811865476);
  EXPECT_EQ(GateMatrixH<float>(1, 1).real(), -0.70710677f);
  // Projectors and site constants.
  EXPECT_LT(MaxDiff(AsEigen(GateMatrixP0<double>), Proj0()), 1e-300);
  // With a bound of 1e-300 this is in effect an exact comparison that also checks the shape.
  EXPECT_LT(MaxDiff(AsEigen(GateMatrixP1<double>), Proj1()), 1e-300);
  EXPECT_EQ(GateMatrixOne<double>.rows(), 1);
  EXPECT_EQ(GateMatrixOne<double>(0, 0), Cd(1, 0));
  EXPECT_EQ(GateMatrixZero<float>(0, 0), std::complex<float>(0, 0));
  // T times Tdg is the identity, T squared is S.
  EXPECT_LT(MaxDiff(AsEigen(GateMatrixT<double>) * AsEigen(GateMatrixTdg<double>), Id2()), 1e-16);
  EXPECT_LT(MaxDiff(AsEigen(GateMatrixT<double>) * AsEigen(GateMatrixT<double>), AsEigen(GateMatrixS<double>)), 1e-15);
  // In float, 0.70710677 squared and doubled falls just short of 1, by less than the 1e-7 allowed.
  EXPECT_LT(MaxDiff((AsEigen(GateMatrixT<float>) * AsEigen(GateMatrixT<float>)).cast<Cd>(), AsEigen(GateMatrixS<double>)), 1e-7);
  // ECR's base is not normalised: ecr scales it.
  EXPECT_LT(MaxDiff(AsEigen(GateMatrixECRBase<double>) / std::sqrt(2.0), ECR()), 1e-15);
}

TEST(ComputedGateMatrices, DocumentedValues) {
  PrecisionScope precision(1);
  auto qc = NewCircuit(2);
  // The double pi is not exactly pi, and the leftovers are expected in the result: cos(pi/2) gives
  // 6.1e-17 and sin(pi) gives 1.2e-16. Replacing them by clean zeros would fail the exact checks
  // below.
  gates::u(*qc, textbook::kPi, 0, textbook::kPi, 0);
  const M u = AsEigen(qc->instructions.back()->matrix_double);
  EXPECT_EQ(u(0, 0), Cd(6.123233995736766e-17, 0));
  EXPECT_EQ(u(1, 0), Cd(1, 0));
  // This entry is -e^{i lambda} sin(theta/2). With lambda = pi the minus sign turns -1 + 1.2e-16i
  // into 1 - 1.2e-16i.
  EXPECT_EQ(u(0, 1), Cd(1, -1.2246467991473532e-16));
  gates::u2(*qc, 0, textbook::kPi, 0);
  EXPECT_EQ(qc->instructions.back()->matrix_double(0, 0), Cd(0.7071067811865476, 0));
  gates::cp(*qc, textbook::kPi, 0, 1);
  EXPECT_EQ(qc->instructions.back()->matrix_double(3, 3), Cd(-1, 1.2246467991473532e-16));
  // rv about z and r with phi = 0 equal rz and rx to the last bit.
  gates::rv(*qc, 0, 0, 2, 0);
  // The length of the rv vector is its angle and its direction the axis, so (0, 0, 2) is a turn by
  // 2 about z.
  gates::rz(*qc, 2, 0);
  // The two records compared are the last two appended, so no other gate may be put between the
  // pair and this check. The same holds for the two pairs below.
  EXPECT_EQ((*std::prev(qc->instructions.end(), 2))->matrix_double, qc->instructions.back()->matrix_double);
  gates::r(*qc, 0.9, 0, 0);
  gates::rx(*qc, 0.9, 0);
  EXPECT_EQ((*std::prev(qc->instructions.end(), 2))->matrix_double, qc->instructions.back()->matrix_double);
  // rzz is symmetric in its qubits.
  gates::rzz(*qc, 0.3, 0, 1);
  gates::rzz(*qc, 0.3, 1, 0);
  EXPECT_EQ((*std::prev(qc->instructions.end(), 2))->matrix_double, qc->instructions.back()->matrix_double);
}

TEST(ComputedGateMatrices, SinglePrecisionNarrowsTheAngleButKeepsItInTheParameters) {
  PrecisionScope precision(0);
  auto qc = NewCircuit(1);
  gates::p(*qc, 0.1, 0);
  const Instruction& record = *qc->instructions.back();
  const float t = 0.1f;
  // The angle is narrowed first and its cosine and sine are then taken in float. The match is
  // exact, so computing in double and rounding afterwards could fail here.
  EXPECT_EQ(record.matrix_float(1, 1), std::complex<float>(std::cos(t), std::sin(t)));
  // The parameter must still be the double 0.1. The narrowed angle widened again would be about
  // 0.1000000015.
  EXPECT_EQ(record.params, std::vector<double>{0.1});
  gates::u2(*qc, 0, textbook::kPi, 0);
  EXPECT_EQ(qc->instructions.back()->matrix_float(0, 0), std::complex<float>(0.70710677f, 0));
  gates::p(*qc, 0, 0);
  // A zero angle must give exactly 1, with no rounding left over.
  EXPECT_EQ(qc->instructions.back()->matrix_float(1, 1), std::complex<float>(1, 0));
}

}  // namespace
