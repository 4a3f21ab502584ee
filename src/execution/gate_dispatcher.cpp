#include "execution/gate_dispatcher.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "circuit/composite_nesting.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/instruction_condition.h"
#include "circuit/instruction_text.h"
#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "circuit/qubit_order.h"
#include "circuit/registers.h"
#include "engine/engine_operations.h"
#include "execution/engine_core.h"
#include "execution/run_context.h"

namespace {

using namespace gate_id;

constexpr std::size_t kProgressTextWidth = 32;
constexpr auto kInterruptionPeriod = std::chrono::milliseconds(50);

// Set when the run's check, looked at by the engine inside a long step (the
// sweeps after a measurement or reset), threw on this thread: what it threw
// ends the run as it is, not as a failed measurement or reset.
thread_local bool engine_check_threw = false;

const char* const kInvalidQubit = "Invalid qubit passed to the gate instruction.";
const char* const kMeasureFailure = "Exception in Measurequbits\n";
const char* const kResetFailure = "Exception in ResetQubit\n";

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The kernel column of the gate table by gate id, so that a record finds its
// kernel with one load on every gate of every shot.
constexpr std::size_t kGateIdBound = [] {
  int32_t largest = 0;
  for (const GateKindRow& row : GateKinds) largest = std::max(largest, row.id);
  return static_cast<std::size_t>(largest) + 1;
}();
constexpr std::array<GateKernel, kGateIdBound> kKernelById = [] {
  std::array<GateKernel, kGateIdBound> kernels{};
  std::array<bool, kGateIdBound> listed{};
  for (std::size_t id = 0; id < kGateIdBound; ++id) kernels[id] = GateKernel::None;
  for (const GateKindRow& row : GateKinds) {
    const auto id = static_cast<std::size_t>(row.id);
    if (!listed[id]) kernels[id] = row.kernel;  // the first row of an id, as FindGateKind
    listed[id] = true;
  }
  return kernels;
}();

// None for an id no row has (a record built by hand).
GateKernel KernelOf(int32_t gate_id) {
  if (gate_id < 0 || static_cast<std::size_t>(gate_id) >= kGateIdBound) return GateKernel::None;
  return kKernelById[static_cast<std::size_t>(gate_id)];
}

// Kinds whose one-qubit records the engine applies with a kernel of its own,
// reading no matrix; every other one-qubit kind goes through its 2x2 matrix.
constexpr bool IsOneQubitKernel(GateKernel kernel) {
  return kernel == GateKernel::X || kernel == GateKernel::T || kernel == GateKernel::S ||
         kernel == GateKernel::Tdg || kernel == GateKernel::Sdg || kernel == GateKernel::Identity;
}

void ApplyOneQubitKernel(EngineClass& engine, GateKernel kernel, uint64_t position) {
  switch (kernel) {
    case GateKernel::X: engine.ApplyX(position); break;
    case GateKernel::T: engine.ApplyT(position); break;
    case GateKernel::S: engine.ApplyS(position); break;
    case GateKernel::Tdg: engine.ApplyTdg(position); break;
    case GateKernel::Sdg: engine.ApplySdg(position); break;
    case GateKernel::Identity: engine.ApplyIdentity(position); break;
    default: break;
  }
}

// The engine operation that applies a two-qubit record of this kind (the
// kernel column of the gate table); 0, which every engine refuses, for a kind
// no run applies.
int32_t TwoQubitOperationOf(int32_t gate_id) {
  switch (KernelOf(gate_id)) {
    case GateKernel::Matrix2: return engine_op::kMatrix;
    case GateKernel::CX: return engine_op::kCX;
    case GateKernel::CZ: return engine_op::kCZ;
    case GateKernel::Swap: return engine_op::kSWAP;
    case GateKernel::CU1: return engine_op::kCU1;
    case GateKernel::Identity: return engine_op::kId;
    default: return 0;
  }
}

// How a refusal names a record's gate: by its name, or by its number when no
// gate kind has it (a record built by hand).
std::string GateOf(const Instruction& record) {
  const std::string name = GetGateName(record);
  return name.empty() ? "with unknown gate id " + std::to_string(record.gate_id) : name;
}

// The engine gets the record's matrix of its own precision (records carry
// both, each built from the gate's parameters; one left empty by hand is
// derived from the other). Returns the start stamp.
template <typename T>
int64_t ApplyRecordMatrix(PrecisionEngine<T>& engine, const Instruction& record, std::size_t arity, uint64_t p0,
                          uint64_t p1) {
  using Matrix = GateMatrix<T>;
  const long expected = arity == 1 ? 2 : 4;
  Matrix converted;
  const Matrix* m = &record.Matrix<T>();
  if (m->size() == 0) {
    if constexpr (std::is_same_v<T, double>) {
      converted = ToPrecision<double>(record.matrix_float);
    } else {
      converted = ToPrecision<float>(record.matrix_double);
    }
    m = &converted;
  }
  if (m->rows() != expected || m->cols() != expected) {
    throw RunTimeError("Instruction " + GateOf(record) + " has no valid gate matrix.");
  }
  const int64_t started = SteadyNanoseconds();
  if (arity == 1) {
    engine.ApplyOneQubitGate(m->data(), 2, 2, p0);
  } else {
    engine.ApplyTwoQubitGate(m->data(), 4, 4, TwoQubitOperationOf(record.gate_id), p0, p1);
  }
  return started;
}

// e^{i phase} on the whole state: a diagonal one-qubit gate on any site.
template <typename T>
void ApplyPhase(PrecisionEngine<T>& engine, double phase) {
  const std::complex<T> factor(static_cast<T>(std::cos(phase)), static_cast<T>(std::sin(phase)));
  const std::complex<T> m[4] = {factor, std::complex<T>(0), std::complex<T>(0), factor};
  engine.ApplyOneQubitGate(m, 2, 2, 0);
}

class Walker {
 public:
  Walker(EngineCore& core, const RunContext& context, bool nested, uint64_t limit)
      : core_(core),
        engine_(*core.engine),
        double_engine_(dynamic_cast<PrecisionEngine<double>*>(core.engine.get())),
        float_engine_(dynamic_cast<PrecisionEngine<float>*>(core.engine.get())),
        context_(context),
        nested_(nested),
        limit_(limit) {}

  void Run(const InstructionList& list, int64_t start);

 private:
  // Applies a pending final layout and keeps the state before the first
  // measurement or reset: the later shots resume from it, and the amplitude
  // of a measured bit string is read from it, at one shot as at many. A
  // circuit that neither measures nor resets reaches this point at its end,
  // where the state kept would be the final state over again. The
  // qubits stay where the gates left them: measurements, resets and a
  // guide's characters find them through the position maps, and moving them
  // back would cost one decomposition per inversion of the order, and cut
  // what that order needs beyond the bond limit. Only amplitudes (read on
  // every shot) need the natural order here. A prepared core that walks from
  // the start again (its backup could not be kept) still renames here,
  // before its measurements.
  void BackupPoint() {
    RenameByLayout();
    if (!core_.state_prepared && measures_) engine_.TakeBackup();
  }
  void RenameByLayout() {
    if (!context_.options.generate_amplitude) {
      engine_.ApplyQubitRemap();
    } else {
      engine_.RestoreNaturalQubitOrder();
    }
    engine_.qubit_remap.clear();
  }
  // Where the optimiser's renumbered records end ahead of the first
  // measurement: the pending relabelling (final layout and renumbering
  // composed) is split, the renumbering applied here, so that the records
  // up to the first measurement use the caller's numbers, and the final
  // layout left pending for BackupPoint.
  void RenameRenumbered();

  bool ConditionHoldsNow(const Instruction& record) const;
  uint64_t Position(const Instruction& record, std::size_t k) const;
  void PrintProgress(const Instruction& record, uint64_t counter, std::size_t count) const;
  // Applies the record and returns how many records it consumed (1); 0 for
  // a composite, whose records the caller walks. A measurement joins the
  // pending batch, and a delay met while one is pending waits after it.
  std::size_t Dispatch(Instruction& record);
  void ApplyMatrixGate(Instruction& record);
  void Wait(Instruction& delay);
  // A composite's own phase, as it starts to run.
  void ApplyCompositePhase(const Instruction& composite);

  // Consecutive measurements go to the engine in one call, which takes their
  // qubits in ascending order when a guide forces the outcomes (so a guide's
  // outcomes depend on where a batch ends). A batch ends where the text that
  // qasm3() writes of the circuit ends it on every road that runs that text:
  // a run of a program interpreted once per shot runs what it gained so far
  // where the program reads a measured bit, and the loader keeps no delay
  // and decides at once every condition on a bit no measurement wrote since
  // the last such read. So a delay, a composite's start or end and a
  // condition that reads no bit measured since the last read (decided on
  // the spot, its record skipped or taken as if unconditioned) leave a batch
  // open; a condition that reads such a bit is a read: the batch ends
  // before it, and every bit measured until then counts as read. Anything
  // else that acts ends the batch; so does the end of a walk, which a limited
  // walk reaches at its limit.
  void JoinBatch(Instruction& measurement);
  void EndBatch();
  // The bits measured since the last read, which a condition that reads one
  // of them reads as a run of the text does.
  void NoteMeasured(const Instruction& measurement);
  bool ReadsUnreadBit(const Instruction& record) const;
  void MarkAllRead();

  // Gathers, from it on, a layer of instructions that can run concurrently:
  // unconditioned one-qubit gates and two-qubit gates on neighbouring
  // positions, no site touched by two two-qubit gates. With two or more
  // two-qubit gates in it the layer is applied on the engine's threads and
  // the number of instructions applied is returned; otherwise 0, and the
  // instructions go the usual way. Stops after the instruction at which
  // stop_after(list position) holds.
  std::size_t RunLayer(InstructionList::const_iterator it, InstructionList::const_iterator end, uint64_t counter,
                       uint64_t position, std::size_t count, bool show_progress,
                       const std::function<bool(uint64_t)>& stop_after);
  // Sites of the layer's one- or two-qubit gate, or false when the record
  // cannot join a layer.
  bool LayerSites(const Instruction& record, uint64_t& low, uint64_t& high) const;
  void UpdatePeakMemory() {
    const uint64_t size = engine_.GetStateMemorySize();
    if (size > core_.peak_memory) core_.peak_memory = size;
  }

  EngineCore& core_;
  EngineClass& engine_;
  // The engine as the one precision it has (the other pointer is null).
  PrecisionEngine<double>* const double_engine_;
  PrecisionEngine<float>* const float_engine_;
  const RunContext& context_;
  const bool nested_;
  const uint64_t limit_;
  // A measurement or reset runs in the walked circuit (set by Run).
  bool measures_ = false;
  // The measurements of the open batch, and the delays met since it opened.
  std::vector<Instruction*> batch_;
  std::vector<Instruction*> batch_delays_;
  // Per classical bit, whether it was measured since the last read; and
  // those bits, each once.
  std::vector<char> unread_;
  std::vector<uint64_t> unread_bits_;
  // Layer bookkeeping, kept between layers: the task of each site (-1: none),
  // and the list position before which no layer is tried again (in the list
  // being walked: the circuit's, or a composite's).
  std::vector<int64_t> site_task_;
  uint64_t no_layer_before_ = 0;
};

bool Walker::ConditionHoldsNow(const Instruction& record) const {
  return ConditionHolds(record, engine_.GetNumberOfClbits(),
                        [this](uint64_t clbit) { return engine_.GetClbitValue(clbit); });
}

bool Walker::ReadsUnreadBit(const Instruction& record) const {
  if (unread_bits_.empty()) return false;
  if (record.condition_kind == 1) return record.condition_bit < unread_.size() && unread_[record.condition_bit];
  const ClassicalRegister* reg = record.condition_register.get();
  if (reg == nullptr || reg->start < 0 || reg->size <= 0) return false;
  const auto first = static_cast<uint64_t>(reg->start);
  const auto size = static_cast<uint64_t>(reg->size);
  // Whichever is shorter: the bits measured, or the register's bits.
  if (unread_bits_.size() < size) {
    for (uint64_t clbit : unread_bits_)
      if (clbit >= first && clbit - first < size) return true;
    return false;
  }
  for (uint64_t k = first; k < unread_.size() && k - first < size; ++k)
    if (unread_[k]) return true;
  return false;
}

void Walker::NoteMeasured(const Instruction& measurement) {
  if (measurement.clbits.empty()) return;
  const uint64_t clbit = measurement.clbits[0];
  // Sized at the first measurement: a walk that measures nothing needs none.
  if (unread_.empty()) unread_.assign(engine_.GetNumberOfClbits(), 0);
  if (clbit >= unread_.size() || unread_[clbit]) return;
  unread_[clbit] = 1;
  unread_bits_.push_back(clbit);
}

void Walker::MarkAllRead() {
  for (uint64_t clbit : unread_bits_) unread_[clbit] = 0;
  unread_bits_.clear();
}

void Walker::RenameRenumbered() {
  const std::vector<uint64_t>& renumbering = context_.renumbering;
  if (engine_.qubit_remap.empty()) return;
  // The pending relabelling is renumbering[own[k]] for the run's layout own
  // (QubitOrder::EngineLayout): own is left once the renumbering is applied.
  const std::vector<uint64_t> back = InverseNumbering(renumbering);
  std::vector<uint64_t> own(engine_.qubit_remap.size());
  bool moves = false;
  for (std::size_t k = 0; k < own.size(); ++k) {
    const uint64_t q = engine_.qubit_remap[k];
    own[k] = q < back.size() ? back[q] : q;
    moves = moves || own[k] != k;
  }
  engine_.qubit_remap = renumbering;
  RenameByLayout();
  if (moves) engine_.qubit_remap = std::move(own);
}

uint64_t Walker::Position(const Instruction& record, std::size_t k) const {
  if (k >= record.qubits.size() || record.qubits[k] >= engine_.GetNumberOfQubits()) throw RunTimeError(kInvalidQubit);
  return engine_.GetQubitPosition(record.qubits[k]);
}

void Walker::PrintProgress(const Instruction& record, uint64_t counter, std::size_t count) const {
  std::string text;
  try {
    InstructionToText(text, record, *context_.names);
  } catch (const std::exception&) {
    // The line is informative only; an unnamed bit leaves its text out.
  }
  // A label may hold NUL characters; a terminal line must not. Long texts
  // are cut (never inside a UTF-8 sequence); short ones are not padded, so
  // the line carries no filler bytes.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  if (text.size() > kProgressTextWidth) {
    std::size_t cut = kProgressTextWidth;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  PrintText("\rExec: " + std::to_string(counter + 1) + " of " + std::to_string(count) + ": " + text + " " +
            engine_.GetMemoryReport());
}

void Walker::ApplyMatrixGate(Instruction& record) {
  const std::size_t arity = record.qubits.size();
  if (arity == 0) {
    record.start_stamp = SteadyNanoseconds();
    engine_.ApplyNoQubitOperation(record.gate_id);
    record.end_stamp = SteadyNanoseconds();
    return;
  }
  if (arity >= 3) {
    throw RunTimeError("Instruction " + GateOf(record) + " acts on " + std::to_string(arity) +
                       " qubits; only composite instructions may act on three or more.");
  }
  const uint64_t p0 = Position(record, 0);
  const uint64_t p1 = arity == 2 ? Position(record, 1) : 0;
  if (arity == 2 && record.qubits[0] == record.qubits[1]) throw RunTimeError(kInvalidQubit);

  if (double_engine_ != nullptr) {
    record.start_stamp = ApplyRecordMatrix(*double_engine_, record, arity, p0, p1);
  } else if (float_engine_ != nullptr) {
    record.start_stamp = ApplyRecordMatrix(*float_engine_, record, arity, p0, p1);
  } else {
    throw RunTimeError("The engine " + engine_.GetEngineName() + " cannot apply gate matrices.");
  }
  record.end_stamp = SteadyNanoseconds();
}

void Walker::ApplyCompositePhase(const Instruction& composite) {
  if (composite.global_phase == 0.0 || engine_.GetNumberOfQubits() == 0) return;
  if (double_engine_ != nullptr) {
    ApplyPhase(*double_engine_, composite.global_phase);
  } else if (float_engine_ != nullptr) {
    ApplyPhase(*float_engine_, composite.global_phase);
  } else {
    throw RunTimeError("The engine " + engine_.GetEngineName() + " cannot apply gate matrices.");
  }
}

void Walker::JoinBatch(Instruction& measurement) {
  measurement.start_stamp = SteadyNanoseconds();
  batch_.push_back(&measurement);
  NoteMeasured(measurement);
}

void Walker::EndBatch() {
  if (!batch_.empty()) {
    engine_check_threw = false;
    try {
      const uint64_t num_qubits = engine_.GetNumberOfQubits();
      const uint64_t num_clbits = engine_.GetNumberOfClbits();
      std::vector<uint64_t> qubits;
      std::vector<uint64_t> clbits;
      qubits.reserve(batch_.size());
      clbits.reserve(batch_.size());
      for (const Instruction* record : batch_) {
        if (record->qubits.empty() || record->clbits.empty() || record->qubits[0] >= num_qubits ||
            record->clbits[0] >= num_clbits) {
          throw RunTimeError(kMeasureFailure);
        }
        qubits.push_back(record->qubits[0]);
        clbits.push_back(record->clbits[0]);
      }
      engine_.Measurequbits(qubits, clbits);
    } catch (const std::bad_alloc&) {
      throw;  // MemoryError, not a failed measurement
    } catch (const std::exception&) {
      if (engine_check_threw) throw;
      throw RunTimeError(kMeasureFailure);
    }
    const int64_t finished = SteadyNanoseconds();
    for (Instruction* record : batch_) record->end_stamp = finished;
    batch_.clear();
  }
  // The delays met while the batch was open wait now, in their order.
  for (std::size_t k = 0; k < batch_delays_.size(); ++k) Wait(*batch_delays_[k]);
  batch_delays_.clear();
}

void Walker::Wait(Instruction& delay) {
  const double duration = delay.params.at(0);
  delay.start_stamp = SteadyNanoseconds();
  if (duration >= 1.0) {
    // Slept in slices so that a long delay can be interrupted.
    const auto total = std::chrono::nanoseconds(static_cast<int64_t>(std::fmin(std::trunc(duration), 1.0e18)));
    const auto slice = std::chrono::nanoseconds(std::chrono::milliseconds(50));
    const auto until = std::chrono::steady_clock::now() + total;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
      if (context_.interruption_check) context_.interruption_check();
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(slice, until - now));
    }
  }
  delay.end_stamp = SteadyNanoseconds();
}

std::size_t Walker::Dispatch(Instruction& record) {
  switch (record.gate_id) {
    case kMeasure:
      JoinBatch(record);
      return 1;
    case kBarrierAlt:
    case kBarrier:
      record.start_stamp = SteadyNanoseconds();
      record.end_stamp = record.start_stamp;
      return 1;
    case kReset: {
      record.start_stamp = SteadyNanoseconds();
      // A reset finds its qubit through the position maps, as a measurement
      // does: putting every qubit back in natural order first would cut
      // whatever that order needs beyond the bond limit, for a reset that
      // may touch none of it.
      RenameByLayout();
      const uint64_t position = Position(record, 0);
      engine_check_threw = false;
      try {
        engine_.ResetQubit(position);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        if (engine_check_threw) throw;
        throw RunTimeError(kResetFailure);
      }
      record.end_stamp = SteadyNanoseconds();
      return 1;
    }
    case kComposite:
      return 0;  // Run walks its records next
    case kDelay:
      if (batch_.empty()) {
        Wait(record);
      } else {
        batch_delays_.push_back(&record);
      }
      return 1;
    default: {
      const GateKernel kernel = KernelOf(record.gate_id);
      if (!IsOneQubitKernel(kernel)) {
        ApplyMatrixGate(record);
        return 1;
      }
      const uint64_t position = Position(record, 0);
      record.start_stamp = SteadyNanoseconds();
      ApplyOneQubitKernel(engine_, kernel, position);
      record.end_stamp = SteadyNanoseconds();
      return 1;
    }
  }
}

bool Walker::LayerSites(const Instruction& record, uint64_t& low, uint64_t& high) const {
  if (record.has_condition) return false;
  switch (record.gate_id) {
    case kMeasure:
    case kBarrier:
    case kBarrierAlt:
    case kReset:
    case kComposite:
    case kDelay:
      return false;
    default:
      break;
  }
  const uint64_t n = engine_.GetNumberOfQubits();
  const std::size_t arity = record.qubits.size();
  if (arity == 0 || arity > 2) return false;
  for (uint64_t q : record.qubits)
    if (q >= n) return false;
  const bool one_qubit_kind = IsOneQubitKernel(KernelOf(record.gate_id));
  low = high = engine_.GetQubitPosition(record.qubits[0]);
  if (arity == 1 || one_qubit_kind) return true;
  const uint64_t other = engine_.GetQubitPosition(record.qubits[1]);
  // Gates whose qubits are apart move qubits, which is no local change.
  if (other + 1 != low && low + 1 != other) return false;
  low = std::min(low, other);
  high = low + 1;
  return true;
}

std::size_t Walker::RunLayer(InstructionList::const_iterator it, InstructionList::const_iterator end,
                             uint64_t counter, uint64_t position, std::size_t count, bool show_progress,
                             const std::function<bool(uint64_t)>& stop_after) {
  if (position < no_layer_before_) return 0;
  const uint64_t n = engine_.GetNumberOfQubits();
  if (site_task_.size() != n) site_task_.assign(n, -1);
  // Each task: the records of its sites in list order, and whether it holds
  // a two-qubit gate. A task without one that a two-qubit gate reaches is
  // folded into that gate's task.
  std::vector<std::vector<InstructionList::const_iterator>> tasks;
  std::vector<char> has_pair, alive;
  std::vector<uint64_t> touched;
  std::size_t pairs = 0, taken = 0;
  auto cur = it;
  for (; cur != end; ++cur) {
    uint64_t low = 0, high = 0;
    if (!LayerSites(**cur, low, high)) break;
    if (high != low) {
      const int64_t a = site_task_[low], b = site_task_[high];
      if ((a >= 0 && has_pair[size_t(a)]) || (b >= 0 && has_pair[size_t(b)])) break;
      tasks.emplace_back();
      has_pair.push_back(1);
      alive.push_back(1);
      const int64_t t = int64_t(tasks.size()) - 1;
      for (const int64_t from : {a, b}) {
        if (from < 0) continue;
        auto& source = tasks[size_t(from)];
        tasks[size_t(t)].insert(tasks[size_t(t)].end(), source.begin(), source.end());
        source.clear();
        alive[size_t(from)] = 0;
      }
      tasks[size_t(t)].push_back(cur);
      site_task_[low] = site_task_[high] = t;
      touched.push_back(low);
      touched.push_back(high);
      ++pairs;
    } else if (site_task_[low] >= 0) {
      tasks[size_t(site_task_[low])].push_back(cur);
    } else {
      tasks.emplace_back(1, cur);
      has_pair.push_back(0);
      alive.push_back(1);
      site_task_[low] = int64_t(tasks.size()) - 1;
      touched.push_back(low);
    }
    ++taken;
    if (stop_after(position + taken - 1)) {
      ++cur;
      break;
    }
  }
  for (uint64_t site : touched) site_task_[site] = -1;
  if (pairs < 2) {
    no_layer_before_ = position + std::max<std::size_t>(taken, 1);
    return 0;
  }
  if (show_progress) {
    uint64_t k = counter;
    for (auto record = it; record != cur; ++record) PrintProgress(**record, k++, count);
  }
  std::vector<std::function<void()>> work;
  work.reserve(tasks.size());
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    if (!alive[t]) continue;
    const auto* records = &tasks[t];
    work.emplace_back([this, records]() {
      for (const auto& record : *records) Dispatch(**record);
    });
  }
  engine_.ApplyConcurrently(work);
  UpdatePeakMemory();
  return taken;
}

void Walker::Run(const InstructionList& list, int64_t start) {
  const MeasurementLayout& layout = context_.measurements;
  const RecordPath& first = layout.first_measurement;
  measures_ = layout.measures;
  // The points where a whole walk of the circuit's own list renames its
  // qubits and keeps its backup: the first measurement that runs (by list
  // positions: a skipped conditioned record ahead of it must not move it),
  // and, where the optimiser renumbered records ahead of it and it lies
  // beyond them, the end of those records.
  const bool watch = !nested_ && limit_ == 0 && !first.empty();
  bool first_passed = !watch;
  bool renumbered_passed = true;
  uint64_t renumbered_end = 0;
  if (watch && !context_.renumbering.empty()) {
    renumbered_end = std::min<uint64_t>(context_.renumbered_count, first[0]);
    renumbered_passed = first.size() == 1 && renumbered_end == first[0];
  }

  // The composites whose records are being walked, outermost first, each
  // with where the walk stands in the list that holds it. They are kept
  // here rather than in a frame per level, so that composites nested to any
  // depth run on the smallest stack.
  struct Enclosing {
    Instruction* composite;
    const InstructionList* list;
    InstructionList::const_iterator it;
    uint64_t counter;
    uint64_t position;
    uint64_t no_layer_before;
    bool on_path;
  };
  std::vector<Enclosing> enclosing;
  const InstructionList* current = &list;
  auto it = list.begin();
  uint64_t counter = 0;
  // The position in the list being walked; the backup point and the limit
  // are found by positions. on_path: the composites being walked are those
  // on the way to the first measurement.
  uint64_t position = 0;
  bool on_path = true;

  if (!nested_) {
    if (start == kResumeAtFirstMeasurement && measures_ && engine_.HasBackup()) {
      // The state before the first measurement, renamed already: the walk
      // goes on from that measurement, inside the composites that hold it,
      // whose phases the state carries.
      engine_.RestoreBackup();
      for (std::size_t d = 0; d + 1 < first.size(); ++d) {
        it = ListPosition(*current, first[d]);
        Instruction& composite = **it;
        enclosing.push_back({&composite, current, it, first[d], first[d], 0, true});
        current = &composite.nested;
      }
      it = ListPosition(*current, first.back());
      counter = position = first.back();
      first_passed = renumbered_passed = true;
    } else if (start > 0) {
      // A circuit that grows while it runs goes on from the state the last
      // limited walk left, near the end of its list; its backup is kept for
      // amplitudes only.
      it = ListPosition(list, static_cast<uint64_t>(start));
      counter = position = static_cast<uint64_t>(start);
      if (it == list.end()) return;
    }
  }

  const bool show_progress = !context_.options.quiet && !context_.async_mode && context_.names != nullptr;
  auto at_first = [&](uint64_t at) {
    return on_path && enclosing.size() + 1 == first.size() && at == first.back();
  };
  // A layer stops ahead of a point where the walk renames.
  const std::function<bool(uint64_t)> stop_after = [&](uint64_t at) {
    return (!first_passed && at_first(at + 1)) ||
           (!renumbered_passed && enclosing.empty() && at + 1 == renumbered_end);
  };
  // The bookkeeping after records are applied; true once a limited walk has
  // applied its limit.
  auto done = [&](std::size_t consumed) {
    UpdatePeakMemory();
    counter += consumed;
    position += consumed;
    if (enclosing.empty() && limit_ != 0 && counter >= limit_) return true;
    std::advance(it, static_cast<std::ptrdiff_t>(consumed));
    return false;
  };

  while (true) {
    if (!renumbered_passed && enclosing.empty() && position == renumbered_end) {
      RenameRenumbered();
      renumbered_passed = true;
    }
    if (!first_passed && at_first(position)) {
      // A circuit that measures or resets first renames its qubits here too,
      // ahead of that first measurement: renamed after the walk, the
      // instructions that follow it would act on the qubits' old names and
      // leave the final state permuted.
      BackupPoint();
      first_passed = true;
    }
    if (it == current->end()) {
      if (enclosing.empty()) {
        EndBatch();
        return;
      }
      Enclosing& outer = enclosing.back();
      outer.composite->end_stamp = SteadyNanoseconds();
      current = outer.list;
      it = outer.it;
      counter = outer.counter;
      position = outer.position;
      no_layer_before_ = outer.no_layer_before;
      on_path = outer.on_path;
      enclosing.pop_back();
      if (done(1)) {
        EndBatch();
        return;
      }
      continue;
    }
    CheckInterruption(context_);
    Instruction& record = **it;
    bool skipped = false;
    if (record.has_condition) {
      if (ReadsUnreadBit(record)) {
        EndBatch();
        MarkAllRead();
      }
      skipped = !ConditionHoldsNow(record);
    }
    const int32_t id = record.gate_id;
    if (!skipped && id != kMeasure && id != kDelay && id != kComposite) EndBatch();
    // Layers run only in whole walks: a limited walk counts instruction by
    // instruction (a composite's records are always walked whole).
    if (!record.has_condition && batch_.empty() && (limit_ == 0 || !enclosing.empty())) {
      const std::size_t applied =
          RunLayer(it, current->end(), counter, position, current->size(), show_progress, stop_after);
      if (applied > 0) {
        counter += applied;
        position += applied;
        std::advance(it, static_cast<std::ptrdiff_t>(applied));
        continue;
      }
    }
    if (show_progress) PrintProgress(record, counter, current->size());
    if (skipped) {
      ++it;
      ++position;
      continue;
    }
    // A limited walk (a run midway through a program that builds its circuit
    // as it runs) knows no backup point ahead: it keeps the state before the
    // first measurement or reset it makes, for the amplitudes of measured
    // bit strings, and never resumes from it.
    if (limit_ != 0 && !core_.growing_backup_tried && (id == kMeasure || id == kReset)) {
      core_.growing_backup_tried = true;
      // The run's final layout renames the qubits here, as a whole walk's
      // backup point does: this measurement and all that follows use the
      // new numbers, and the state kept is the renamed one.
      if (!engine_.qubit_remap.empty()) engine_.ApplyQubitRemap();
      if (!engine_.HasBackup()) engine_.TakeBackup();
    }
    const std::size_t consumed = Dispatch(record);
    if (consumed == 0) {
      record.start_stamp = SteadyNanoseconds();
      ApplyCompositePhase(record);
      const bool inner_on_path = on_path && enclosing.size() + 1 < first.size() && position == first[enclosing.size()];
      enclosing.push_back({&record, current, it, counter, position, no_layer_before_, on_path});
      current = &record.nested;
      it = current->begin();
      counter = 0;
      position = 0;
      no_layer_before_ = 0;
      on_path = inner_on_path;
      continue;
    }
    if (done(consumed)) {
      EndBatch();
      return;
    }
  }
}

}  // namespace

void CheckInterruption(const RunContext& context) {
  if (!context.interruption_check) return;
  thread_local std::chrono::steady_clock::time_point next_check{};
  const auto now = std::chrono::steady_clock::now();
  if (now < next_check) return;
  next_check = now + kInterruptionPeriod;
  context.interruption_check();
}

void ApplyCircuitOperations(EngineCore& core, const RunContext& context, const InstructionList& list, int64_t start,
                            bool nested, uint64_t limit) {
  Walker walker(core, context, nested, limit);
  if (nested || !context.interruption_check) {
    walker.Run(list, start);
    return;
  }
  // A gate of large blocks takes seconds: the engine looks at the run's
  // check inside it too, and drops the gate's update whole when it throws.
  EngineClass::InterruptionScope scope(*core.engine, [&context] {
    try {
      CheckInterruption(context);
    } catch (...) {
      engine_check_threw = true;
      throw;
    }
  });
  walker.Run(list, start);
}

void ApplyGlobalPhase(EngineClass& engine, double phase) {
  if (engine.GetNumberOfQubits() == 0) return;
  if (auto* double_engine = dynamic_cast<PrecisionEngine<double>*>(&engine)) {
    ApplyPhase(*double_engine, phase);
  } else if (auto* float_engine = dynamic_cast<PrecisionEngine<float>*>(&engine)) {
    ApplyPhase(*float_engine, phase);
  } else {
    throw RunTimeError("The engine " + engine.GetEngineName() + " cannot apply gate matrices.");
  }
}
