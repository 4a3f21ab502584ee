// The U family (u, u3, u0, u1, r1, u2) and unitary.
#include <cmath>
#include <complex>
#include <stdexcept>

#include "circuit/gate_ids.h"
#include "gates/gate_formulas.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace gates {

namespace {

using namespace gate_id;

// Joins the real part, the letter j and the imaginary part, in that order. No plus sign is put
// between them, so 0.5 with imaginary part 0.25 reads as the number 0.5, then j, then 0.25, not as
// a sum.
std::string ComplexText(std::complex<double> value) {
  return DoubleToString(value.real()) + "j" + DoubleToString(value.imag());
}

// A matrix that is not unitary (or holds NaN or infinity) would make every
// later amplitude meaningless, so it is refused before anything is appended.
void RequireUnitary(const std::complex<double> (&m)[2][2]) {
  // An absolute bound on each entry of the product. A Hadamard typed with 0.7071 is refused: its
  // column norm is 2 * 0.7071^2 = 0.99998082, about 1.9e-5 away from 1.
  constexpr double kTolerance = 1e-10;
  for (const auto& row : m) {
    for (const auto& v : row) {
      // This has to come before the product check: a comparison with NaN is false, so a NaN sum
      // would not count as exceeding the tolerance below.
      if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
        throw std::invalid_argument("Invalid parameter: the matrix is not unitary.");
      }
    }
  }
  // Entries of M^dagger M against the identity.
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      // Column i, conjugated, times column j. With i == j this is the column's squared length,
      // which must be 1; otherwise it is the overlap of the two columns, which must be 0. For a
      // square matrix that settles the rows as well.
      const std::complex<double> sum = std::conj(m[0][i]) * m[0][j] + std::conj(m[1][i]) * m[1][j];
      if (std::abs(sum - (i == j ? 1.0 : 0.0)) > kTolerance) {
        throw std::invalid_argument("Invalid parameter: the matrix is not unitary.");
      }
    }
  }
}

}  // namespace

// ---- append routines ----

void AppendU(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double theta, double phi,
                             double lambda) {
  // The matrix expression names T, which the macro supplies, so one formula serves each precision
  // it is built for. The angles are also stored as numbers, in the order theta, phi, lambda. The
  // record goes to target, which the entries below set to qc.instructions.
  qc.AppendInstruction(kU, HFL_GATE_MATRICES(UMatrix<T>(theta, phi, lambda)), qubit, {theta, phi, lambda}, target, label);
}

void AppendUParameterized(QuantumCircuit& qc, const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                                          uint64_t qubit, InstructionList& target, std::string label) {
  // The angles have no numbers yet, so the record carries a zero matrix, which is not a usable
  // gate, together with the parameter names. The names keep the order of AppendU's numbers, since
  // position is what tells one angle from another.
  qc.AppendParameterizedInstruction(kUSym, HFL_GATE_MATRICES(GateMatrix<T>::Zero(2, 2)), qubit,
                                 NamesOf({&theta, &phi, &lambda}), target, label);
}

// u0 is an idle gate: the angle is kept as a parameter and never enters the matrix.
void AppendU0(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double gamma) {
  qc.AppendInstruction(kU0, HFL_GATE_MATRICES(GateMatrixI<T>), qubit, {gamma}, target, label);
}

void AppendU0Parameterized(QuantumCircuit& qc, const Parameter& gamma, uint64_t qubit, InstructionList& target,
                                           std::string label) {
  // Unlike the other symbolic appends, this one stores the identity rather than zeros: the matrix
  // does not depend on gamma, so it is already final before gamma has a value.
  qc.AppendParameterizedInstruction(kU0Sym, HFL_GATE_MATRICES(GateMatrixI<T>), qubit, NamesOf({&gamma}), target, label);
}

void AppendU1(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double lambda) {
  // Recorded under its own id with one angle, not rewritten as a kU record with three, so readers
  // of the parameter list must go by the id to know its length.
  qc.AppendInstruction(kU1, HFL_GATE_MATRICES(U1Matrix<T>(lambda)), qubit, {lambda}, target, label);
}

void AppendU1Parameterized(QuantumCircuit& qc, const Parameter& lambda, uint64_t qubit, InstructionList& target,
                                           std::string label) {
  qc.AppendParameterizedInstruction(kU1Sym, HFL_GATE_MATRICES(GateMatrix<T>::Zero(2, 2)), qubit, NamesOf({&lambda}),
                                 target, label);
}

void AppendU2(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label, double phi,
                              double lambda) {
  // The list holds phi first and lambda second, with no theta, so index 0 means something
  // different here than in a kU record.
  qc.AppendInstruction(kU2, HFL_GATE_MATRICES(U2Matrix<T>(phi, lambda)), qubit, {phi, lambda}, target, label);
}

void AppendU2Parameterized(QuantumCircuit& qc, const Parameter& phi, const Parameter& lambda, uint64_t qubit,
                                           InstructionList& target, std::string label) {
  // Same order as the numeric form: phi, then lambda. Swapping the names here would exchange the
  // two angles once values are supplied.
  qc.AppendParameterizedInstruction(kU2Sym, HFL_GATE_MATRICES(GateMatrix<T>::Zero(2, 2)), qubit,
                                 NamesOf({&phi, &lambda}), target, label);
}

// ---- entries ----

// u and u3 append the same record; only the class of the gate object differs.
#define HFL_DEFINE_U_ENTRIES(method, GateClass)                                                              \
  HFL_DEFINE_ANGLE_ENTRY_FORMS(method, GateClass, (double theta, double phi, double lambda),                 \
                               (NumericFields({theta, phi, lambda})),                                        \
                               (AppendU(qc, q, qc.instructions, label, theta, phi, lambda)))                        \
  HFL_DEFINE_ANGLE_ENTRY_FORMS(method, GateClass,                                                            \
                               (const Parameter& theta, const Parameter& phi, const Parameter& lambda),      \
                               (SymbolicFields({&theta, &phi, &lambda})),                                    \
                               (AppendUParameterized(qc, theta, phi, lambda, q, qc.instructions, label)))
// Each line yields numeric and symbolic overloads. The append expressions use qc, q and label,
// names that come from the entry macro, and stay in parentheses so that their commas do not split
// the macro's arguments. Numeric angles 0.1, 0.2, 0.3 reach AppendU as theta, phi, lambda and are
// stored in that order; note that the symbolic routine takes its angles before the qubit, the
// numeric one after the label.
HFL_DEFINE_U_ENTRIES(u, UGate)
HFL_DEFINE_U_ENTRIES(u3, U3Gate)
#undef HFL_DEFINE_U_ENTRIES

HFL_DEFINE_ANGLE_ENTRY_FORMS(u0, U0Gate, (double angle), (NumericFields({angle})),
                             (AppendU0(qc, q, qc.instructions, label, angle)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(u0, U0Gate, (const Parameter& angle), (SymbolicFields({&angle})),
                             (AppendU0Parameterized(qc, angle, q, qc.instructions, label)))

HFL_DEFINE_ANGLE_ENTRY_FORMS(u1, U1Gate, (double angle), (NumericFields({angle})),
                             (AppendU1(qc, q, qc.instructions, label, angle)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(u1, U1Gate, (const Parameter& angle), (SymbolicFields({&angle})),
                             (AppendU1Parameterized(qc, angle, q, qc.instructions, label)))

HFL_DEFINE_ANGLE_ENTRY_FORMS(u2, U2Gate, (double phi, double lambda), (NumericFields({phi, lambda})),
                             (AppendU2(qc, q, qc.instructions, label, phi, lambda)))
HFL_DEFINE_ANGLE_ENTRY_FORMS(u2, U2Gate, (const Parameter& phi, const Parameter& lambda),
                             (SymbolicFields({&phi, &lambda})),
                             (AppendU2Parameterized(qc, phi, lambda, q, qc.instructions, label)))

// r1 is u1 under another name.
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, double lambda, uint64_t qubit, std::string label) {
  // Forwarding keeps a single append path: the record gets the kU1 id and the result is a U1Gate,
  // so neither shows that r1 was called.
  return u1(qc, lambda, qubit, label);
}
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, double lambda, const std::vector<int64_t>& qubit_vector,
                                           std::string label) {
  return u1(qc, lambda, qubit_vector, label);
}
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, double lambda, const QuantumRegister& qr, std::string label) {
  return u1(qc, lambda, qr, label);
}
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, double lambda, const AncillaRegister& ar, std::string label) {
  return u1(qc, lambda, ar, label);
}
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, const Parameter& lambda, uint64_t qubit, std::string label) {
  // Overload resolution on the Parameter argument picks the symbolic u1, so this records kU1Sym
  // with a zero matrix and the name of lambda.
  return u1(qc, lambda, qubit, label);
}
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, const Parameter& lambda, const std::vector<int64_t>& qubit_vector,
                                           std::string label) {
  return u1(qc, lambda, qubit_vector, label);
}
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, const Parameter& lambda, const QuantumRegister& qr, std::string label) {
  return u1(qc, lambda, qr, label);
}
std::shared_ptr<U1Gate> r1(QuantumCircuit& qc, const Parameter& lambda, const AncillaRegister& ar, std::string label) {
  return u1(qc, lambda, ar, label);
}

// The elements come row by row; element0 is the one at row 0, column 1.
std::shared_ptr<UnitaryGate> unitary(QuantumCircuit& qc, std::complex<double> element00, std::complex<double> element0,
                                                     std::complex<double> element10,
                                                     std::complex<double> element11, uint64_t qubit,
                                                     std::string label) {
  // Runs first so that a refusal throws while the circuit is still unchanged.
  RequireUnitary({{element00, element0}, {element10, element11}});
  // The tag's value is unused; only its type matters, giving the scalar type T in which the matrix
  // is filled.
  const GateMatrices matrices = BuildGateMatrices([&](auto tag) {
    using T = decltype(tag);
    GateMatrix<T> m(2, 2);
    // The conversion is written out because std::complex does not narrow from double to float
    // implicitly. The unitarity check saw the double values, before this rounding.
    m(0, 0) = std::complex<T>(element00);
    m(0, 1) = std::complex<T>(element0);
    m(1, 0) = std::complex<T>(element10);
    m(1, 1) = std::complex<T>(element11);
    return m;
  });
  // The numeric parameter list is empty because the matrix alone defines the gate. The append must
  // precede WrapNewest, which is handed no record and has to find it in the circuit.
  qc.AppendInstruction(kUnitary, matrices, qubit, {}, qc.instructions, label);
  GateFields fields;
  // The gate object keeps the four elements as text, in the same row order as the arguments.
  fields.param_names = {ComplexText(element00), ComplexText(element0), ComplexText(element10),
                        ComplexText(element11)};
  return WrapNewest<UnitaryGate>(qc, label, fields);
}

}  // namespace gates
