// The outcome of one job: its descriptive texts, the measured bit strings of
// its shots and, once the run has finished, the engine core from which the
// final quantum state can still be read.
#pragma once
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "circuit/caller_walk.h"
#include "circuit/fork_handlers.h"
#include "circuit/interruption_poll.h"
#include "execution/result_counts.h"

class EngineCore;
class QuantumCircuit;

namespace HalcyonForge {

// A read-out reads the engine (under the core's mutex) or the stored shots
// (under the result's mutex), and makes the values handed back, inside the
// caller's section (circuit/caller_walk.h): the Python binding lets go of the
// interpreter lock there, so that other Python threads run meanwhile. What a
// read-out needs of its circuit, which only the lock keeps still, is read
// before, outside it.

// Stored bit strings packed one after another: string i is
// text[i == 0 ? 0 : ends[i - 1] .. ends[i]).
struct StoredShots {
  std::string text;
  std::vector<std::size_t> ends;
  std::size_t size() const { return ends.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

// What to_dict gathers, in its key order.
struct ResultDictionary {
  std::string backend_name, backend_version, date, header, qobj_id, job_id, status;
  std::string success;  // "Success" or "False"
  StoredShots results;
};

// What data() gathers; absent entries are left out of the dictionary.
struct ResultData {
  CountsList counts;
  bool has_core = false;
  bool has_statevector = false;
  std::vector<std::complex<double>> statevector;
  bool has_probabilities = false;
  std::vector<double> probabilities;
  // One per key of counts, in the same order; empty when a key names no
  // basis state of the engine's qubits.
  std::vector<std::complex<double>> amplitudes;
  bool has_densitymatrix = false;
  std::vector<std::vector<std::complex<double>>> densitymatrix;
  std::string creg;
};

class Result {
 public:
  // At most this many bit strings are kept.
  static constexpr std::size_t kMaxStoredBitstrings = 100000000;
  // Read-outs of at most this many stored bit strings run where they are
  // called (see RunSized).
  static constexpr std::size_t kReadInPlace = 256;
  // Read-outs that build 2^n or 4^n values refuse (or data() omits) beyond these.
  static constexpr uint64_t kStatevectorQubitLimit = 16;
  static constexpr uint64_t kDensityMatrixQubitLimit = 14;
  static constexpr uint64_t kDataProbabilitiesQubitLimit = 24;

  Result();
  Result(const std::string& backend_name, const std::string& backend_version, const std::string& qobj_id,
         const std::string& job_id, const std::string& date, const std::string& status,
         const std::string& header);
  ~Result();
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  const std::string backend_name;
  const std::string backend_version;
  const std::string qobj_id;
  const std::string job_id;
  const std::string date;
  const std::string status;
  const std::string header;

  bool Success() const;
  // The stored bit strings, copied inside section.
  std::vector<std::string> Results(const UnlockedSection& section = {}) const;
  // The same packed, for the Python read-outs; check is looked at between
  // slices of the copy, and what it throws ends the read-out.
  StoredShots CopyStoredShots(const UnlockedSection& section = {}, const InterruptionCheck& check = {}) const;

  // ---- for the run code ----
  void SetCircuit(std::shared_ptr<QuantumCircuit> circuit);
  // The shot count of the run, shown by Repr whatever later runs of the same
  // circuit ask for.
  void SetShots(int64_t shots);
  std::shared_ptr<QuantumCircuit> GetCircuit() const;
  // Appends one shot's bit string while fewer than kMaxStoredBitstrings are held.
  void AppendBitstring(const std::string& bits);
  // Makes room for one more bit string (std::bad_alloc where there is none),
  // which AppendReservedBitstring then takes without allocating: a shot's
  // store that must not fail half done (its line written, its bits not) asks
  // for the room first. Only the run's storing thread appends.
  void ReserveBitstring();
  void AppendReservedBitstring(std::string&& bits) noexcept;
  void SetTimes(const std::string& start, const std::string& end);
  void SetPeakMemory(uint64_t bytes);
  // Weight that truncation cut from the run's state (the largest over its
  // shots), whether the bond limit took part, and the run's bond limit and
  // precision for the warning text.
  void SetDiscardedWeight(double weight, bool bond_limit_cut, uint64_t bond_limit, bool double_precision);
  double DiscardedWeight() const;
  // The warning of a run whose truncation cut weight, handed out once (the
  // caller's thread issues it); empty when nothing was cut or it was taken.
  std::string TakeTruncationWarning();
  // A warning of how the run went (made on its thread, which calls no
  // Python), for the caller's thread to issue.
  void AddRunWarning(const std::string& text);
  // The run's warnings not yet handed out, the truncation warning last; each
  // is handed out once.
  std::vector<std::string> TakeWarnings();
  // Text for the user that a run on a thread which calls no Python (a queued
  // job's) met, as it would have printed it on the caller's thread (a
  // program's warning, with its line end), for the caller's thread to print.
  void AddRunNotice(const std::string& text);
  // The notices not yet handed out, in the order they came; each is handed
  // out once.
  std::vector<std::string> TakeNotices();
  // Holds core (null releases it); with link_circuit, the circuit's engine-core
  // link points at it too.
  void SetEngineCore(std::shared_ptr<EngineCore> core, bool link_circuit);
  // The run finished: the core is held (and linked from the circuit when
  // link_circuit is set) and the result is successful.
  void Complete(std::shared_ptr<EngineCore> core, bool link_circuit);
  // The run failed, or its job was cancelled (`cancelled`): read-outs
  // guarded by completion report this message, and so does every read-out
  // of a cancelled job (StatelessReadoutMessageLocked).
  void SetFailure(const std::string& message, bool cancelled = false);
  // Why the run failed (or that its job was cancelled); empty otherwise.
  std::string Failure() const;
  std::shared_ptr<EngineCore> GetEngineCore() const;

  // ---- Python methods ----
  // Those that read the stored shots or the engine do so inside section (see
  // above). The engine looks at check between the steps of a long
  // read-out (bringing a large state to canonical form); what it throws ends
  // the read-out, and a state left part way is brought there again by the
  // next one.
  ResultDictionary ToDict(const UnlockedSection& section = {}, const InterruptionCheck& check = {}) const;
  StoredShots GetMemory(const UnlockedSection& section = {}, const InterruptionCheck& check = {}) const;
  CountsList GetCounts(const UnlockedSection& section = {}, const InterruptionCheck& check = {}) const;
  uint64_t GetPeakMemorySize() const;
  std::string Repr(const UnlockedSection& section = {}, const InterruptionCheck& check = {}) const;

  std::vector<std::complex<double>> GetStatevector(const UnlockedSection& section = {},
                                                   const InterruptionCheck& check = {});
  std::vector<std::complex<double>> GetAmplitude(const UnlockedSection& section = {},
                                                 const InterruptionCheck& check = {});
  ResultData Data(const UnlockedSection& section = {}, const InterruptionCheck& check = {});
  std::vector<double> GetProbabilities(const std::vector<uint64_t>& qubits, const UnlockedSection& section = {},
                                       const InterruptionCheck& check = {});
  std::vector<std::vector<std::complex<double>>> GetDensityMatrix(const UnlockedSection& section = {},
                                                                  const InterruptionCheck& check = {});
  std::string GetClassicalRegister(const UnlockedSection& section = {}, const InterruptionCheck& check = {});
  std::complex<double> GetPauliExpectationValue(const std::string& pauli, const std::vector<uint64_t>& qubits,
                                                const UnlockedSection& section = {},
                                                const InterruptionCheck& check = {});
  double GetFidelity(const UnlockedSection& section = {}, const InterruptionCheck& check = {});

 private:
  // What a read-out needs, copied under mutex_: the core and the circuit.
  struct Snapshot {
    std::shared_ptr<EngineCore> core;
    std::shared_ptr<QuantumCircuit> circuit;
  };
  // Refuses (with StatelessReadoutMessageLocked(no_core_message), unless
  // null) a result without an engine and, with require_completed, one whose
  // run did not succeed.
  Snapshot TakeSnapshot(const char* no_core_message, bool require_completed) const;
  // Maps the engine's register text to the bits the run's circuit shows;
  // empty when it shows every bit.
  static std::function<std::string(const std::string&)> ShownRegisterText(const Snapshot& s);
  // What a read-out that finds no engine says: for a cancelled job, whose
  // run left no state, that it was cancelled, as the completion refusal says
  // it; otherwise `released`, the read-out's own words for an engine the
  // result no longer holds (caller holds mutex_).
  std::string StatelessReadoutMessageLocked(const char* released) const;
  // What Repr shows of the circuit, read where the caller keeps it still.
  struct CircuitFacts {
    bool present = false;
    uint64_t total_qubits = 0;
    double global_phase = 0.0;
    std::string name;
    uint64_t num_clbits = 0;
  };
  std::string ReprText(const CircuitFacts& facts, const InterruptionCheck& check) const;
  // Calls visit(bits) for each of the first n stored bit strings, n being
  // their number on entry, in slices under mutex_ with check looked at
  // between them: nothing that check runs is called with mutex_ held.
  // Appends made meanwhile go to later slots, which the slices leave alone.
  template <typename Visit>
  void VisitStoredShots(const InterruptionCheck& check, Visit&& visit) const;
  // Runs work on the spot for a few stored strings, where letting the
  // caller's lock go and taking it back would cost more than the work;
  // inside section otherwise.
  template <typename Work>
  void RunSized(const UnlockedSection& section, Work&& work) const;
  // Counts of the stored bit strings, check looked at as VisitStoredShots does.
  CountsList BuildCounts(const InterruptionCheck& check) const;
  // Throws the completion refusal unless the run succeeded (caller holds mutex_).
  void RequireCompletedLocked() const;

  mutable std::mutex mutex_;
  bool success_ = false;
  std::vector<std::string> results_;
  std::shared_ptr<QuantumCircuit> circuit_;
  int64_t shots_ = 1;
  std::string start_time_;
  std::string end_time_;
  uint64_t peak_memory_ = 0;
  double discarded_weight_ = 0.0;
  bool bond_limit_cut_ = false;
  uint64_t truncation_bond_limit_ = 0;
  bool truncation_double_precision_ = false;
  bool truncation_warning_taken_ = false;
  std::vector<std::string> run_warnings_;
  std::vector<std::string> run_notices_;
  std::string failure_;
  bool cancelled_ = false;
  std::shared_ptr<EngineCore> core_;
  // A fork waits until no shot thread or worker holds mutex_.
  ObjectForkLocks fork_locks_{ObjectLockKind::kResult, {&mutex_}};
};

// The refusal of a read-out of a job that failed or was cancelled, for why:
// "Job failed: " and why.
std::string JobFailedMessage(const std::string& why);

}  // namespace HalcyonForge
