// The result's read-outs of the final quantum state, through the engine core
// that the result holds. Each takes what it needs from the result under the
// result's mutex, lets go of it, and then holds the core's mutex while it
// reads the engine: the run takes the core's mutex first and the result's
// inside it (to store outcomes), so the two are never taken the other way
// round. A read-out never overlaps a run or another read-out on one engine.
// What a read-out needs of the circuit is read first; the stored shots and
// the engine are read inside the caller's section (see UnlockedSection).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "circuit/shown_clbits.h"
#include "execution/engine_core.h"
#include "execution/measurement_store.h"
#include "execution/memory_budget.h"
#include "execution/result.h"

namespace HalcyonForge {

namespace {

const char* const kInvalidQubit = "Invalid qubit passed.";

std::vector<uint64_t> AllQubits(uint64_t n) {
  std::vector<uint64_t> qubits(n);
  for (uint64_t q = 0; q < n; ++q) qubits[q] = q;
  return qubits;
}

bool HasEngine(const std::shared_ptr<EngineCore>& core) { return core && core->engine; }

std::string StatevectorLimitMessage() {
  return "State Vector is supported only for " + std::to_string(Result::kStatevectorQubitLimit) + " qubits or less.";
}

std::string DensityMatrixLimitMessage() {
  return "Density Matrix is supported only for " + std::to_string(Result::kDensityMatrixQubitLimit) +
         " qubits or less.";
}

constexpr double kPythonFloatBytes = 40.0;    // a float object, its list slot and allocator overhead
constexpr double kPythonComplexBytes = 56.0;  // the same for a complex

// Bytes the probabilities of qubits need at their peak: the values the
// engine hands back, the Python objects made of them, and what the engine
// holds while it contracts the chain toward them.
double ProbabilityBytes(EngineClass& engine, const std::vector<uint64_t>& qubits) {
  const double values = std::ldexp(1.0, static_cast<int>(std::min<std::size_t>(qubits.size(), 4000)));
  // Past 60 qubits the values alone outgrow any memory (and the engine's
  // count of its outcomes): every width gets the same refusal.
  if (qubits.size() > 60) return values * (8.0 + kPythonFloatBytes);
  return values * (8.0 + kPythonFloatBytes) + engine.ProbabilitiesWorkspaceBytes(qubits);
}

// Bytes a density matrix of 4^n entries needs: the engine's product of its
// merged block and the rows in the engine's precision, the entries handed
// back, and the Python objects made of them.
double DensityMatrixBytes(uint64_t qubit_count, bool double_precision) {
  const double entries = std::ldexp(1.0, 2 * static_cast<int>(std::min<uint64_t>(qubit_count, 2000)));
  return entries * (2 * (double_precision ? 16.0 : 8.0) + 16.0 + kPythonComplexBytes);
}

void RequireProbabilityMemory(EngineClass& engine, const std::vector<uint64_t>& qubits) {
  RequireMemory(ProbabilityBytes(engine, qubits), "the probabilities of " + std::to_string(qubits.size()) + " qubits");
}

void RequireDensityMatrixMemory(uint64_t qubit_count, bool double_precision) {
  RequireMemory(DensityMatrixBytes(qubit_count, double_precision),
                "the density matrix of " + std::to_string(qubit_count) + " qubits");
}

}  // namespace

std::function<std::string(const std::string&)> Result::ShownRegisterText(const Snapshot& s) {
  // The register text shows what the counts show: the bits of the circuit's
  // output registers when it has some, and never a bit of a register that
  // discards (circuit/shown_clbits.h).
  return s.circuit ? ShownBitsMap(s.circuit->classical_registers) : nullptr;
}

Result::Snapshot Result::TakeSnapshot(const char* no_core_message, bool require_completed) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (no_core_message != nullptr && !HasEngine(core_)) {
    throw RunTimeError(StatelessReadoutMessageLocked(no_core_message));
  }
  if (require_completed) RequireCompletedLocked();
  return Snapshot{core_, circuit_};
}

namespace {

// Runs work(engine) inside section, holding the core's mutex, with check as
// the engine's interruption check; hands back what work made.
template <typename Work>
auto ReadEngine(EngineCore& core, const UnlockedSection& section, const InterruptionCheck& check, Work&& work) {
  std::optional<decltype(work(*core.engine))> value;
  RunUnlocked(section, [&] {
    std::lock_guard<ReleasingMutex> engine_lock(core.mutex);
    EngineClass::InterruptionScope scope(*core.engine, [&check] { PollInterruption(check); });
    value.emplace(work(*core.engine));
  });
  return std::move(*value);
}

}  // namespace

std::vector<std::complex<double>> Result::GetStatevector(const UnlockedSection& section,
                                                         const InterruptionCheck& check) {
  const Snapshot s = TakeSnapshot("Statevector is is no longer accessible for the given job.", true);
  if (s.circuit && s.circuit->num_qubits > kStatevectorQubitLimit) throw RunTimeError(StatevectorLimitMessage());
  return ReadEngine(*s.core, section, check, [](EngineClass& engine) { return engine.GetStatevector(); });
}

std::vector<std::complex<double>> Result::GetAmplitude(const UnlockedSection& section, const InterruptionCheck& check) {
  const Snapshot s = TakeSnapshot("Amplitude vector is no longer accessible for the given job.", true);
  CountsList counts;
  std::vector<std::complex<double>> amplitudes;
  RunUnlocked(section, [&] {
    // The stored shots first, under the result's mutex alone: a run takes
    // the core's mutex before the result's.
    counts = GetCounts({}, check);
    std::lock_guard<ReleasingMutex> engine_lock(s.core->mutex);
    EngineClass& engine = *s.core->engine;
    EngineClass::InterruptionScope scope(engine, [&check] { PollInterruption(check); });
    const uint64_t n = engine.GetNumberOfQubits();
    for (const auto& entry : counts) {
      if (const char* fault = AmplitudeBitstringFault(entry.first, n)) throw RunTimeError(fault);
    }
    amplitudes.reserve(counts.size());
    for (const auto& entry : counts) {
      PollInterruption(check);
      amplitudes.push_back(engine.GetAmplitude(entry.first));
    }
  });
  return amplitudes;
}

ResultData Result::Data(const UnlockedSection& section, const InterruptionCheck& check) {
  const Snapshot s = TakeSnapshot(nullptr, true);
  const bool circuit_small = !s.circuit || s.circuit->num_qubits <= kStatevectorQubitLimit;
  const auto shown = ShownRegisterText(s);
  ResultData data;
  RunUnlocked(section, [&] {
    data.counts = GetCounts({}, check);
    if (!s.core || !s.core->engine) return;
    data.has_core = true;
    std::lock_guard<ReleasingMutex> engine_lock(s.core->mutex);
    EngineClass& engine = *s.core->engine;
    EngineClass::InterruptionScope scope(engine, [&check] { PollInterruption(check); });
    const uint64_t n = engine.GetNumberOfQubits();
    if (circuit_small && n <= kStatevectorQubitLimit) {
      data.statevector = engine.GetStatevector();
      data.has_statevector = true;
    }
    // Entries of 2^n or 4^n values stop at a number of qubits, whatever the
    // machine; below it, one that does not fit raises MemoryError, as its
    // read-out alone does, rather than leave the entry out on this machine
    // and not on another.
    if (n <= kDataProbabilitiesQubitLimit) {
      RequireProbabilityMemory(engine, AllQubits(n));
      engine.GetProbabilities(AllQubits(n), data.probabilities);
      data.has_probabilities = true;
    }
    // One amplitude per key of the counts, at the key's position, or none at
    // all when some key names no basis state (as get_amplitude refuses then):
    // a list that left those keys out would give the others' amplitudes the
    // wrong keys' positions.
    bool every_key_named = true;
    for (const auto& entry : data.counts) every_key_named = every_key_named && !AmplitudeBitstringFault(entry.first, n);
    if (every_key_named) {
      data.amplitudes.reserve(data.counts.size());
      for (const auto& entry : data.counts) {
        PollInterruption(check);
        data.amplitudes.push_back(engine.GetAmplitude(entry.first));
      }
    }
    if (n <= kDensityMatrixQubitLimit) {
      RequireDensityMatrixMemory(n, engine.IsDoublePrecision());
      engine.GetDensityMatrix(AllQubits(n), data.densitymatrix);
      data.has_densitymatrix = true;
    }
    data.creg = engine.GetClassicalRegisterText();
    if (shown) data.creg = shown(data.creg);
  });
  return data;
}

std::vector<double> Result::GetProbabilities(const std::vector<uint64_t>& qubits, const UnlockedSection& section,
                                             const InterruptionCheck& check) {
  const Snapshot s = TakeSnapshot("Required data is no longer accessible for the given job.", true);
  return ReadEngine(*s.core, section, check, [&qubits](EngineClass& engine) {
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
    RequireProbabilityMemory(engine, list);
    std::vector<double> probabilities;
    engine.GetProbabilities(list, probabilities);
    return probabilities;
  });
}

std::vector<std::vector<std::complex<double>>> Result::GetDensityMatrix(const UnlockedSection& section,
                                                                        const InterruptionCheck& check) {
  const Snapshot s = TakeSnapshot("Density Matrix is no longer accessible for the given job.", true);
  return ReadEngine(*s.core, section, check, [](EngineClass& engine) {
    const uint64_t n = engine.GetNumberOfQubits();
    if (n > kDensityMatrixQubitLimit) throw RunTimeError(DensityMatrixLimitMessage());
    RequireDensityMatrixMemory(n, engine.IsDoublePrecision());
    std::vector<std::vector<std::complex<double>>> rows;
    engine.GetDensityMatrix(AllQubits(n), rows);
    return rows;
  });
}

std::string Result::GetClassicalRegister(const UnlockedSection& section, const InterruptionCheck& check) {
  const Snapshot s = TakeSnapshot("Amplitude vector is no longer accessible for the given job.", false);
  const auto shown = ShownRegisterText(s);
  // The run has already relabelled the qubits by the final layout before
  // measuring, so the register needs no reordering of its own.
  return ReadEngine(*s.core, section, check, [&shown](EngineClass& engine) {
    std::string text = engine.GetClassicalRegisterText();
    return shown ? shown(text) : text;
  });
}

std::complex<double> Result::GetPauliExpectationValue(const std::string& pauli, const std::vector<uint64_t>& qubits,
                                                      const UnlockedSection& section, const InterruptionCheck& check) {
  const Snapshot s = TakeSnapshot(
      "Core engine released. Pauli Exepctation Value can no longer be calculaed for the given job.", false);
  if (!s.circuit) {
    throw RunTimeError("QuantumCircuit released. Pauli Exepctation Value can no longer be calculaed for the given job.");
  }
  const uint64_t n = s.circuit->num_qubits;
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
  std::vector<uint64_t> sorted = qubits;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) throw RunTimeError("Invalid qubit list.");
  return ReadEngine(*s.core, section, check,
                    [&](EngineClass& engine) { return engine.GetPauliExpectationValue(qubits, upper); });
}

double Result::GetFidelity(const UnlockedSection& section, const InterruptionCheck& check) {
  const Snapshot s = TakeSnapshot("Required data is no longer accessible for the given job.", false);
  if (!s.circuit) throw RunTimeError("Result, unable to retrieve the QuantumCircuit.");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RequireCompletedLocked();
  }
  const std::complex<double> amplitude = ReadEngine(*s.core, section, check, [](EngineClass& engine) {
    return engine.GetAmplitude(std::string(engine.GetNumberOfQubits(), '0'));
  });
  return amplitude.real() * amplitude.real() + amplitude.imag() * amplitude.imag();
}

}  // namespace HalcyonForge
