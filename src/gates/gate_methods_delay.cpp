// delay: idle time on qubits, stored in nanoseconds.
#include <stdexcept>
#include <string>

#include "circuit/gate_ids.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace gates {

namespace {

using namespace gate_id;

// Adds delays to a circuit as one record per addressed qubit, either with a fixed length or with a
// named parameter. The numeric overloads refuse a negative duration, turn the unit text into an
// index and scale the value to nanoseconds before anything is appended. The symbolic overloads
// have no value to scale, so they put the parameter name and the unit index into the record
// instead. List and register overloads first become a qubit list and then share one numeric or one
// symbolic helper, while the single-qubit overloads do the same steps themselves.
const char* const kNegativeDelay = "Invalid duration: a delay cannot be negative.";

// Index of the unit among S, MS, US, NS, PS, DT (any letter case).
int LookUpUnit(const std::string& unit) {
  // The position in this table is the result, and ToNanoseconds switches on it, so the two must
  // keep the same order. Symbolic records also store the index as text: "us" becomes "US" and
  // yields 2.
  static const char* const kUnits[] = {"S", "MS", "US", "NS", "PS", "DT"};
  std::string upper = unit;
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  for (int index = 0; index < 6; ++index) {
    if (upper == kUnits[index]) return index;
  }
  // Reached when no entry matches exactly after upper-casing, so an empty text or one with spaces
  // around the unit is refused too.
  throw RunTimeError(
      "Invalid input for \"unit\". Try one of - \"s\", \"ms\", \"us\", \"ns\",\"ps\", or , \"dt\".");
}

// dt counts as a millisecond, like ms.
double ToNanoseconds(int32_t duration, int unit_index) {
  // An int32_t fits a double exactly, and scaling in double avoids integer overflow: 3 seconds is
  // already 3000000000 ns, beyond the int32_t range.
  const double value = static_cast<double>(duration);
  switch (unit_index) {
    case 0: return value * 1000000000.0;
    case 1: return value * 1000000.0;
    case 2: return value * 1000.0;
    case 3: return value;
    // The one unit finer than a nanosecond, so the result can be a fraction: 500 ps gives 0.5.
    case 4: return value / 1000.0;
    // Index 5, dt, arrives here, and so would a unit added to the table without its own case.
    default: return value * 1000000.0;
  }
}

// A delay record carries no matrix: an empty one in the precision in use.
void AppendDelayRecord(QuantumCircuit& qc, uint64_t qubit, double nanoseconds, const std::string& label) {
  qc.AppendInstruction(kDelay, HFL_GATE_MATRICES(GateMatrix<T>()), qubit, {nanoseconds}, qc.instructions, label);
}

// Carries names in place of a number: the parameter name first, the unit index second.
void AppendSymbolicDelayRecord(QuantumCircuit& qc, uint64_t qubit, const std::vector<std::string>& names,
                               const std::string& label) {
  qc.AppendParameterizedInstruction(kDelaySym, HFL_GATE_MATRICES(GateMatrix<T>()), qubit, names, qc.instructions,
                                    label);
}

std::shared_ptr<DelayGate> NumericDelay(QuantumCircuit& qc, int32_t duration, const std::vector<uint64_t>& qubits,
                                        const std::string& unit, const std::string& label) {
  // Tested before the unit, so a negative duration with a bad unit reports the duration, even for
  // an empty list.
  if (duration < 0) throw std::invalid_argument(kNegativeDelay);
  // The unit is looked up only when some qubit is addressed, as it is for
  // each qubit one by one; here once, before anything is appended.
  double nanoseconds = 0.0;
  if (!qubits.empty()) nanoseconds = ToNanoseconds(duration, LookUpUnit(unit));
  GateFields fields;
  // The gate shows the duration as it was given, without its unit: 5 with "us" gives "5" here,
  // while each record holds 5000.0.
  fields.param_names = {std::to_string(duration)};
  return MultiQubitEntry<DelayGate>(qc, qubits, label, fields,
                                    [&](uint64_t q) { AppendDelayRecord(qc, q, nanoseconds, label); });
}

std::shared_ptr<DelayGate> SymbolicDelay(QuantumCircuit& qc, const Parameter& duration,
                                         const std::vector<uint64_t>& qubits, const std::string& unit,
                                         const std::string& label) {
  std::vector<std::string> names;
  if (!qubits.empty()) names = {duration.name, std::to_string(LookUpUnit(unit))};
  GateFields fields;
  fields.param_names = {duration.name};
  fields.is_parameterized = true;
  // The lambda refers to locals of this call, so it must not be kept after the return. The gate
  // lists just the parameter name; the unit index goes into the records alone.
  return MultiQubitEntry<DelayGate>(qc, qubits, label, fields,
                                    [&](uint64_t q) { AppendSymbolicDelayRecord(qc, q, names, label); });
}

}  // namespace

std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, uint64_t qubit, std::string unit,
                                 std::string label) {
  if (duration < 0) throw std::invalid_argument(kNegativeDelay);
  // An unknown unit throws here, before the entry helper is called.
  const double nanoseconds = ToNanoseconds(duration, LookUpUnit(unit));
  GateFields fields;
  fields.param_names = {std::to_string(nanoseconds)};  // six decimals: 5000.000000
  return SingleQubitEntry<DelayGate>(qc, qubit, label, fields,
                                     [&](uint64_t q) { AppendDelayRecord(qc, q, nanoseconds, label); });
}

std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, const std::vector<int64_t>& qubit_vector,
                                 std::string unit, std::string label) {
  return NumericDelay(qc, duration, QubitsOf(qubit_vector), unit, label);
}

std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, const QuantumRegister& qr, std::string unit,
                                 std::string label) {
  return NumericDelay(qc, duration, QubitsOf(qr), unit, label);
}

std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, int32_t duration, const AncillaRegister& ar, std::string unit,
                                 std::string label) {
  return NumericDelay(qc, duration, QubitsOf(ar), unit, label);
}

std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration, uint64_t qubit, std::string unit,
                                 std::string label) {
  // The record keeps the unit index as its second name, for binding later.
  const std::vector<std::string> names = {duration.name, std::to_string(LookUpUnit(unit))};
  // Unlike the list forms, the gate gets both names here: for "ms", the parameter name and "1".
  GateFields fields;
  fields.param_names = names;
  fields.is_parameterized = true;
  return SingleQubitEntry<DelayGate>(qc, qubit, label, fields,
                                     [&](uint64_t q) { AppendSymbolicDelayRecord(qc, q, names, label); });
}

std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration,
                                 const std::vector<int64_t>& qubit_vector, std::string unit, std::string label) {
  return SymbolicDelay(qc, duration, QubitsOf(qubit_vector), unit, label);
}

std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration, const QuantumRegister& qr,
                                 std::string unit, std::string label) {
  return SymbolicDelay(qc, duration, QubitsOf(qr), unit, label);
}

std::shared_ptr<DelayGate> delay(QuantumCircuit& qc, const Parameter& duration, const AncillaRegister& ar,
                                 std::string unit, std::string label) {
  return SymbolicDelay(qc, duration, QubitsOf(ar), unit, label);
}

}  // namespace gates
