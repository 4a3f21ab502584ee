// Two-qubit gates. Every record holds a 4x4 matrix indexed by
// b_first + 2*b_second, so a controlled gate has its control as first qubit.
#include "gates/gate_formulas.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace {

constexpr int32_t kIdCX = 20, kIdCY = 21, kIdCZ = 22, kIdCH = 23, kIdCS = 29, kIdCSdg = 30, kIdCSX = 31,
                  kIdCT = 56, kIdDCX = 33, kIdECR = 34, kIdISWAP = 35, kIdSWAP = 40;
constexpr int32_t kIdCP = 25, kIdCPSym = 68;
constexpr int32_t kIdCRX = 26, kIdCRXSym = 69;
constexpr int32_t kIdCRY = 27, kIdCRYSym = 70;
constexpr int32_t kIdCRZ = 28, kIdCRZSym = 71;
constexpr int32_t kIdRXX = 36, kIdRXXSym = 72;
constexpr int32_t kIdRYY = 37, kIdRYYSym = 73;
constexpr int32_t kIdRZX = 38, kIdRZXSym = 74;
constexpr int32_t kIdRZZ = 39, kIdRZZSym = 75;
constexpr int32_t kIdCU1 = 46, kIdCU1Sym = 76;
constexpr int32_t kIdCU3 = 47, kIdCU3Sym = 77;
constexpr int32_t kIdCU = 32, kIdCUSym = 78;

template <typename T>
GateMatrix<T> Zero4() {
  return GateMatrix<T>::Zero(4, 4);
}

GateFields TwoQubitFields(GateFields fields) {
  fields.num_qubits = 2;
  return fields;
}

}  // namespace

// ---- fixed gates ----

#define HFL_DEFINE_FIXED_TWO_QUBIT(method, GateClass, AppendName, gate_id, MATRIX)                         \
  void QuantumCircuit::AppendName(uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,    \
                                  std::string label) {                                                     \
    WithSelectedPrecision([&](auto tag) {                                                                  \
      using T = decltype(tag);                                                                             \
      AppendTwoQubitInstruction<T>(gate_id, MATRIX, first_qubit, second_qubit, {}, target, label);         \
    });                                                                                                    \
  }                                                                                                        \
  std::shared_ptr<GateClass> QuantumCircuit::method(uint64_t first_qubit, uint64_t second_qubit,           \
                                                    std::string label) {                                   \
    AppendName(first_qubit, second_qubit, instructions, label);                                            \
    return WrapNewest<GateClass>(*this, label, TwoQubitFields({}));                                        \
  }

HFL_DEFINE_FIXED_TWO_QUBIT(cx, CXGate, AppendCX, kIdCX, GateMatrixCX<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(cy, CYGate, AppendCY, kIdCY, GateMatrixCY<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(cz, CZGate, AppendCZ, kIdCZ, GateMatrixCZ<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(ch, CHGate, AppendCH, kIdCH, GateMatrixCH<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(cs, CSGate, AppendCS, kIdCS, GateMatrixCS<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(csdg, CSdgGate, AppendCSdg, kIdCSdg, GateMatrixCSdg<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(csx, CSXGate, AppendCSX, kIdCSX, GateMatrixCSX<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(ct, CTGate, AppendCT, kIdCT, GateMatrixCT<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(dcx, DCXGate, AppendDCX, kIdDCX, GateMatrixDCX<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(ecr, ECRGate, AppendECR, kIdECR, ECRMatrix<T>())
HFL_DEFINE_FIXED_TWO_QUBIT(iswap, ISWAPGate, AppendISWAP, kIdISWAP, GateMatrixISWAP<T>)
HFL_DEFINE_FIXED_TWO_QUBIT(swap, SWAPGate, AppendSWAP, kIdSWAP, GateMatrixSWAP<T>)
#undef HFL_DEFINE_FIXED_TWO_QUBIT

std::shared_ptr<CXGate> QuantumCircuit::cnot(uint64_t control_qubit, uint64_t target_qubit, std::string label) {
  return cx(control_qubit, target_qubit, label);
}

// ---- one-angle gates ----

#define HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(method, GateClass, AppendName, gate_id, sym_id, Formula, SYMBOLIC_MATRIX) \
  void QuantumCircuit::AppendName(uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,        \
                                  std::string label, double theta) {                                           \
    WithSelectedPrecision([&](auto tag) {                                                                      \
      using T = decltype(tag);                                                                                 \
      AppendTwoQubitInstruction<T>(gate_id, Formula<T>(theta), first_qubit, second_qubit, {theta}, target,     \
                                   label);                                                                     \
    });                                                                                                        \
  }                                                                                                            \
  void QuantumCircuit::AppendName##Parameterized(const Parameter& theta, uint64_t first_qubit,                 \
                                                 uint64_t second_qubit, InstructionList& target,               \
                                                 std::string label) {                                          \
    WithSelectedPrecision([&](auto tag) {                                                                      \
      using T = decltype(tag);                                                                                 \
      AppendTwoQubitParameterizedInstruction<T>(sym_id, SYMBOLIC_MATRIX, first_qubit, second_qubit,            \
                                                NamesOf({&theta}), target, label);                             \
    });                                                                                                        \
  }                                                                                                            \
  std::shared_ptr<GateClass> QuantumCircuit::method(double theta, uint64_t first_qubit, uint64_t second_qubit, \
                                                    std::string label) {                                       \
    AppendName(first_qubit, second_qubit, instructions, label, theta);                                         \
    return WrapNewest<GateClass>(*this, label, NumericFields({theta}, 2));                                     \
  }                                                                                                            \
  std::shared_ptr<GateClass> QuantumCircuit::method(const Parameter& theta, uint64_t first_qubit,              \
                                                    uint64_t second_qubit, std::string label) {                \
    AppendName##Parameterized(theta, first_qubit, second_qubit, instructions, label);                          \
    return WrapNewest<GateClass>(*this, label, SymbolicFields({&theta}, 2));                                   \
  }

HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(cp, CPGate, AppendCP, kIdCP, kIdCPSym, CPMatrix, GateMatrixCPTemplate<T>)
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(crx, CRXGate, AppendCRX, kIdCRX, kIdCRXSym, CRXMatrix, GateMatrixCRXTemplate<T>)
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(cry, CRYGate, AppendCRY, kIdCRY, kIdCRYSym, CRYMatrix, GateMatrixCRYTemplate<T>)
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(crz, CRZGate, AppendCRZ, kIdCRZ, kIdCRZSym, CRZMatrix, GateMatrixCRZTemplate<T>)
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(cu1, CU1Gate, AppendCU1, kIdCU1, kIdCU1Sym, CU1Matrix, Zero4<T>())
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(rxx, RXXGate, AppendRXX, kIdRXX, kIdRXXSym, RXXMatrix, Zero4<T>())
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(ryy, RYYGate, AppendRYY, kIdRYY, kIdRYYSym, RYYMatrix, Zero4<T>())
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(rzx, RZXGate, AppendRZX, kIdRZX, kIdRZXSym, RZXMatrix, Zero4<T>())
HFL_DEFINE_ONE_ANGLE_TWO_QUBIT(rzz, RZZGate, AppendRZZ, kIdRZZ, kIdRZZSym, RZZMatrix, Zero4<T>())
#undef HFL_DEFINE_ONE_ANGLE_TWO_QUBIT

std::shared_ptr<CU1Gate> QuantumCircuit::cr1(double theta, uint64_t control_qubit, uint64_t target_qubit,
                                             std::string label) {
  return cu1(theta, control_qubit, target_qubit, label);
}

std::shared_ptr<CU1Gate> QuantumCircuit::cr1(const Parameter& theta, uint64_t control_qubit, uint64_t target_qubit,
                                             std::string label) {
  return cu1(theta, control_qubit, target_qubit, label);
}

// ---- cu and cu3 ----

void QuantumCircuit::AppendCU(uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,
                              std::string label, double theta, double phi, double lambda, double gamma) {
  WithSelectedPrecision([&](auto tag) {
    using T = decltype(tag);
    AppendTwoQubitInstruction<T>(kIdCU, CUMatrix<T>(theta, phi, lambda, gamma), first_qubit, second_qubit,
                                 {theta, phi, lambda, gamma}, target, label);
  });
}

void QuantumCircuit::AppendCUParameterized(const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                                           const Parameter& gamma, uint64_t first_qubit, uint64_t second_qubit,
                                           InstructionList& target, std::string label) {
  WithSelectedPrecision([&](auto tag) {
    using T = decltype(tag);
    AppendTwoQubitParameterizedInstruction<T>(kIdCUSym, GateMatrixCUTemplate<T>, first_qubit, second_qubit,
                                              NamesOf({&theta, &phi, &lambda, &gamma}), target, label);
  });
}

std::shared_ptr<CUGate> QuantumCircuit::cu(double theta, double phi, double lambda, double gamma,
                                           uint64_t control_qubit, uint64_t target_qubit, std::string label) {
  AppendCU(control_qubit, target_qubit, instructions, label, theta, phi, lambda, gamma);
  return WrapNewest<CUGate>(*this, label, NumericFields({theta, phi, lambda, gamma}, 2));
}

std::shared_ptr<CUGate> QuantumCircuit::cu(const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                                           const Parameter& gamma, uint64_t control_qubit, uint64_t target_qubit,
                                           std::string label) {
  AppendCUParameterized(theta, phi, lambda, gamma, control_qubit, target_qubit, instructions, label);
  return WrapNewest<CUGate>(*this, label, SymbolicFields({&theta, &phi, &lambda, &gamma}, 2));
}

void QuantumCircuit::AppendCU3(uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,
                               std::string label, double theta, double phi, double lambda) {
  WithSelectedPrecision([&](auto tag) {
    using T = decltype(tag);
    AppendTwoQubitInstruction<T>(kIdCU3, CU3Matrix<T>(theta, phi, lambda), first_qubit, second_qubit,
                                 {theta, phi, lambda}, target, label);
  });
}

void QuantumCircuit::AppendCU3Parameterized(const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                                            uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,
                                            std::string label) {
  WithSelectedPrecision([&](auto tag) {
    using T = decltype(tag);
    AppendTwoQubitParameterizedInstruction<T>(kIdCU3Sym, GateMatrixCUTemplate<T>, first_qubit, second_qubit,
                                              NamesOf({&theta, &phi, &lambda}), target, label);
  });
}

std::shared_ptr<CU3Gate> QuantumCircuit::cu3(double theta, double phi, double lambda, uint64_t control_qubit,
                                             uint64_t target_qubit, std::string label) {
  AppendCU3(control_qubit, target_qubit, instructions, label, theta, phi, lambda);
  return WrapNewest<CU3Gate>(*this, label, NumericFields({theta, phi, lambda}, 2));
}

std::shared_ptr<CU3Gate> QuantumCircuit::cu3(const Parameter& theta, const Parameter& phi, const Parameter& lambda,
                                             uint64_t control_qubit, uint64_t target_qubit, std::string label) {
  AppendCU3Parameterized(theta, phi, lambda, control_qubit, target_qubit, instructions, label);
  return WrapNewest<CU3Gate>(*this, label, SymbolicFields({&theta, &phi, &lambda}, 2));
}
