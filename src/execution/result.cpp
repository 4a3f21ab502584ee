/*
 * Collects what a run produces (bit strings, engine core, warnings, failure text) and hands it to
 * readers, possibly on other threads. Setters and getters lock mutex_ for themselves, while
 * methods ending in Locked expect the caller to hold it; the mutex is not recursive, so a locking
 * method must not be called under it. A shot is stored in two steps, ReserveBitstring and then
 * AppendReservedBitstring, so that running out of memory shows up in the first. Complete marks
 * success, and SetFailure records why there is none.
 */
#include "execution/result.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "circuit/errors.h"
#include "circuit/give_back.h"
#include "circuit/quantum_circuit.h"
#include "circuit/text_helpers.h"
#include "execution/engine_core.h"
#include "execution/job.h"

namespace HalcyonForge {

namespace {
const char* const kNotCompleted = "Job not completed yet. Try again later.";
}  // namespace

Result::Result() : date(GetTimestamp()), status("Functional") {}

Result::Result(const std::string& backend_name_, const std::string& backend_version_, const std::string& qobj_id_,
               const std::string& job_id_, const std::string& date_, const std::string& /*status*/,
               const std::string& header_)
    : backend_name(backend_name_),
      backend_version(backend_version_),
      qobj_id(qobj_id_),
      job_id(job_id_),
      date(date_),
      status("Functional"),
      header(header_) {}

Result::~Result() {
  // The shots kept here go now; the circuit and the engine core go with
  // their last holder, here or elsewhere.
  // Every shot's string is about as long as the first.
  const std::size_t text = results_.empty() || results_.front().capacity() < sizeof(std::string)
                               ? 0
                               : results_.front().capacity() + 1;
  // An estimate: strings short enough to sit inside the string object add no text. With 32-byte
  // string objects, a capacity of 1024 and 1000 shots of capacity 40 give 1024 * 32 + 1000 * 41 =
  // 73768 bytes.
  const std::size_t bytes = results_.capacity() * sizeof(std::string) + results_.size() * text;
  // Swapping with an empty vector gives the buffer back; clear() would keep its capacity. The
  // count is taken before, as nothing is left to measure afterwards.
  std::vector<std::string>().swap(results_);
  NoteFreed(bytes);
}

bool Result::Success() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return success_;
}

void Result::SetCircuit(std::shared_ptr<QuantumCircuit> circuit) {
  std::lock_guard<std::mutex> lock(mutex_);
  circuit_ = std::move(circuit);
}

void Result::SetShots(int64_t shots) {
  std::lock_guard<std::mutex> lock(mutex_);
  shots_ = shots;
}

std::shared_ptr<QuantumCircuit> Result::GetCircuit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return circuit_;
}

void Result::AppendBitstring(const std::string& bits) {
  // Copied up front, since the copy may throw and the final append is noexcept.
  std::string kept = bits;
  ReserveBitstring();
  AppendReservedBitstring(std::move(kept));
}

void Result::ReserveBitstring() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A full store is no error: at the limit no room is made, and the append then drops the shot.
  if (results_.size() < results_.capacity() || results_.size() >= kMaxStoredBitstrings) return;
  // Doubled, as an append grows it, within the limit.
  const std::size_t wanted = results_.size() + std::max<std::size_t>(results_.size(), 1);
  // Capacity goes 1, 2, 4, 8 and so on, so the cost of moving strings stays constant per shot on
  // average. The last step is cut to the limit instead of overshooting it.
  results_.reserve(std::min(wanted, kMaxStoredBitstrings));
}

// Can be noexcept because it adds only within existing capacity, where moving a string in
// allocates nothing. Without a reserved slot the shot is dropped silently, so ReserveBitstring has
// to come first.
void Result::AppendReservedBitstring(std::string&& bits) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (results_.size() < kMaxStoredBitstrings && results_.size() < results_.capacity())
    results_.push_back(std::move(bits));
}

void Result::SetTimes(const std::string& start, const std::string& end) {
  std::lock_guard<std::mutex> lock(mutex_);
  start_time_ = start;
  end_time_ = end;
}

void Result::SetPeakMemory(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  peak_memory_ = bytes;
}

// Only stores the figures; TakeTruncationWarning builds the text from them later. A new weight
// does not bring back a warning that was already taken.
void Result::SetDiscardedWeight(double weight, bool bond_limit_cut, uint64_t bond_limit, bool double_precision) {
  std::lock_guard<std::mutex> lock(mutex_);
  discarded_weight_ = weight;
  bond_limit_cut_ = bond_limit_cut;
  truncation_bond_limit_ = bond_limit;
  truncation_double_precision_ = double_precision;
}

double Result::DiscardedWeight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return discarded_weight_;
}

// Gives the warning once, then empty strings. A zero weight returns before the flag is set, so a
// weight recorded later is still reported. The printed cut comes from a squared floor, so its
// logarithm is halved: a squared floor of 1e-16 gives 0.5 * -16 = -8, printed as 1e-8.
std::string Result::TakeTruncationWarning() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!(discarded_weight_ > 0.0) || truncation_warning_taken_) return {};
  truncation_warning_taken_ = true;
  char weight[32];
  std::snprintf(weight, sizeof weight, "%.3g", discarded_weight_);
  // The floor on the values themselves, a power of ten.
  const std::string cut =
      "1e" + std::to_string(std::lround(0.5 * std::log10(SquaredSingularValueFloor(truncation_double_precision_))));
  if (!bond_limit_cut_) {
    // Only the cut of tiny singular values, which every mode applies.
    return "This run is approximate: singular values below " + cut +
           ", which every mode cuts, discarded a total weight of " + weight + " from its state.";
  }
  return std::string("This run is approximate: truncation discarded a total weight of ") + weight +
         " from its state (bond limit " + std::to_string(truncation_bond_limit_) +
         "). For an exact run use performance=\"LIBERAL\" or a larger threshold " +
         "(performance=\"CUSTOM\", threshold=N); singular values below " + cut + " are cut in every mode.";
}

void Result::AddRunWarning(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  run_warnings_.push_back(text);
}

std::vector<std::string> Result::TakeWarnings() {
  std::vector<std::string> warnings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties the stored list, so each warning is handed out once. The lock must end with
    // this block, because TakeTruncationWarning takes the same mutex.
    warnings.swap(run_warnings_);
  }
  std::string truncation = TakeTruncationWarning();
  if (!truncation.empty()) warnings.push_back(std::move(truncation));
  return warnings;
}

void Result::AddRunNotice(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  run_notices_.push_back(text);
}

std::vector<std::string> Result::TakeNotices() {
  std::vector<std::string> notices;
  std::lock_guard<std::mutex> lock(mutex_);
  notices.swap(run_notices_);
  return notices;
}

void Result::SetEngineCore(std::shared_ptr<EngineCore> core, bool link_circuit) {
  // Declared before the lock so that it is destroyed after it: if this was the last share of the
  // old core, its teardown runs with mutex_ already released.
  std::shared_ptr<EngineCore> previous;
  std::lock_guard<std::mutex> lock(mutex_);
  previous = std::move(core_);
  core_ = core;
  if (link_circuit && circuit_) circuit_->engine_core = core;
}

// Core and success flag change under one lock, so a reader that finds success_ set here also finds
// the core in place.
void Result::Complete(std::shared_ptr<EngineCore> core, bool link_circuit) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_ = core;
  if (link_circuit && circuit_) circuit_->engine_core = core;
  success_ = true;
}

void Result::SetFailure(const std::string& message, bool cancelled) {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = cancelled;
  // As JobV1::Fail: a message that does not fit gives way to a short one.
  try {
    // A failed assignment leaves the old text, which the handler then replaces. The text must not
    // stay empty, or RequireCompletedLocked would report the job as still unfinished.
    failure_ = message;
  } catch (const std::bad_alloc&) {
    failure_.assign(kOutOfMemoryMessage);
  }
}

std::string Result::Failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

std::shared_ptr<EngineCore> Result::GetEngineCore() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_;
}

// The caller holds mutex_. Success wins over a recorded failure, and an empty failure text counts
// as not completed yet.
void Result::RequireCompletedLocked() const {
  if (success_) return;
  if (!failure_.empty()) throw RunTimeError(JobFailedMessage(failure_));
  throw RunTimeError(kNotCompleted);
}

std::string Result::StatelessReadoutMessageLocked(const char* released) const {
  // Only a cancelled run with a text reports its own reason; other failures get the caller's
  // message.
  if (cancelled_ && !failure_.empty()) return JobFailedMessage(failure_);
  return released;
}

std::string JobFailedMessage(const std::string& why) { return "Job failed: " + why; }

ResultDictionary Result::ToDict(const UnlockedSection& section, const InterruptionCheck& check) const {
  ResultDictionary d;
  // The fields are copied together under the lock, giving one consistent snapshot, and the shots
  // follow after it is released. This body already runs inside section, so the shot copy is passed
  // an empty one.
  RunUnlocked(section, [&] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      d.backend_name = backend_name;
      d.backend_version = backend_version;
      d.date = date;
      d.header = header;
      d.qobj_id = qobj_id;
      d.job_id = job_id;
      d.status = status;
      d.success = success_ ? "Success" : "False";
    }
    d.results = CopyStoredShots({}, check);
  });
  return d;
}

StoredShots Result::GetMemory(const UnlockedSection& section, const InterruptionCheck& check) const {
  return CopyStoredShots(section, check);
}

uint64_t Result::GetPeakMemorySize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Throws while the lock is held; lock_guard releases it on the way out.
  RequireCompletedLocked();
  return peak_memory_;
}

}  // namespace HalcyonForge
