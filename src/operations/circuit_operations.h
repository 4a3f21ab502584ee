// Whole-circuit operations: parameter assignment, append and compose,
// conversion to a gate, inverse, control, repetition and reversal, the
// counting and timing queries, final-measurement removal and the
// nearest-neighbour layout optimiser. Free functions over QuantumCircuit;
// the Python methods of these names call them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/caller_walk.h"
#include "circuit/gate.h"
#include "circuit/instruction.h"
#include "circuit/interruption_poll.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"

namespace operations {

// ---- parameter assignment ----
// (parameter name, value) in the caller's order.
using ParameterBindings = std::vector<std::pair<std::string, double>>;
// Binds every parameter text of the list (composites to any depth) and turns
// symbolic records into numeric ones, both precisions' matrices rebuilt.
// A name resolves through the bindings first; otherwise the whole text must
// be a finite number. RunTimeError "Parameter not found for gate: <label>"
// for the first name that does neither, before anything changes.
void AssignParametersInList(InstructionList& list, const ParameterBindings& bindings);
// inplace: binds in qc and returns null; otherwise binds in a copy and returns it.
std::shared_ptr<QuantumCircuit> AssignParameters(QuantumCircuit& qc, const ParameterBindings& bindings, bool inplace);
// Distinct parameter names of the circuit's records (numbers do not count).
int64_t NumParameters(const QuantumCircuit& qc);

// ---- append, compose, to_gate, has_register ----
// Attach other (or the gate's record) to host through the qubit and classical-bit
// maps; RunTimeError with the documented messages, host unchanged on failure.
int32_t Append(QuantumCircuit& host, const QuantumCircuit& other, std::vector<int64_t> qubits,
               std::vector<int64_t> clbits);
int32_t Append(QuantumCircuit& host, const Gate& gate, std::vector<int64_t> qubits, std::vector<int64_t> clbits);
void Compose(QuantumCircuit& host, const QuantumCircuit& other, std::vector<int64_t> qubits,
             std::vector<int64_t> clbits, bool front);
void Compose(QuantumCircuit& host, const Gate& gate, std::vector<int64_t> qubits, std::vector<int64_t> clbits,
             bool front);
// A gate owning one composite that holds a copy of the circuit's records.
std::shared_ptr<Gate> ToGate(const QuantumCircuit& qc, const std::string& label);
// Membership by name, start and size among the circuit's registers of the kind.
bool HasRegister(const QuantumCircuit& qc, const QuantumRegister& reg);
bool HasRegister(const QuantumCircuit& qc, const AncillaRegister& reg);
bool HasRegister(const QuantumCircuit& qc, const ClassicalRegister& reg);

// ---- inverse and control ----
std::shared_ptr<QuantumCircuit> Inverse(const QuantumCircuit& qc);
// The controlled circuit is made from a copy of qc, read as walk says
// (circuit/caller_walk.h), inside walk's section; what walk's checks throw
// ends the call.
std::shared_ptr<QuantumCircuit> Control(const QuantumCircuit& qc, int32_t num_ctrl_qubits, const std::string& label,
                                        const std::string& ctrl_state, const CallerWalk& walk = {});

// ---- copies, reversal, repetition, final measurements ----
// Qubit q becomes layout[q] in every record (composites and their nested lists).
void RemapQubits(InstructionList& list, const std::vector<int64_t>& layout);
std::shared_ptr<QuantumCircuit> Repeat(const QuantumCircuit& qc, int32_t reps);  // null for 0
std::shared_ptr<QuantumCircuit> ReverseBits(const QuantumCircuit& qc);
std::shared_ptr<QuantumCircuit> ReverseOps(const QuantumCircuit& qc);
// inplace: changes qc and returns null; otherwise returns the changed copy.
std::shared_ptr<QuantumCircuit> RemoveFinalMeasurements(QuantumCircuit& qc, bool inplace);

// ---- queries ----
int32_t NumConnectedComponents(const QuantumCircuit& qc, bool unitary_only);
int32_t NumNonlocalGates(const QuantumCircuit& qc);
int32_t NumUnitaryFactors(const QuantumCircuit& qc);
// Milliseconds of the executed records on a qubit, relative to the first
// record's start; -1 (start, end) or 0 (duration) when nothing ran on it.
double QubitStartTime(const QuantumCircuit& qc, int32_t qubit);
double QubitEndTime(const QuantumCircuit& qc, int32_t qubit);
double QubitDuration(const QuantumCircuit& qc, int32_t qubit);

// ---- layout optimiser ----
// Renumbers the qubits so that two-qubit partners stand close on a line;
// returns (initial cost, final cost), or (-1, -1) with the circuit unchanged.
std::pair<int64_t, int64_t> OptimizeQuantumCircuit(QuantumCircuit& qc);

}  // namespace operations
