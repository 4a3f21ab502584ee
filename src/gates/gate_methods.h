// Gate methods of QuantumCircuit (h, cx, measure, ...): free functions on the
// circuit, which the Python module binds as its methods.
//
// Every entry returns a new gate object of its gate's class that points at
// the records it appended; the append routines (Append...) add one record at
// the end of a target list (the circuit's own list, or the nested list of a
// composite being built) and hold the gate matrix in both precisions, each
// computed from the exact parameters. Qubit indices count the
// quantum-register qubits first, then the ancilla qubits. List and register
// entries check every index before they append anything, so a call that
// fails leaves the circuit unchanged.
//
// The methods of the gate table's method columns are declared from the table;
// the others follow by hand.
#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "circuit/gate.h"
#include "circuit/parameters.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"

#ifndef HFL_UNPAREN
#define HFL_UNPAREN(...) __VA_ARGS__
#endif

// HFL_ANGLES_AS(F, (a, b, ...)) is F(a), F(b), ...: the one list of angle
// names of a table row turned into parameters, arguments or Python names.
#define HFL_ANGLE_COUNT(...) HFL_ANGLE_COUNT_(__VA_ARGS__, 4, 3, 2, 1, 0)
#define HFL_ANGLE_COUNT_(a, b, c, d, n, ...) n
#define HFL_ANGLES_JOIN(a, b) HFL_ANGLES_JOIN_(a, b)
#define HFL_ANGLES_JOIN_(a, b) a##b
#define HFL_ANGLES_EACH(F, ...) HFL_ANGLES_JOIN(HFL_ANGLES_EACH_, HFL_ANGLE_COUNT(__VA_ARGS__))(F, __VA_ARGS__)
#define HFL_ANGLES_EACH_1(F, a) F(a)
#define HFL_ANGLES_EACH_2(F, a, b) F(a), F(b)
#define HFL_ANGLES_EACH_3(F, a, b, c) F(a), F(b), F(c)
#define HFL_ANGLES_EACH_4(F, a, b, c, d) F(a), F(b), F(c), F(d)
#define HFL_ANGLES_AS(F, ANGLES) HFL_ANGLES_EACH(F, HFL_UNPAREN ANGLES)
#define HFL_NUMBER_ANGLE(a) double a
#define HFL_SYMBOL_ANGLE(a) const Parameter& a
#define HFL_ANGLE_NAME(a) a
#define HFL_ANGLE_ADDRESS(a) &a

namespace gates {

// ---- the table's methods ----

// The four qubit forms of a single-qubit entry; LEAD: the parameters ahead of
// the qubit argument, parenthesised with a trailing comma (or empty).
#define HFL_DECLARE_QUBIT_FORMS(method, GateClass, LEAD)                                                           \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_UNPAREN LEAD uint64_t qubit, std::string label = "");  \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_UNPAREN LEAD const std::vector<int64_t>& qubit_vector, \
                                    std::string label = "");                                                       \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_UNPAREN LEAD const QuantumRegister& qr,                \
                                    std::string label = "");                                                       \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_UNPAREN LEAD const AncillaRegister& ar,                \
                                    std::string label = "");

// An alias declares its row's append routine once more, which C++ allows.
#define HFL_FIXED_METHOD(Key, GateClass, own, method, order, matrix, finish_empty, doc) \
  HFL_DECLARE_QUBIT_FORMS(method, GateClass, ())                                        \
  void Append##Key(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label);

#define HFL_ANGLE_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, parameters_first, doc) \
  HFL_DECLARE_QUBIT_FORMS(method, GateClass, (HFL_ANGLES_AS(HFL_NUMBER_ANGLE, ANGLES),))                       \
  HFL_DECLARE_QUBIT_FORMS(method, GateClass, (HFL_ANGLES_AS(HFL_SYMBOL_ANGLE, ANGLES),))                       \
  void Append##Key(QuantumCircuit& qc, uint64_t qubit, InstructionList& target, std::string label,             \
                   HFL_ANGLES_AS(HFL_NUMBER_ANGLE, ANGLES));                                                   \
  void Append##Key##Parameterized(QuantumCircuit& qc, HFL_ANGLES_AS(HFL_SYMBOL_ANGLE, ANGLES), uint64_t qubit, \
                                  InstructionList& target, std::string label);

// Equal qubits fail like an index outside the circuit.
#define HFL_PAIR_METHOD(Key, GateClass, own, method, order, matrix, first, second, doc)                      \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit,         \
                                    std::string label = "");                                                 \
  void Append##Key(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, InstructionList& target, \
                   std::string label);

#define HFL_ANGLE_PAIR_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, first, second, doc) \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_ANGLES_AS(HFL_NUMBER_ANGLE, ANGLES),                 \
                                    uint64_t first_qubit, uint64_t second_qubit, std::string label = "");        \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, HFL_ANGLES_AS(HFL_SYMBOL_ANGLE, ANGLES),                 \
                                    uint64_t first_qubit, uint64_t second_qubit, std::string label = "");        \
  void Append##Key(QuantumCircuit& qc, uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,     \
                   std::string label, HFL_ANGLES_AS(HFL_NUMBER_ANGLE, ANGLES));                                  \
  void Append##Key##Parameterized(QuantumCircuit& qc, HFL_ANGLES_AS(HFL_SYMBOL_ANGLE, ANGLES),                   \
                                  uint64_t first_qubit, uint64_t second_qubit, InstructionList& target,          \
                                  std::string label);

// One composite record (gate_id::kComposite) whose nested list holds the
// decomposition; the qubits are marked used in, and the nested records
// checked against, this circuit. Equal qubits and qubits outside the circuit
// are refused.
#define HFL_TRIPLE_METHOD(Key, GateClass, own, method, order, first, second, third, doc)               \
  std::shared_ptr<GateClass> method(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3,         \
                                    std::string label = "");                                           \
  void Append##Key(QuantumCircuit& qc, uint64_t q1, uint64_t q2, uint64_t q3, InstructionList& target, \
                   std::string label);

#include "circuit/gate_table.def"
#undef HFL_DECLARE_QUBIT_FORMS

// ---- delay and unitary ----

// The duration is stored in nanoseconds; unit is s, ms, us, ns, ps or dt in any
// case (dt counts as milliseconds).
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, uint64_t qubit, std::string unit = "dt",
                                 std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, const std::vector<int64_t>& qubit_vector,
                                 std::string unit = "dt", std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, const QuantumRegister& qr,
                                 std::string unit = "dt", std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, const AncillaRegister& ar,
                                 std::string unit = "dt", std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration, uint64_t qubit,
                                 std::string unit = "dt", std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration,
                                 const std::vector<int64_t>& qubit_vector, std::string unit = "dt",
                                 std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration, const QuantumRegister& qr,
                                 std::string unit = "dt", std::string label = "");
std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration, const AncillaRegister& ar,
                                 std::string unit = "dt", std::string label = "");

// unitary: rows (element00, element0) and (element10, element11); a matrix
// that is not unitary is refused.
std::shared_ptr<UnitaryGate> unitary(QuantumCircuit& qc, std::complex<double> element00,
                                     std::complex<double> element0, std::complex<double> element10,
                                     std::complex<double> element11, uint64_t qubit, std::string label = "");

// ---- measurement, reset, barrier (gate_methods_measurement.cpp) ----
// Records without matrix: measure, reset and barrier (one per qubit).
// None of them marks a qubit used.
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, uint64_t qubit, uint64_t classical_bit,
                                  std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, uint64_t qubit, std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const QuantumRegister& qr, const ClassicalRegister& cr,
                                  std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const AncillaRegister& ar, const ClassicalRegister& cr,
                                  std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list,
                                  std::string label = "");
std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list,
                                  const std::vector<int64_t>& cbit_list, std::string label = "");
// Adds a classical register when there are fewer bits than qubits, then
// measures every qubit (measure_all) or every used qubit (measure_active)
// into the bit of the same index. inPlace false works on a copy. The result
// is the circuit worked on (this circuit's shared handle when inPlace).
std::shared_ptr<QuantumCircuit> measure_all(QuantumCircuit& qc, bool inPlace = true, bool add_bits = true);
std::shared_ptr<QuantumCircuit> measure_active(QuantumCircuit& qc, bool inPlace = true);
std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, uint64_t qubit, std::string label = "");
std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list, std::string label = "");
std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, std::string label = "");
std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, const QuantumRegister& qr, std::string label = "");
std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, const AncillaRegister& ar, std::string label = "");
std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list,
                                     std::string label = "");

// ---- Pauli string (gate_methods_pauli.cpp) ----
// Letter k of pauli_operator (I, X, Y, Z in either case) acts on entry
// n - 1 - k of qubit_list; one composite whose nested list holds x, y, z records.
std::shared_ptr<PAULIGate> pauli(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list,
                                 const std::string& pauli_operator, std::string label = "");

}  // namespace gates
