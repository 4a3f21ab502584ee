// The result's read-outs of the final quantum state, through the engine core
// that the result holds. Each holds the result's mutex and then the core's,
// so a read-out never overlaps a run or another read-out on the same engine.
#include <cctype>
#include <map>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "execution/engine_core.h"
#include "execution/result.h"

namespace HalcyonForge {

namespace {

const char* const kInvalidQubit = "Invalid qubit passed.";

std::vector<uint64_t> AllQubits(uint64_t n) {
  std::vector<uint64_t> qubits(n);
  for (uint64_t q = 0; q < n; ++q) qubits[q] = q;
  return qubits;
}

void RequireCore(const std::shared_ptr<EngineCore>& core, const char* message) {
  if (!core || !core->engine) throw RunTimeError(message);
}

std::string StatevectorLimitMessage() {
  return "State Vector is supported only for " + std::to_string(Result::kStatevectorQubitLimit) + " qubits or less.";
}

std::string DensityMatrixLimitMessage() {
  return "Density Matrix is supported only for " + std::to_string(Result::kDensityMatrixQubitLimit) +
         " qubits or less.";
}

}  // namespace

std::vector<std::complex<double>> Result::GetStatevector() {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireCore(core_, "Statevector is is no longer accessible for the given job.");
  RequireCompletedLocked();
  if (circuit_ && circuit_->num_qubits > kStatevectorQubitLimit) throw RunTimeError(StatevectorLimitMessage());
  std::lock_guard<std::mutex> engine_lock(core_->mutex);
  return core_->engine->GetStatevector();
}

std::vector<std::complex<double>> Result::GetAmplitude() {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireCore(core_, "Amplitude vector is no longer accessible for the given job.");
  RequireCompletedLocked();
  const CountsList counts = BuildCountsLocked();
  std::lock_guard<std::mutex> engine_lock(core_->mutex);
  std::vector<std::complex<double>> amplitudes;
  amplitudes.reserve(counts.size());
  for (const auto& entry : counts) amplitudes.push_back(core_->engine->GetAmplitude(entry.first));
  return amplitudes;
}

ResultData Result::Data() {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireCompletedLocked();
  ResultData data;
  data.counts = BuildCountsLocked();
  if (!core_ || !core_->engine) return data;
  data.has_core = true;
  std::lock_guard<std::mutex> engine_lock(core_->mutex);
  EngineClass& engine = *core_->engine;
  const uint64_t n = engine.GetNumberOfQubits();
  const bool circuit_small = !circuit_ || circuit_->num_qubits <= kStatevectorQubitLimit;
  if (circuit_small && n <= kStatevectorQubitLimit) {
    data.statevector = engine.GetStatevector();
    data.has_statevector = true;
  }
  // Entries of 2^n or 4^n values are left out where they would exhaust memory.
  if (n <= kDataProbabilitiesQubitLimit) {
    engine.GetProbabilities(AllQubits(n), data.probabilities);
    data.has_probabilities = true;
  }
  data.amplitudes.reserve(data.counts.size());
  for (const auto& entry : data.counts) data.amplitudes.push_back(engine.GetAmplitude(entry.first));
  if (n <= kDensityMatrixQubitLimit) {
    engine.GetDensityMatrix(AllQubits(n), data.densitymatrix);
    data.has_densitymatrix = true;
  }
  data.creg = engine.GetClassicalRegisterText();
  return data;
}

std::vector<double> Result::GetProbabilities(const std::vector<uint64_t>& qubits) {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireCore(core_, "Required data is no longer accessible for the given job.");
  RequireCompletedLocked();
  std::lock_guard<std::mutex> engine_lock(core_->mutex);
  EngineClass& engine = *core_->engine;
  const uint64_t n = engine.GetNumberOfQubits();
  std::vector<uint64_t> list = qubits;
  if (list.empty()) {
    list = AllQubits(n);
  } else {
    // A qubit listed twice has no place in the outcome layout.
    std::vector<bool> seen(n, false);
    for (uint64_t q : list) {
      if (q > n - 1 || seen[q]) throw RunTimeError(kInvalidQubit);
      seen[q] = true;
    }
  }
  std::vector<double> probabilities;
  engine.GetProbabilities(list, probabilities);
  return probabilities;
}

std::vector<std::vector<std::complex<double>>> Result::GetDensityMatrix() {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireCore(core_, "Density Matrix is no longer accessible for the given job.");
  RequireCompletedLocked();
  std::lock_guard<std::mutex> engine_lock(core_->mutex);
  EngineClass& engine = *core_->engine;
  const uint64_t n = engine.GetNumberOfQubits();
  if (n > kDensityMatrixQubitLimit) throw RunTimeError(DensityMatrixLimitMessage());
  std::vector<std::vector<std::complex<double>>> rows;
  engine.GetDensityMatrix(AllQubits(n), rows);
  return rows;
}

std::string Result::GetClassicalRegister() {
  std::lock_guard<std::mutex> lock(mutex_);
  RequireCore(core_, "Amplitude vector is no longer accessible for the given job.");
  std::lock_guard<std::mutex> engine_lock(core_->mutex);
  // The run has already relabelled the qubits by the final layout before
  // measuring, so the register needs no reordering of its own.
  return core_->engine->GetClassicalRegisterText();
}

std::complex<double> Result::GetPauliExpectationValue(const std::string& pauli, const std::vector<uint64_t>& qubits) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!core_ || !core_->engine) {
    throw RunTimeError("Core engine released. Pauli Exepctation Value can no longer be calculaed for the given job.");
  }
  if (!circuit_) {
    throw RunTimeError("QuantumCircuit released. Pauli Exepctation Value can no longer be calculaed for the given job.");
  }
  const uint64_t n = circuit_->num_qubits;
  if (pauli.empty() || pauli.size() > n) throw RunTimeError("Invalid Pauli operator.");
  std::string upper(pauli);
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c != 'I' && c != 'X' && c != 'Y' && c != 'Z') {
      throw RunTimeError("Illegal characters found in the Pauli operator");
    }
  }
  // One letter per listed qubit, each qubit once: anything else has no meaning.
  if (qubits.empty() || qubits.size() > n || qubits.size() != upper.size()) throw RunTimeError("Invalid qubit list.");
  for (uint64_t q : qubits) {
    if (q > n - 1) throw RunTimeError("Invalid qubit index in the list.");
  }
  for (std::size_t i = 0; i < qubits.size(); ++i) {
    for (std::size_t j = i + 1; j < qubits.size(); ++j) {
      if (qubits[i] == qubits[j]) throw RunTimeError("Invalid qubit list.");
    }
  }
  std::lock_guard<std::mutex> engine_lock(core_->mutex);
  return core_->engine->GetPauliExpectationValue(qubits, upper);
}

double Result::GetFidelity() {
  std::complex<double> amplitude;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RequireCore(core_, "Required data is no longer accessible for the given job.");
    if (!circuit_) throw RunTimeError("Result, unable to retrieve the QuantumCircuit.");
    RequireCompletedLocked();
    std::lock_guard<std::mutex> engine_lock(core_->mutex);
    const uint64_t n = core_->engine->GetNumberOfQubits();
    amplitude = core_->engine->GetAmplitude(std::string(n, '0'));
  }
  return amplitude.real() * amplitude.real() + amplitude.imag() * amplitude.imag();
}

}  // namespace HalcyonForge
