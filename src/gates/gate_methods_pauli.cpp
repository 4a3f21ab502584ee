// pauli: a Pauli string on a list of qubits, as one composite record.
#include <algorithm>
#include <vector>

#include "circuit/gate_ids.h"
#include "gates/gate_method_support.h"

using namespace gate_methods;

namespace gates {

namespace {

using namespace gate_id;

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::shared_ptr<PAULIGate> pauli(QuantumCircuit& qc, const std::vector<int64_t>& qubit_list,
                                 const std::string& pauli_operator, std::string label) {
  const std::size_t n = qubit_list.size();
  if (n != pauli_operator.size()) {
    throw RunTimeError("The length of the qubits list does not match the size of the Pauli operator string.");
  }
  // Letter k acts on entry n - 1 - k. Everything is checked in that order
  // before the circuit changes, so a refused call marks no qubit used. An
  // identity on a qubit outside the circuit is refused like any other letter.
  for (std::size_t k = 0; k < n; ++k) {
    const char letter = UpperLetter(pauli_operator[k]);
    if (letter != 'I' && letter != 'X' && letter != 'Y' && letter != 'Z') {
      throw RunTimeError("Invalid Pauli operator: " + pauli_operator);
    }
    if (static_cast<uint64_t>(qubit_list[n - 1 - k]) >= qc.total_qubits) throw RunTimeError(kInvalidQubit);
  }
  // One letter per qubit: a qubit named twice is refused, as two-qubit gates refuse it.
  std::vector<int64_t> sorted = qubit_list;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    throw RunTimeError("The qubit list has repeated entries.");
  }

  InstructionPtr composite = gate_methods::NewRecord(kComposite, label.empty() ? std::string("Pauli") : label);
  for (std::size_t k = 0; k < n; ++k) {
    const uint64_t q = static_cast<uint64_t>(qubit_list[n - 1 - k]);
    const char letter = UpperLetter(pauli_operator[k]);
    composite->qubits.push_back(q);
    if (q < qc.qubit_used.size()) qc.qubit_used[q] = 1;
    composite->pauli_letters.emplace_back(1, letter);
    switch (letter) {
      case 'X': qc.AppendInstruction(kX, HFL_GATE_MATRICES(GateMatrixX<T>), q, {}, composite->nested, label); break;
      case 'Y': qc.AppendInstruction(kY, HFL_GATE_MATRICES(GateMatrixY<T>), q, {}, composite->nested, label); break;
      case 'Z': qc.AppendInstruction(kZ, HFL_GATE_MATRICES(GateMatrixZ<T>), q, {}, composite->nested, label); break;
      default: break;
    }
  }
  qc.AddRecord(qc.instructions, composite);

  auto gate = std::make_shared<PAULIGate>(label);
  gate->AddInstruction(composite);
  GateFields fields;
  fields.num_qubits = static_cast<int32_t>(qc.total_qubits);
  FinishGate(*gate, qc, label, fields);
  return gate;
}

}  // namespace gates
