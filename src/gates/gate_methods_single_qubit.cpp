// Fixed single-qubit gates: h, x, i/id, t, s, tdg, sdg, sx, sxdg, y, z.
#include "circuit/gate_ids.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace gates {

using namespace gate_id;

// Records one constant-matrix gate on one or more qubits and hands back a gate object for it. An
// append routine writes a single record into whatever instruction list it is given, so a composite
// can point it at its nested list. The entry methods build on it: they pass SingleQubitEntry or
// MultiQubitEntry a lambda that appends to qc.instructions for a given qubit q. A vector or
// register is first turned into qubits by QubitsOf. Both i and id go through AppendI, so their
// records carry the same kind, kI.
#define HFL_DEFINE_FIXED_APPEND(AppendName, gate_id, Constant)                                  \
  void AppendName(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label) { \
    qc.AppendInstruction(gate_id, HFL_GATE_MATRICES(Constant<T>), qubit, {}, target, label);               \
  }

// The first line expands to AppendH, which calls qc.AppendInstruction with kH, the matrices built
// from GateMatrixH<T>, the qubit and an empty angle list, since a fixed gate has no angles to
// record. The third column is a bare template name because the macro adds <T> itself, and T has to
// be supplied by HFL_GATE_MATRICES, as nothing here declares it. The id and the matrix are given
// side by side with no check here that they belong together, so a new line must pair them with
// care.
HFL_DEFINE_FIXED_APPEND(AppendH, kH, GateMatrixH)
HFL_DEFINE_FIXED_APPEND(AppendX, kX, GateMatrixX)
HFL_DEFINE_FIXED_APPEND(AppendI, kI, GateMatrixI)
HFL_DEFINE_FIXED_APPEND(AppendT, kT, GateMatrixT)
HFL_DEFINE_FIXED_APPEND(AppendS, kS, GateMatrixS)
HFL_DEFINE_FIXED_APPEND(AppendTdg, kTdg, GateMatrixTdg)
HFL_DEFINE_FIXED_APPEND(AppendSdg, kSdg, GateMatrixSdg)
HFL_DEFINE_FIXED_APPEND(AppendSX, kSX, GateMatrixSX)
HFL_DEFINE_FIXED_APPEND(AppendSXdg, kSXdg, GateMatrixSXdg)
HFL_DEFINE_FIXED_APPEND(AppendY, kY, GateMatrixY)
HFL_DEFINE_FIXED_APPEND(AppendZ, kZ, GateMatrixZ)
#undef HFL_DEFINE_FIXED_APPEND

// The four entries of one fixed gate. finish_empty is false only for h, whose
// gate object over no qubit keeps its constructed fields.
#define HFL_DEFINE_FIXED_ENTRIES(method, GateClass, AppendName, finish_empty)                                  \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, uint64_t qubit, std::string label) {                     \
    return SingleQubitEntry<GateClass>(qc, qubit, label, GateFields{},                                    \
                                       [&](uint64_t q) { AppendName(qc, q, qc.instructions, label); });             \
  }                                                                                                          \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const std::vector<int64_t>& qubit_vector, std::string label) { \
    return MultiQubitEntry<GateClass>(                                                                       \
        qc, QubitsOf(qubit_vector), label, GateFields{},                                                  \
        [&](uint64_t q) { AppendName(qc, q, qc.instructions, label); }, finish_empty);                              \
  }                                                                                                          \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const QuantumRegister& qr, std::string label) {          \
    return MultiQubitEntry<GateClass>(                                                                       \
        qc, QubitsOf(qr), label, GateFields{}, [&](uint64_t q) { AppendName(qc, q, qc.instructions, label); },   \
        finish_empty);                                                                                       \
  }                                                                                                          \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const AncillaRegister& ar, std::string label) {          \
    return MultiQubitEntry<GateClass>(                                                                       \
        qc, QubitsOf(ar), label, GateFields{}, [&](uint64_t q) { AppendName(qc, q, qc.instructions, label); },   \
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

}  // namespace gates
