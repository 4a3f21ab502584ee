// Measurement, reset and barrier records, and the whole-circuit measurements
// measure_all and measure_active.
#include <utility>

#include "circuit/classical_growth.h"
#include "circuit/gate_ids.h"
#include "circuit/shown_clbits.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace gates {

namespace {

using namespace gate_id;

// (qubit, classical bit) pairs of one measure call.
using MeasurePairs = std::vector<std::pair<uint64_t, uint64_t>>;

// Every pair is checked before the first record is made, in call order, so
// the first bad pair decides the message and a refused call appends nothing.
void CheckMeasurePairs(const QuantumCircuit& qc, const MeasurePairs& pairs) {
  for (const auto& [qubit, clbit] : pairs) {
    if (qubit >= qc.total_qubits) throw RunTimeError(kInvalidQubit);
    if (qc.num_clbits == 0 || clbit > qc.num_clbits - 1) {
      throw RunTimeError("Invalid classical bit passed to the gate instruction.");
    }
  }
}

std::shared_ptr<MeasGate> AppendMeasurements(QuantumCircuit& qc, const MeasurePairs& pairs, const std::string& label,
                                             int32_t count) {
  CheckMeasurePairs(qc, pairs);
  auto gate = std::make_shared<MeasGate>(label);
  for (const auto& [qubit, clbit] : pairs) {
    InstructionPtr record = NewRecord(kMeasure, label);
    record->qubits = {qubit};
    record->clbits = {clbit};
    qc.AddRecord(qc.instructions, record);
    gate->AddInstruction(record);
  }
  GateFields fields;
  fields.num_qubits = count;
  fields.num_clbits = count;
  FinishGate(*gate, qc, label, fields);
  return gate;
}

template <class Register>
MeasurePairs SameIndexPairs(const Register& reg) {
  MeasurePairs pairs;
  for (uint64_t q : QubitsOf(reg)) pairs.emplace_back(q, q);
  return pairs;
}

template <class Register>
MeasurePairs RegisterPairs(const Register& qreg, const ClassicalRegister& creg) {
  MeasurePairs pairs;
  for (int32_t k = 0; k < qreg.size; ++k) {
    pairs.emplace_back(static_cast<uint64_t>(static_cast<int64_t>(qreg.start) + k),
                       static_cast<uint64_t>(static_cast<int64_t>(creg.start) + k));
  }
  return pairs;
}

std::shared_ptr<ResetGate> ResetQubits(QuantumCircuit& qc, const std::vector<uint64_t>& qubits,
                                       const std::string& label) {
  GateFields fields;
  fields.num_qubits = static_cast<int32_t>(qubits.size());
  return MultiQubitEntry<ResetGate>(qc, qubits, label, fields, [&](uint64_t q) {
    InstructionPtr record = NewRecord(kReset, label);
    record->qubits = {q};
    qc.AddRecord(qc.instructions, std::move(record));
  });
}

std::shared_ptr<BarrierGate> BarrierOn(QuantumCircuit& qc, const std::vector<uint64_t>& qubits,
                                       const std::string& label) {
  GateFields fields;
  fields.num_qubits = static_cast<int32_t>(qubits.size());
  return MultiQubitEntry<BarrierGate>(qc, qubits, label, fields,
                                      [&](uint64_t q) { qc.AppendBarrierInstruction(q, label); });
}

// Gives target a new register of size bits, named "meas" or, when that is
// taken, the first free of meas_0 .. meas_999, after every bit it has. In a
// circuit that shows only its output registers, the register is one of
// them, so that what it receives is counted.
void AddMeasurementRegister(QuantumCircuit& target, uint64_t size, const LinkedEngineHold& hold) {
  // Every classical register of the target is compared, not only those its
  // name counter has seen: a register given its name by the caller may
  // hold one of these names already.
  const std::size_t compared = target.classical_registers.size();
  std::string reg_name = "meas";
  if (target.RegisterNameExists(reg_name, compared, kClassicalKind)) {
    reg_name.clear();
    for (int n = 0; n < 1000; ++n) {
      const std::string candidate = "meas_" + std::to_string(n);
      if (!target.RegisterNameExists(candidate, compared, kClassicalKind)) {
        reg_name = candidate;
        break;
      }
    }
    if (reg_name.empty()) throw RunTimeError("Unable to create additional classical register. Limit exceeded.");
  }
  auto reg = std::make_shared<ClassicalRegister>(static_cast<int32_t>(size), reg_name);
  reg->is_output = HasOutputRegisters(target.classical_registers);
  AddRegisterBehindBits(target, reg, hold);
}

// Shared steps of measure_all and measure_active: choose the target, give it
// enough classical bits, measure the selected qubits. Qubit k lands on the
// k-th bit the target shows (circuit/shown_clbits.h), as on the same circuit
// built in Python, whose bits all show: a bit that discards, or one that
// output registers leave unshown, would lose the outcome from the counts.
// The qubits past the bits shown land on the new register, in order.
std::shared_ptr<QuantumCircuit> MeasureWhole(QuantumCircuit& source, bool in_place, bool active_only) {
  // Taken before the circuit is read; a copy links no engine core.
  const LinkedEngineHold hold = in_place ? LinkedEngineHold(source) : LinkedEngineHold();
  std::shared_ptr<QuantumCircuit> copy;
  if (!in_place) copy = source.copy("");
  QuantumCircuit& target = in_place ? source : *copy;
  const std::vector<uint64_t> shown =
      KeptClbits(target.classical_registers, target.num_clbits, ClbitRule::kShown, target.total_qubits);
  const uint64_t added_start = target.num_clbits;
  // The measurements are made, in a list of their own, before the register:
  // once the circuit has changed, nothing is left that can fail.
  InstructionList measurements;
  for (uint64_t q = 0; q < target.total_qubits; ++q) {
    if (active_only && !(q < target.qubit_used.size() && target.qubit_used[q] == 1)) continue;
    InstructionPtr record = NewRecord(kMeasure, "");
    record->qubits = {q};
    record->clbits = {q < shown.size() ? shown[q] : added_start + (q - shown.size())};
    measurements.push_back(std::move(record));
  }
  if (shown.size() < target.total_qubits) AddMeasurementRegister(target, target.total_qubits - shown.size(), hold);
  // Measurements that end the list never take the layout optimiser's
  // numbering, so they need not enter one by one.
  target.instructions.splice(target.instructions.end(), measurements);
  return in_place ? source.SharedHandle() : copy;
}

}  // namespace

// ---- measure ----

std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, uint64_t qubit, uint64_t classical_bit, std::string label) {
  return AppendMeasurements(qc, {{qubit, classical_bit}}, label, 1);
}

std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, uint64_t qubit, std::string label) {
  return AppendMeasurements(qc, {{qubit, qubit}}, label, 1);
}

std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const QuantumRegister& qr, std::string label) {
  return AppendMeasurements(qc, SameIndexPairs(qr), label, qr.size);
}

std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const QuantumRegister& qr, const ClassicalRegister& cr,
                                  std::string label) {
  if (qr.size != cr.size) {
    throw RunTimeError("The size of the QuantumRegister does not match the size of the ClassicalRegister.");
  }
  return AppendMeasurements(qc, RegisterPairs(qr, cr), label, qr.size);
}

std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const AncillaRegister& ar, std::string label) {
  return AppendMeasurements(qc, SameIndexPairs(ar), label, ar.size);
}

std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const AncillaRegister& ar, const ClassicalRegister& cr,
                                  std::string label) {
  if (ar.size != cr.size) {
    throw RunTimeError("The size of the AncillaRegister does not match the size of the ClassicalRegister.");
  }
  return AppendMeasurements(qc, RegisterPairs(ar, cr), label, ar.size);
}

std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list, std::string label) {
  MeasurePairs pairs;
  for (uint64_t q : QubitsOf(qubit_list)) pairs.emplace_back(q, q);
  return AppendMeasurements(qc, pairs, label, static_cast<int32_t>(qubit_list.size()));
}

std::shared_ptr<MeasGate> measure(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list,
                                  const std::vector<int64_t>& cbit_list, std::string label) {
  if (qubit_list.size() != cbit_list.size()) {
    throw RunTimeError("The length of the qubits list and the classical bits list are not the same.");
  }
  MeasurePairs pairs;
  for (std::size_t k = 0; k < qubit_list.size(); ++k) {
    pairs.emplace_back(static_cast<uint64_t>(qubit_list[k]), static_cast<uint64_t>(cbit_list[k]));
  }
  return AppendMeasurements(qc, pairs, label, static_cast<int32_t>(qubit_list.size()));
}

// add_bits is accepted for compatibility; the register is added whenever bits are missing.
std::shared_ptr<QuantumCircuit> measure_all(QuantumCircuit& qc, bool inPlace, bool /*add_bits*/) {
  return MeasureWhole(qc, inPlace, false);
}

std::shared_ptr<QuantumCircuit> measure_active(QuantumCircuit& qc, bool inPlace) {
  return MeasureWhole(qc, inPlace, true);
}

// ---- reset ----

std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, uint64_t qubit, std::string label) {
  return ResetQubits(qc, {qubit}, label);
}

std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list, std::string label) {
  return ResetQubits(qc, QubitsOf(qubit_list), label);
}

std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, const QuantumRegister& qr, std::string label) {
  return ResetQubits(qc, QubitsOf(qr), label);
}

std::shared_ptr<ResetGate> reset(QuantumCircuit& qc, const AncillaRegister& ar, std::string label) {
  return ResetQubits(qc, QubitsOf(ar), label);
}

// ---- barrier ----

std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, std::string label) {
  std::vector<uint64_t> all(qc.total_qubits);
  for (uint64_t q = 0; q < qc.total_qubits; ++q) all[q] = q;
  return BarrierOn(qc, all, label);
}

std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, const QuantumRegister& qr, std::string label) {
  return BarrierOn(qc, QubitsOf(qr), label);
}

std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, const AncillaRegister& ar, std::string label) {
  return BarrierOn(qc, QubitsOf(ar), label);
}

std::shared_ptr<BarrierGate> barrier(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list, std::string label) {
  return BarrierOn(qc, QubitsOf(qubit_list), label);
}

}  // namespace gates
