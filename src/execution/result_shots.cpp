// The result's read-outs of its stored bit strings: their copy, their counts
// and the text form. Each reads the strings in slices under the result's
// mutex and looks for interruption between slices, with the mutex let go: the
// check may run Python code (a signal handler) that calls another read-out of
// this result.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "execution/result.h"

#include "circuit/quantum_circuit.h"
#include "circuit/shown_clbits.h"
#include "circuit/text_helpers.h"
#include "execution/result_counts.h"

namespace HalcyonForge {

namespace {

// Bit strings read under the mutex at a time, and values sorted or counted
// between two looks at the interruption check.
constexpr std::size_t kSlice = std::size_t(1) << 16;

}  // namespace

template <typename Visit>
void Result::VisitStoredShots(const InterruptionCheck& check, Visit&& visit) const {
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = results_.size();
  }
  for (std::size_t begin = 0; begin < count; begin += kSlice) {
    // A few strings are read before anything would be looked at.
    if (begin != 0) PollInterruption(check);
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t end = std::min(count, begin + kSlice);
    for (std::size_t i = begin; i < end; ++i) visit(results_[i]);
  }
}

template <typename Work>
void Result::RunSized(const UnlockedSection& section, Work&& work) const {
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = results_.size();
  }
  if (count <= kReadInPlace) {
    work();
  } else {
    RunUnlocked(section, work);
  }
}

std::vector<std::string> Result::Results(const UnlockedSection& section) const {
  std::vector<std::string> copy;
  RunUnlocked(section, [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    copy = results_;
  });
  return copy;
}

StoredShots Result::CopyStoredShots(const UnlockedSection& section, const InterruptionCheck& check) const {
  StoredShots shots;
  RunSized(section, [&] {
    std::size_t count = 0, bytes = 0;
    VisitStoredShots(check, [&](const std::string& bits) {
      ++count;
      bytes += bits.size();
    });
    shots.text.reserve(bytes);
    shots.ends.reserve(count);
    VisitStoredShots(check, [&](const std::string& bits) {
      // Strings appended after the first pass are left for the next read-out.
      if (shots.ends.size() == count) return;
      shots.text += bits;
      shots.ends.push_back(shots.text.size());
    });
  });
  return shots;
}

CountsList Result::GetCounts(const UnlockedSection& section, const InterruptionCheck& check) const {
  CountsList counts;
  RunSized(section, [&] { counts = BuildCounts(check); });
  return counts;
}

CountsList Result::BuildCounts(const InterruptionCheck& check) const {
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = results_.size();
  }
  // Keys of 0s and 1s of one length, as measured bits are, sort as numbers;
  // others (a program's outputs of different lengths) are counted by text.
  BinaryKeys binary(count);
  bool fits = true;
  // A NUL, which ends a key, is no 0 or 1: such keys are cut and counted by text.
  VisitStoredShots(check, [&](const std::string& bits) { fits = fits && binary.Add(bits); });
  if (fits) return binary.Count(check);

  const StoredShots shots = CopyStoredShots({}, check);
  std::vector<std::string_view> keys(shots.size());
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const std::string_view bits = shots[i];
    // A key ends at its first NUL, as a C string would.
    keys[i] = bits.substr(0, std::min(bits.size(), bits.find('\0')));
  }
  return CountTexts(keys, check);
}

std::string Result::Repr(const UnlockedSection& section, const InterruptionCheck& check) const {
  // The circuit is read here, where the caller keeps it still; the shots,
  // which may be millions, inside the section.
  CircuitFacts facts;
  if (const std::shared_ptr<QuantumCircuit> circuit = GetCircuit()) {
    facts.present = true;
    facts.total_qubits = circuit->total_qubits;
    facts.global_phase = circuit->global_phase;
    facts.name = circuit->name;
    // The bits its shots show, as the register text counts them.
    facts.num_clbits = ShownClbitCount(circuit->classical_registers);
  }
  std::string text;
  RunSized(section, [&] { text = ReprText(facts, check); });
  return text;
}

std::string Result::ReprText(const CircuitFacts& facts, const InterruptionCheck& check) const {
  std::string head = "Result(backend_name = " + backend_name + ",backend_version = " + backend_version +
                     ",Job ID = " + job_id + ",'results':[";
  std::string tail = "],'device': 'CPU',";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tail += "start_time = " + start_time_ + ",end_time = " + end_time_ + ",date = " + date + ",status = " + status +
            ",header = " + header + ",'noise': 'ideal', 'parallel_shots' : 1, 'parallel_state_update' : 1";
    if (facts.present) {
      tail += ",qubits = " + std::to_string(facts.total_qubits) +
              ",global_phase = " + FormatDouble(facts.global_phase, std::chars_format::fixed, 6) +
              ",shots = " + std::to_string(shots_) + ",circuit_name = " + facts.name +
              ",classical_bits = " + std::to_string(facts.num_clbits);
    }
    tail += ")";
  }
  // The strings are measured first, so that the text is made once, at its
  // size: the stored shots of a large result run to hundreds of megabytes.
  std::size_t count = 0, bytes = 0;
  VisitStoredShots(check, [&](const std::string& bits) {
    ++count;
    bytes += bits.size();
  });
  std::string text;
  text.reserve(head.size() + bytes + count + tail.size());
  text += head;
  std::size_t taken = 0;
  VisitStoredShots(check, [&](const std::string& bits) {
    // Strings appended after the first pass are left for the next read-out.
    if (taken == count) return;
    if (taken++ != 0) text += ',';
    text += bits;
  });
  text += tail;
  return text;
}

}  // namespace HalcyonForge
