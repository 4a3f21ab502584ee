// Fixed single-qubit gates: h, x, i/id, t, s, tdg, sdg, sx, sxdg, y, z.
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace {

// Gate ids of the gate-name table.
constexpr int32_t kIdH = 1, kIdX = 2, kIdI = 3, kIdT = 5, kIdS = 6, kIdTdg = 7, kIdSdg = 8, kIdSX = 9,
                  kIdSXdg = 10, kIdY = 18, kIdZ = 19;

}  // namespace

#define HFL_DEFINE_FIXED_APPEND(AppendName, gate_id, Constant)                                  \
  void QuantumCircuit::AppendName(uint64_t qubit, InstructionList& target, std::string label) { \
    WithSelectedPrecision([&](auto tag) {                                                       \
      using T = decltype(tag);                                                                  \
      this->AppendInstruction<T>(gate_id, Constant<T>, qubit, {}, target, label);               \
    });                                                                                         \
  }

HFL_DEFINE_FIXED_APPEND(AppendH, kIdH, GateMatrixH)
HFL_DEFINE_FIXED_APPEND(AppendX, kIdX, GateMatrixX)
HFL_DEFINE_FIXED_APPEND(AppendI, kIdI, GateMatrixI)
HFL_DEFINE_FIXED_APPEND(AppendT, kIdT, GateMatrixT)
HFL_DEFINE_FIXED_APPEND(AppendS, kIdS, GateMatrixS)
HFL_DEFINE_FIXED_APPEND(AppendTdg, kIdTdg, GateMatrixTdg)
HFL_DEFINE_FIXED_APPEND(AppendSdg, kIdSdg, GateMatrixSdg)
HFL_DEFINE_FIXED_APPEND(AppendSX, kIdSX, GateMatrixSX)
HFL_DEFINE_FIXED_APPEND(AppendSXdg, kIdSXdg, GateMatrixSXdg)
HFL_DEFINE_FIXED_APPEND(AppendY, kIdY, GateMatrixY)
HFL_DEFINE_FIXED_APPEND(AppendZ, kIdZ, GateMatrixZ)
#undef HFL_DEFINE_FIXED_APPEND

// The four entries of one fixed gate. finish_empty is false only for h, whose
// gate object over no qubit keeps its constructed fields.
#define HFL_DEFINE_FIXED_ENTRIES(method, GateClass, AppendName, finish_empty)                                  \
  std::shared_ptr<GateClass> QuantumCircuit::method(uint64_t qubit, std::string label) {                     \
    return SingleQubitEntry<GateClass>(*this, qubit, label, GateFields{},                                    \
                                       [&](uint64_t q) { AppendName(q, instructions, label); });             \
  }                                                                                                          \
  std::shared_ptr<GateClass> QuantumCircuit::method(const std::vector<int64_t>& qubit_vector, std::string label) { \
    return MultiQubitEntry<GateClass>(                                                                       \
        *this, QubitsOf(qubit_vector), label, GateFields{},                                                  \
        [&](uint64_t q) { AppendName(q, instructions, label); }, finish_empty);                              \
  }                                                                                                          \
  std::shared_ptr<GateClass> QuantumCircuit::method(const QuantumRegister& qr, std::string label) {          \
    return MultiQubitEntry<GateClass>(                                                                       \
        *this, QubitsOf(qr), label, GateFields{}, [&](uint64_t q) { AppendName(q, instructions, label); },   \
        finish_empty);                                                                                       \
  }                                                                                                          \
  std::shared_ptr<GateClass> QuantumCircuit::method(const AncillaRegister& ar, std::string label) {          \
    return MultiQubitEntry<GateClass>(                                                                       \
        *this, QubitsOf(ar), label, GateFields{}, [&](uint64_t q) { AppendName(q, instructions, label); },   \
        finish_empty);                                                                                       \
  }

HFL_DEFINE_FIXED_ENTRIES(h, HGate, AppendH, false)
HFL_DEFINE_FIXED_ENTRIES(x, XGate, AppendX, true)
HFL_DEFINE_FIXED_ENTRIES(i, IGate, AppendI, true)
HFL_DEFINE_FIXED_ENTRIES(id, IGate, AppendI, true)
HFL_DEFINE_FIXED_ENTRIES(t, TGate, AppendT, true)
HFL_DEFINE_FIXED_ENTRIES(s, SGate, AppendS, true)
HFL_DEFINE_FIXED_ENTRIES(tdg, TdgGate, AppendTdg, true)
HFL_DEFINE_FIXED_ENTRIES(sdg, SdgGate, AppendSdg, true)
HFL_DEFINE_FIXED_ENTRIES(sx, SXGate, AppendSX, true)
HFL_DEFINE_FIXED_ENTRIES(sxdg, SXdgGate, AppendSXdg, true)
HFL_DEFINE_FIXED_ENTRIES(y, YGate, AppendY, true)
HFL_DEFINE_FIXED_ENTRIES(z, ZGate, AppendZ, true)
#undef HFL_DEFINE_FIXED_ENTRIES
