// The gate methods of the gate table's method columns, defined from the table:
// the fixed and angle gates on one qubit (four qubit forms each), on two
// qubits, and the entries of the three-qubit composites (whose append
// routines are in gate_methods_three_qubit.cpp).
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "gates/gate_formulas.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace gates {

namespace {

// Start matrices of symbolic records that have no entry known before binding.
template <typename T>
GateMatrix<T> Zero2() {
  return GateMatrix<T>(2, 2);
}
template <typename T>
GateMatrix<T> Zero4() {
  return GateMatrix<T>(4, 4);
}

// Takes the fields by value and returns the changed copy, so it can wrap a temporary: the fixed
// pairs pass {} and the angle pairs pass the result of NumericFields or SymbolicFields, whose
// angle data stays as it was.
GateFields PairFields(GateFields fields) {
  fields.num_qubits = 2;
  return fields;
}

// Needs no argument, unlike PairFields, because the three-qubit entries carry no angles:
// everything but the qubit count keeps its constructed value.
GateFields TripleFields() {
  GateFields fields;
  fields.num_qubits = 3;
  return fields;
}

// A method and the kind it records (its own row's, or for an alias the row it
// names) must agree: qubit and angle counts, and the symbolic kind whose
// numeric twin it is.
constexpr bool KindFits(int32_t id, int32_t num_qubits, int32_t num_angles) {
  // A negative index means the id has no kind. It is tested first in the && chain, so GateKinds is
  // never indexed with it and the static_assert fails with its own message.
  const int k = GateKindIndex(id);
  return k >= 0 && GateKinds[k].qubits == num_qubits && GateKinds[k].angles == num_angles;
}

// Looks from the symbolic kind to its numeric twin and not the other way round. For CRX it would
// find the row of kCRXSym and require its twin to be kCRX.
constexpr bool IsTwinOf(int32_t symbolic_id, int32_t id) {
  const int k = GateKindIndex(symbolic_id);
  return k >= 0 && GateKinds[k].twin == id;
}

// First of three passes over gate_table.def, each giving the row macros another meaning. This one
// emits compile-time checks and no code, and #method puts the failing method's name into the
// message. The row macros are defined again for the next pass with no #undef here, so the table
// itself has to drop them at its end. It must also cope with row macros a pass leaves undefined,
// as this pass does with the triple and own rows.
#define HFL_FIXED_METHOD(Key, GateClass, own, method, order, matrix, finish_empty, doc) \
  static_assert(KindFits(gate_id::k##Key, 1, 0), #method " disagrees with its kind");
// ANGLES arrives in parentheses so that a list such as (theta, phi) stays one macro argument;
// HFL_UNPAREN strips them again before counting, which gives 2 here. The ids are pasted from Key,
// so a row with Key U2 needs both kU2 and kU2Sym to exist, and the second must name the first as
// its twin.
#define HFL_ANGLE_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, parameters_first, doc) \
  static_assert(KindFits(gate_id::k##Key, 1, HFL_ANGLE_COUNT(HFL_UNPAREN ANGLES)) &&                           \
                    IsTwinOf(gate_id::k##Key##Sym, gate_id::k##Key),                                           \
                #method " disagrees with its kind and twin");
#define HFL_PAIR_METHOD(Key, GateClass, own, method, order, matrix, first, second, doc) \
  static_assert(KindFits(gate_id::k##Key, 2, 0), #method " disagrees with its kind");
// Same check as for the one-qubit angle rows but with two qubits: a row with three angles needs a
// kind of 2 qubits and 3 angles, plus a matching symbolic twin.
#define HFL_ANGLE_PAIR_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, first, second, doc) \
  static_assert(KindFits(gate_id::k##Key, 2, HFL_ANGLE_COUNT(HFL_UNPAREN ANGLES)) &&                             \
                    IsTwinOf(gate_id::k##Key##Sym, gate_id::k##Key),                                             \
                #method " disagrees with its kind and twin");
#include "circuit/gate_table.def"

// Every method's place in the Python registration, hand-written ones included.
constexpr int32_t kMethodOrders[] = {
#define HFL_FIXED_METHOD(Key, GateClass, own, method, order, ...) order,
#define HFL_ANGLE_METHOD(Key, GateClass, own, method, order, ...) order,
#define HFL_PAIR_METHOD(Key, GateClass, own, method, order, ...) order,
#define HFL_ANGLE_PAIR_METHOD(Key, GateClass, own, method, order, ...) order,
#define HFL_TRIPLE_METHOD(Key, GateClass, own, method, order, ...) order,
#define HFL_OWN_METHOD(Key, GateClass, own, method, order) order,
#include "circuit/gate_table.def"
};
// A table row takes one number however many overloads it expands to. Two rows with place 7, or a
// step from 7 to 9, stop the build, so adding or removing a row in the middle means renumbering
// those after it.
static_assert(IsRegistrationOrder(kMethodOrders), "the method places of the gate table repeat or skip a number");

}  // namespace

// The four qubit forms of one angle kind of a single-qubit angle gate.
// ANGLES: the angle parameters, FIELDS: the GateFields expression, APPEND: the
// append-routine call for qubit q; each given in parentheses.
#define HFL_DEFINE_ANGLE_ENTRY_FORMS(method, GateClass, ANGLES, FIELDS, APPEND)                                        \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_UNPAREN ANGLES, uint64_t qubit, std::string label) {       \
    return SingleQubitEntry<GateClass>(qc, qubit, label, HFL_UNPAREN FIELDS, [&](uint64_t q) { HFL_UNPAREN APPEND; }); \
  }                                                                                                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_UNPAREN ANGLES, const std::vector<int64_t>& qubit_vector,  \
                                    std::string label) {                                                               \
    return MultiQubitEntry<GateClass>(qc, QubitsOf(qubit_vector), label, HFL_UNPAREN FIELDS,                           \
                                      [&](uint64_t q) { HFL_UNPAREN APPEND; });                                        \
  }                                                                                                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_UNPAREN ANGLES, const QuantumRegister& qr,                 \
                                    std::string label) {                                                               \
    return MultiQubitEntry<GateClass>(qc, QubitsOf(qr), label, HFL_UNPAREN FIELDS,                                     \
                                      [&](uint64_t q) { HFL_UNPAREN APPEND; });                                        \
  }                                                                                                                    \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_UNPAREN ANGLES, const AncillaRegister& ar,                 \
                                    std::string label) {                                                               \
    return MultiQubitEntry<GateClass>(qc, QubitsOf(ar), label, HFL_UNPAREN FIELDS,                                     \
                                      [&](uint64_t q) { HFL_UNPAREN APPEND; });                                        \
  }

// An alias (own 0) uses the append routine its row defines.
#define HFL_IF_OWN_0(...)
// Variadic because braces do not shield commas from the preprocessor as parentheses do; a function
// body with a bare comma still passes through whole.
#define HFL_IF_OWN_1(...) __VA_ARGS__
// The value is pasted onto the macro name, so own has to be the bare token 0 or 1 in the table. 1
// selects HFL_IF_OWN_1, which keeps the code, and 0 selects HFL_IF_OWN_0, which drops it; true or
// an expression would form neither name.
#define HFL_IF_OWN(own, ...) HFL_IF_OWN_##own(__VA_ARGS__)

// Start of the pass that defines the methods. The append routine sits inside HFL_IF_OWN because an
// alias row has the same Key, and a second Append##Key with the same signature would be a
// redefinition. The entries are emitted for aliases too and record the same kind as the owning
// row. The matrix column is a full expression in T, inserted as it stands. finish_empty goes to
// the vector and register forms alone, since a single index cannot be an empty selection.
#define HFL_FIXED_METHOD(Key, GateClass, own, method, order, matrix, finish_empty, doc)                         \
  HFL_IF_OWN(own, void Append##Key(QuantumCircuit& qc, uint64_t qubit, InstructionList& target,                 \
                                   std::string label) {                                                         \
    qc.AppendInstruction(gate_id::k##Key, HFL_GATE_MATRICES(matrix), qubit, {}, target, label);                 \
  })                                                                                                            \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, uint64_t qubit, std::string label) {                    \
    return SingleQubitEntry<GateClass>(qc, qubit, label, GateFields{},                                          \
                                       [&](uint64_t q) { Append##Key(qc, q, qc.instructions, label); });        \
  }                                                                                                             \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const std::vector<int64_t>& qubit_vector,               \
                                    std::string label) {                                                        \
    return MultiQubitEntry<GateClass>(                                                                          \
        qc, QubitsOf(qubit_vector), label, GateFields{},                                                        \
        [&](uint64_t q) { Append##Key(qc, q, qc.instructions, label); }, finish_empty);                         \
  }                                                                                                             \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const QuantumRegister& qr, std::string label) {         \
    return MultiQubitEntry<GateClass>(                                                                          \
        qc, QubitsOf(qr), label, GateFields{}, [&](uint64_t q) { Append##Key(qc, q, qc.instructions, label); }, \
        finish_empty);                                                                                          \
  }                                                                                                             \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, const AncillaRegister& ar, std::string label) {         \
    return MultiQubitEntry<GateClass>(                                                                          \
        qc, QubitsOf(ar), label, GateFields{}, [&](uint64_t q) { Append##Key(qc, q, qc.instructions, label); }, \
        finish_empty);                                                                                          \
  }

// Emits two append routines and eight entries, four taking numbers and four taking Parameters,
// with overload resolution choosing by angle type. Mind the argument order: the numeric routine
// takes its angles last, after the label, while the Parameterized one takes them right after qc.
// AppendU2(qc, q, list, label, 0.0, kPi) would evaluate the formula at (0.0, kPi) and record the
// same two angles. The symbolic routine has no values yet, so it records the Sym kind, the start
// matrix and the parameter names.
#define HFL_ANGLE_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, parameters_first, doc)      \
  HFL_IF_OWN(own, void Append##Key(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label,  \
                                   HFL_ANGLES_AS(HFL_NUMBER_ANGLE, ANGLES)) {                                       \
    qc.AppendInstruction(gate_id::k##Key, HFL_GATE_MATRICES(formula<T>(HFL_ANGLES_AS(HFL_ANGLE_NAME, ANGLES))),     \
                         qubit, {HFL_ANGLES_AS(HFL_ANGLE_NAME, ANGLES)}, target, label);                            \
  }                                                                                                                 \
  void Append##Key##Parameterized(QuantumCircuit& qc, HFL_ANGLES_AS(HFL_SYMBOL_ANGLE, ANGLES), uint64_t qubit,      \
                                  InstructionList& target, std::string label) {                                     \
    qc.AppendParameterizedInstruction(gate_id::k##Key##Sym, HFL_GATE_MATRICES(symbolic), qubit,                     \
                                      NamesOf({HFL_ANGLES_AS(HFL_ANGLE_ADDRESS, ANGLES)}), target, label);          \
  })                                                                                                                \
  HFL_DEFINE_ANGLE_ENTRY_FORMS(method, GateClass, (HFL_ANGLES_AS(HFL_NUMBER_ANGLE, ANGLES)),                        \
                               (NumericFields({HFL_ANGLES_AS(HFL_ANGLE_NAME, ANGLES)})),                            \
                               (Append##Key(qc, q, qc.instructions, label, HFL_ANGLES_AS(HFL_ANGLE_NAME, ANGLES)))) \
  HFL_DEFINE_ANGLE_ENTRY_FORMS(method, GateClass, (HFL_ANGLES_AS(HFL_SYMBOL_ANGLE, ANGLES)),                        \
                               (SymbolicFields({HFL_ANGLES_AS(HFL_ANGLE_ADDRESS, ANGLES)})),                        \
                               (Append##Key##Parameterized(qc, HFL_ANGLES_AS(HFL_ANGLE_NAME, ANGLES), q,            \
                                                           qc.instructions, label)))

// Two-qubit gates have one form with two plain indices and no register forms. The append has to
// come before WrapNewest, which is handed the circuit and not the record, and so depends on the
// new record being the latest one. The first and second columns are not used in this pass; the C++
// parameters keep the names first_qubit and second_qubit.
#define HFL_PAIR_METHOD(Key, GateClass, own, method, order, matrix, first, second, doc)                     \
  HFL_IF_OWN(own, void Append##Key(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit,         \
                                   InstructionList& target, std::string label) {                            \
    qc.AppendTwoQubitInstruction(gate_id::k##Key, HFL_GATE_MATRICES(matrix), first_qubit, second_qubit, {}, \
                                 target, label);                                                            \
  })                                                                                                        \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit,        \
                                    std::string label) {                                                    \
    Append##Key(qc, first_qubit, second_qubit, qc.instructions, label);                                     \
    return WrapNewest<GateClass>(qc, label, PairFields({}));                                                \
  }

// Combines the two patterns above: a numeric and a symbolic append routine, each with one entry
// that appends and then wraps. The entries take the angles before the qubits, whereas the numeric
// append routine wants them at the very end, so the call reorders them. PairFields is applied last
// and sets the qubit count on top of the angle fields.
#define HFL_ANGLE_PAIR_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, first, second, doc)     \
  HFL_IF_OWN(own, void Append##Key(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit,                  \
                                   InstructionList& target, std::string label,                                       \
                                   HFL_ANGLES_AS(HFL_NUMBER_ANGLE, ANGLES)) {                                        \
    qc.AppendTwoQubitInstruction(gate_id::k##Key,                                                                    \
                                 HFL_GATE_MATRICES(formula<T>(HFL_ANGLES_AS(HFL_ANGLE_NAME, ANGLES))),               \
                                 first_qubit, second_qubit, {HFL_ANGLES_AS(HFL_ANGLE_NAME, ANGLES)}, target,         \
                                 label);                                                                             \
  }                                                                                                                  \
  void Append##Key##Parameterized(QuantumCircuit& qc, HFL_ANGLES_AS(HFL_SYMBOL_ANGLE, ANGLES),                       \
                                  uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,              \
                                  std::string label) {                                                               \
    qc.AppendTwoQubitParameterizedInstruction(gate_id::k##Key##Sym, HFL_GATE_MATRICES(symbolic), first_qubit,        \
                                              second_qubit, NamesOf({HFL_ANGLES_AS(HFL_ANGLE_ADDRESS, ANGLES)}),     \
                                              target, label);                                                        \
  })                                                                                                                 \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_ANGLES_AS(HFL_NUMBER_ANGLE, ANGLES),                     \
                                    uint64_t first_qubit, uint64_t second_qubit, std::string label) {                \
    Append##Key(qc, first_qubit, second_qubit, qc.instructions, label, HFL_ANGLES_AS(HFL_ANGLE_NAME, ANGLES));       \
    return WrapNewest<GateClass>(qc, label, PairFields(NumericFields({HFL_ANGLES_AS(HFL_ANGLE_NAME, ANGLES)})));     \
  }                                                                                                                  \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_ANGLES_AS(HFL_SYMBOL_ANGLE, ANGLES),                     \
                                    uint64_t first_qubit, uint64_t second_qubit, std::string label) {                \
    Append##Key##Parameterized(qc, HFL_ANGLES_AS(HFL_ANGLE_NAME, ANGLES), first_qubit, second_qubit,                 \
                               qc.instructions, label);                                                              \
    return WrapNewest<GateClass>(qc, label, PairFields(SymbolicFields({HFL_ANGLES_AS(HFL_ANGLE_ADDRESS, ANGLES)}))); \
  }

// No append routine is emitted and own is ignored, as these routines are written by hand. With Key
// CCX, the entry calls AppendCCX, which throws on repeated or out-of-range qubits before it
// changes anything, so WrapNewest is not reached. Otherwise the inner gates go into the
// composite's nested list and a single composite record is added to qc.instructions, which is the
// one the returned object stands for.
#define HFL_TRIPLE_METHOD(Key, GateClass, own, method, order, first, second, third, doc)       \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, \
                                    std::string label) {                                       \
    Append##Key(qc, q1, q2, q3, qc.instructions, label);                                       \
    return WrapNewest<GateClass>(qc, label, TripleFields());                                   \
  }

#include "circuit/gate_table.def"

}  // namespace gates
