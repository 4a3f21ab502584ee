#include "execution/system_state_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>

#include "circuit/errors.h"
#include "circuit/interruption_poll.h"
#include "circuit/quantum_circuit.h"
#include "circuit/text_helpers.h"
#include "engine/engine_class.h"
#include "execution/engine_core.h"
#include "execution/result.h"
#include "execution/run_settings.h"

const char* const kSystemStateVersionStoredZeros = "00.04.000";
const char* const kSystemStateVersionMarked = "00.03.000";
const char* const kSystemStateVersion = "00.02.000";
const char* const kSystemStateVersionLegacy = "00.01.000";

namespace {

const char* const kInvalidFile = "Invalid file provided.";
const char* const kWriteError = "Error writing to file.";
const char* const kBadCounts = "Invalid number of qubits or classical bits described";

// Smallest register record: i32 size, u64 length, NUL.
constexpr uint64_t kMinRegisterBytes = 4 + 8 + 1;

std::vector<SystemStateRegister> ReadRegisters(StateFileReader& reader) {
  const uint64_t count = reader.ReadSizeFromFile();
  reader.RequireItems(count, kMinRegisterBytes);
  std::vector<SystemStateRegister> registers(static_cast<std::size_t>(count));
  for (SystemStateRegister& reg : registers) {
    reg.size = reader.ReadIntFromFile();
    // A name cut short by a NUL would be another register's name, or come
    // back renamed when the circuit is saved again.
    if (!reader.ReadExactStringFromFile(reg.name)) throw RunTimeError(kInvalidFile);
  }
  return registers;
}

void WriteRegisters(std::ostream& out, const std::vector<SystemStateRegister>& registers) {
  WriteSizeToFile(out, registers.size());
  for (const SystemStateRegister& reg : registers) {
    WriteIntToFile(out, reg.size);
    WriteStringToFile(out, reg.name);
  }
}

// What a version-3 header holds after the classical registers: their count
// again and one u64 of marks for each (bit 0 an output register, bit 1 one
// that discards), then the number of bits that store 1 and their indices,
// ascending. A version-4 header follows them with the number of bits that
// store 0 and their indices, ascending.
constexpr uint64_t kOutputMark = 1;
constexpr uint64_t kDiscardsMark = 2;

uint64_t ClassicalMarksSize(const SystemStateHeader& header, int version) {
  uint64_t size = 8 + 8 * static_cast<uint64_t>(header.classical_registers.size()) + 8 +
                  8 * static_cast<uint64_t>(header.clbits_holding_one.size());
  if (version >= 4) size += 8 + 8 * static_cast<uint64_t>(header.clbits_storing_zero.size());
  return size;
}

void WriteBitList(std::ostream& out, const std::vector<uint64_t>& bits) {
  WriteSizeToFile(out, bits.size());
  for (uint64_t bit : bits) WriteUInt64ToFile(out, bit);
}

void WriteClassicalMarks(std::ostream& out, const SystemStateHeader& header, int version) {
  WriteSizeToFile(out, header.classical_registers.size());
  for (const SystemStateRegister& reg : header.classical_registers) {
    WriteUInt64ToFile(out, (reg.is_output ? kOutputMark : 0) | (reg.discards ? kDiscardsMark : 0));
  }
  WriteBitList(out, header.clbits_holding_one);
  if (version >= 4) WriteBitList(out, header.clbits_storing_zero);
}

// A list of classical bits: ascending, each a bit of the header's.
std::vector<uint64_t> ReadBitList(StateFileReader& reader, const SystemStateHeader& header) {
  const uint64_t count = reader.ReadSizeFromFile();
  reader.RequireItems(count, 8);
  std::vector<uint64_t> bits(static_cast<std::size_t>(count));
  uint64_t lowest = 0;  // the lowest index the next entry may have
  for (uint64_t& bit : bits) {
    bit = reader.ReadUInt64FromFile();
    if (bit < lowest || bit >= static_cast<uint64_t>(header.clbit_count)) throw RunTimeError(kInvalidFile);
    lowest = bit + 1;
  }
  return bits;
}

// Reads the marks into a header whose classical registers and counts are
// read and checked.
void ReadClassicalMarks(StateFileReader& reader, SystemStateHeader& header) {
  if (reader.ReadSizeFromFile() != header.classical_registers.size()) throw RunTimeError(kInvalidFile);
  for (SystemStateRegister& reg : header.classical_registers) {
    const uint64_t marks = reader.ReadUInt64FromFile();
    if ((marks & ~(kOutputMark | kDiscardsMark)) != 0) throw RunTimeError(kInvalidFile);
    reg.is_output = (marks & kOutputMark) != 0;
    reg.discards = (marks & kDiscardsMark) != 0;
  }
  header.clbits_holding_one = ReadBitList(reader, header);
  if (header.version < 4) return;
  header.clbits_storing_zero = ReadBitList(reader, header);
  // A bit stores one value.
  const std::vector<uint64_t>& ones = header.clbits_holding_one;
  for (uint64_t zero : header.clbits_storing_zero) {
    if (std::binary_search(ones.begin(), ones.end(), zero)) throw RunTimeError(kInvalidFile);
  }
}

// New register records that take their start from the process-wide counter.
// They give their sizes back when destroyed, so a restore that fails later
// leaves the counters as they were.
template <typename Register>
std::vector<std::shared_ptr<Register>> CreateRegisters(const std::vector<SystemStateRegister>& described) {
  std::vector<std::shared_ptr<Register>> registers;
  registers.reserve(described.size());
  for (const SystemStateRegister& reg : described) registers.push_back(std::make_shared<Register>(reg.size, reg.name));
  return registers;
}

// Passes what the save writes on to the file, a megabyte at a time, with a
// look at the interruption check before each. What the check throws is kept
// for the caller: the stream takes any throw of its buffer for a failed
// write, and the writer then reports that.
class CheckedBuffer : public std::streambuf {
 public:
  CheckedBuffer(std::streambuf& target, const InterruptionCheck& check, std::exception_ptr& thrown)
      : target_(target), check_(check), thrown_(thrown) {}

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::streamsize written = 0;
    while (written < count) {
      Poll();
      const std::streamsize step = std::min<std::streamsize>(count - written, kPiece);
      const std::streamsize put = target_.sputn(text + written, step);
      written += put;
      if (put != step) break;
    }
    return written;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    Poll();
    return target_.sputc(traits_type::to_char_type(c));
  }
  int sync() override { return target_.pubsync(); }

 private:
  static constexpr std::streamsize kPiece = std::streamsize(1) << 20;
  void Poll() {
    try {
      PollInterruption(check_);
    } catch (...) {
      thrown_ = std::current_exception();
      throw;
    }
  }
  std::streambuf& target_;
  const InterruptionCheck& check_;
  std::exception_ptr& thrown_;
};

bool IsPermutation(const std::vector<uint64_t>& entries) {
  std::vector<bool> seen(entries.size(), false);
  for (uint64_t entry : entries) {
    if (entry >= entries.size() || seen[static_cast<std::size_t>(entry)]) return false;
    seen[static_cast<std::size_t>(entry)] = true;
  }
  return true;
}

}  // namespace

int SystemStateVersionFor(const SystemStateHeader& header) {
  if (!header.clbits_storing_zero.empty()) return 4;
  if (!header.clbits_holding_one.empty()) return 3;
  for (const SystemStateRegister& reg : header.classical_registers) {
    if (reg.is_output || reg.discards) return 3;
  }
  return 2;
}

uint64_t SystemStateHeaderSize(const SystemStateHeader& header) {
  uint64_t size = 48;  // signature and version (every written version has 9 characters)
  size += header.date.size() + 9;
  size += header.time.size() + 9;
  size += 8;  // the header size itself
  size += header.circuit_name.size() + 9;
  size += 32;  // global phase, qubit and classical-bit counts, quantum register count
  for (const auto* list : {&header.quantum_registers, &header.ancilla_registers, &header.classical_registers}) {
    for (const SystemStateRegister& reg : *list) size += 4 + reg.name.size() + 9;
  }
  size += 8 + 8;  // ancilla and classical register counts
  const int version = SystemStateVersionFor(header);
  if (version >= 3) size += ClassicalMarksSize(header, version);
  size += 8 * static_cast<uint64_t>(header.final_layout.size());
  size += 24;  // final layout count, precision, end mark
  return size;
}

void WriteSystemStateHeader(std::ostream& out, const SystemStateHeader& header) {
  const uint64_t header_size = SystemStateHeaderSize(header);
  const int version = SystemStateVersionFor(header);
  WriteStringToFile(out, kSystemStateSignature);
  WriteStringToFile(out, version == 4   ? kSystemStateVersionStoredZeros
                         : version == 3 ? kSystemStateVersionMarked
                                        : kSystemStateVersion);
  WriteStringToFile(out, header.date);
  WriteStringToFile(out, header.time);
  WriteSizeToFile(out, header_size);
  WriteStringToFile(out, header.circuit_name);
  WriteDoubleToFile(out, header.global_phase);
  WriteInt64ToFile(out, header.qubit_count);
  WriteInt64ToFile(out, header.clbit_count);
  WriteRegisters(out, header.quantum_registers);
  WriteRegisters(out, header.ancilla_registers);
  WriteRegisters(out, header.classical_registers);
  if (version >= 3) WriteClassicalMarks(out, header, version);
  WriteSizeToFile(out, header.final_layout.size());
  for (uint64_t entry : header.final_layout) WriteUInt64ToFile(out, entry);
  WriteSizeToFile(out, header.precision);
  WriteSizeToFile(out, 4);
}

SystemStateHeader ReadSystemStateHeader(StateFileReader& reader, bool double_precision) {
  SystemStateHeader header;
  if (reader.ReadStringFromFile() != kSystemStateSignature) {
    throw RunTimeError("Invalid file provided. Key string does not match.");
  }
  const std::string version = reader.ReadStringFromFile();
  if (version == kSystemStateVersionStoredZeros) {
    header.version = 4;
  } else if (version == kSystemStateVersionMarked) {
    header.version = 3;
  } else if (version == kSystemStateVersion) {
    header.version = 2;
  } else if (version == kSystemStateVersionLegacy) {
    header.version = 1;
    if (!double_precision) {
      throw RunTimeError(
          "You are restoring from a system state generated in double precision. Set the backend for double "
          "precision.");
    }
  } else {
    throw RunTimeError("Invalid file provided. File version is not supported.");
  }
  header.date = reader.ReadStringFromFile();
  header.time = reader.ReadStringFromFile();
  header.header_size = reader.ReadSizeFromFile();
  header.circuit_name = reader.ReadStringFromFile();
  header.global_phase = reader.ReadDoubleFromFile();
  header.qubit_count = reader.ReadInt64FromFile();
  header.clbit_count = reader.ReadInt64FromFile();
  header.quantum_registers = ReadRegisters(reader);
  header.ancilla_registers = ReadRegisters(reader);
  header.classical_registers = ReadRegisters(reader);

  const int64_t quantum = SumOfSizes(header.quantum_registers);
  const int64_t ancilla = SumOfSizes(header.ancilla_registers);
  const int64_t classical = SumOfSizes(header.classical_registers);
  if (quantum < 0 || ancilla < 0 || classical < 0 || quantum + ancilla != header.qubit_count ||
      classical != header.clbit_count || header.qubit_count < 1 || header.qubit_count > kStateFileMaxQubits ||
      header.clbit_count > kStateFileMaxClbits) {
    throw RunTimeError(kBadCounts);
  }
  if (header.version >= 3) ReadClassicalMarks(reader, header);

  const uint64_t layout_count = reader.ReadSizeFromFile();
  reader.RequireItems(layout_count, 8);
  header.final_layout.resize(static_cast<std::size_t>(layout_count));
  for (uint64_t& entry : header.final_layout) entry = reader.ReadUInt64FromFile();

  if (header.version >= 2) {
    header.precision = reader.ReadSizeFromFile();
    if (header.precision > 1) throw RunTimeError(kInvalidFile);
    if (header.precision != (double_precision ? 1u : 0u)) {
      throw RunTimeError(std::string("Invalid file provided. Precision Mismatch. Backend is set to ") +
                         (double_precision ? "double" : "single") + " precision, whereas the provided file is " +
                         (header.precision == 1 ? "double" : "single") +
                         " precision. Set the precision in the 'HalcyonForgeProvider.get_backend' API");
    }
    header.end_mark = reader.ReadSizeFromFile();
    if (header.end_mark != 4) throw RunTimeError(kInvalidFile);
  } else {
    header.precision = 1;
    header.end_mark = 4;
  }

  // A layout must relabel every qubit exactly once, and the phase must be a
  // number the next run can apply.
  if (!header.final_layout.empty() &&
      (header.final_layout.size() != static_cast<uint64_t>(header.qubit_count) ||
       !IsPermutation(header.final_layout))) {
    throw RunTimeError(kInvalidFile);
  }
  if (!std::isfinite(header.global_phase)) throw RunTimeError(kInvalidFile);
  // Names become Python str objects later; bytes that are not UTF-8 would
  // only fail there, far from the file that brought them.
  if (!DecodeUtf8(header.circuit_name)) throw RunTimeError(kInvalidFile);
  for (const auto* list : {&header.quantum_registers, &header.ancilla_registers, &header.classical_registers}) {
    for (const SystemStateRegister& reg : *list) {
      if (!DecodeUtf8(reg.name)) throw RunTimeError(kInvalidFile);
    }
  }
  return header;
}

std::shared_ptr<QuantumCircuit> RestoreCircuitFromStateFile(const std::string& path, const std::string& name,
                                                           const UnlockedSection& section,
                                                           const InterruptionCheck& check) {
  const bool double_precision = UseDoublePrecision();
  RunSettings& settings = GetRunSettings();
  EngineSettings engine_settings;
  engine_settings.thread_count = settings.thread_count;
  engine_settings.max_thread_count = settings.max_thread_count;
  engine_settings.always_jacobi = settings.always_jacobi;
  engine_settings.quiet = settings.quiet;
  engine_settings.sync_mode = true;

  // The file is read and its state checked inside the section: the check of
  // a large chain is the long step, and Ctrl-C stops it.
  SystemStateHeader header;
  std::shared_ptr<EngineCore> core;
  RunUnlocked(section, [&] {
    // Only a regular file has a known end to check every length against
    // (and cannot block the reader, as a pipe could).
    ReadableRegularFile file(path);
    if (!file.IsOpen()) throw RunTimeError("Unable to open the file: " + ValidUtf8Text(path));
    std::istream& in = file.Stream();
    {
      StateFileReader reader(in);
      header = ReadSystemStateHeader(reader, double_precision);
    }
    const uint64_t qubits = static_cast<uint64_t>(header.qubit_count);
    const uint64_t clbits = static_cast<uint64_t>(header.clbit_count);
    std::unique_ptr<EngineClass> engine = CreateCpuCoreEngine(double_precision, qubits, clbits, engine_settings);
    std::shared_ptr<const StartState> start;
    {
      EngineClass::InterruptionScope scope(*engine, [&check] { PollInterruption(check); });
      engine->ResetState(QuantumCircuit::kDefaultBondLimit);
      engine->LoadSystemState(in);
      // Every run of the circuit starts from this state, as others start from
      // |0...0>; the engine's own copy is what the first run would change.
      start = TakeStartState(*engine, header.global_phase);
    }
    core = std::make_shared<EngineCore>(std::move(start));
    core->engine = std::move(engine);
  });

  CircuitRegisters registers;
  registers.quantum = CreateRegisters<QuantumRegister>(header.quantum_registers);
  registers.ancilla = CreateRegisters<AncillaRegister>(header.ancilla_registers);
  registers.classical = CreateRegisters<ClassicalRegister>(header.classical_registers);
  for (std::size_t k = 0; k < registers.classical.size(); ++k) {
    registers.classical[k]->is_output = header.classical_registers[k].is_output;
    registers.classical[k]->discards = header.classical_registers[k].discards;
  }
  // A placeholder name keeps the constructor from drawing a default name; the
  // stored one replaces it below.
  auto circuit = std::make_shared<QuantumCircuit>(registers, "restored", header.global_phase);
  circuit->name = header.circuit_name;
  for (uint64_t one : header.clbits_holding_one) circuit->clbit_slots[static_cast<std::size_t>(one)] = kClbitStoresOne;
  for (uint64_t zero : header.clbits_storing_zero) {
    circuit->clbit_slots[static_cast<std::size_t>(zero)] = kClbitStoresZero;
  }
  circuit->qubit_order.layout = header.final_layout;

  if (!name.empty()) circuit->name = CheckedName(name);
  core->description = std::make_shared<StateDescription>(DescribeCircuit(*circuit));
  circuit->engine_core = std::move(core);
  circuit->incremental_execution = true;
  // The circuit keeps its registers for good, like every register a circuit
  // makes for itself.
  for (auto& reg : registers.quantum) reg->DetachFromCounter();
  for (auto& reg : registers.ancilla) reg->DetachFromCounter();
  for (auto& reg : registers.classical) reg->DetachFromCounter();
  return circuit;
}

namespace {

// The header of the file a save writes, worked out while the caller holds
// core's mutex: the run's description, which the core keeps (a run whose
// core has none, a program interpreted once per shot, is described by its
// result's circuit, which only that run built: fallback). It must agree with
// the engine it comes with, or the file could not be restored.
SystemStateHeader HeaderOfRun(const EngineCore& core, const StateDescription& fallback) {
  const StateDescription& run = core.description ? *core.description : fallback;
  EngineClass& engine = *core.engine;
  if (!DescribesEngine(run, engine.GetNumberOfQubits(), engine.GetNumberOfClbits())) {
    throw RunTimeError("The circuit of this result no longer describes the state of its run; the state is not saved.");
  }
  SystemStateHeader header;
  // Date and time of one reading, which cannot straddle midnight.
  const LocalTime now = LocalTimeNow();
  char date[48];
  char time[32];
  std::snprintf(date, sizeof date, "%02d/%02d/%04d", now.month, now.day, now.year);
  std::snprintf(time, sizeof time, "%02d:%02d", now.hour, now.minute);
  header.date = date;
  header.time = time;
  header.circuit_name = run.circuit_name;
  header.global_phase = run.global_phase;
  header.qubit_count = static_cast<int64_t>(run.qubit_count);
  header.clbit_count = static_cast<int64_t>(run.clbit_count);
  header.quantum_registers = run.quantum_registers;
  header.ancilla_registers = run.ancilla_registers;
  header.classical_registers = run.classical_registers;
  header.clbits_holding_one = run.clbits_holding_one;
  header.clbits_storing_zero = run.clbits_storing_zero;
  header.final_layout = run.final_layout;
  // The precision of the engine that writes the payload: the process-wide
  // flag may have changed since the run, and a header that disagreed with
  // its payload would make the file unreadable.
  header.precision = engine.IsDoublePrecision() ? 1 : 0;
  // Names are read back only up to their NUL: a register name holding one
  // could never be restored, and a circuit name would come back cut short,
  // so no such file is written.
  if (header.circuit_name.find('\0') != std::string::npos) throw RunTimeError(kWriteError);
  for (const auto* list : {&header.quantum_registers, &header.ancilla_registers, &header.classical_registers}) {
    for (const SystemStateRegister& reg : *list) {
      if (reg.name.find('\0') != std::string::npos) throw RunTimeError(kWriteError);
    }
  }
  return header;
}

}  // namespace

void SaveSystemStateToDiskFile(HalcyonForge::Result& result, const std::string& path, const UnlockedSection& section,
                               const InterruptionCheck& check) {
  // A job that failed or was cancelled left no state of its own to save.
  if (!result.Success()) {
    const std::string failure = result.Failure();
    if (!failure.empty()) throw RunTimeError(HalcyonForge::JobFailedMessage(failure));
  }
  // Shared handles keep the core and the circuit alive even if the result lets
  // go of them meanwhile; the core's mutex keeps read-outs and runs off the
  // engine while it is written.
  const std::shared_ptr<EngineCore> core = result.GetEngineCore();
  if (!core || !core->engine) throw RunTimeError("Core is not available. Unable to find system state.");
  const std::shared_ptr<QuantumCircuit> circuit = result.GetCircuit();
  if (!circuit) throw RunTimeError("Result, unable to retrieve the QuantumCircuit.");
  if (!result.Success()) throw RunTimeError("Job not completed yet. Try again later.");

  // The circuit is read here, on the caller's side of the section, and only
  // for a core that no run described: only the file and the core (under its
  // mutex) are touched inside it.
  StateDescription fallback;
  if (!core->description) fallback = DescribeCircuit(*circuit);

  std::unique_ptr<WritableRegularFile> file;
  RunUnlocked(section, [&] {
    // The core is held from the header on: the classical bits its engine
    // counts (and its description with them) change only under its mutex.
    std::lock_guard<ReleasingMutex> engine_lock(core->mutex);
    const SystemStateHeader header = HeaderOfRun(*core, fallback);
    if (!CreateDirectoryPath(path)) throw RunTimeError("Unable to create the path: " + ValidUtf8Text(path));
    file = std::make_unique<WritableRegularFile>(path, WritableRegularFile::Mode::kReplace);
    if (!file->IsOpen()) throw RunTimeError("Unable to open the file: " + ValidUtf8Text(path));
    // An interruption gives the new file up on the way out, as a failed
    // write does: the file at path stays as it was.
    std::exception_ptr interrupted;
    CheckedBuffer checked(*file->Stream().rdbuf(), check, interrupted);
    std::ostream out(&checked);
    try {
      WriteSystemStateHeader(out, header);
      {
        // The engine writes its chain as it is; the check stays in place for
        // whatever long step an engine takes on the way.
        EngineClass::InterruptionScope scope(*core->engine, [&check] { PollInterruption(check); });
        core->engine->SaveSystemState(out);
      }
      // Data still buffered when the file closes could be lost silently: flush
      // first, so a full disk is reported like any other write failure. A
      // failed write gives the new file up on the way out, and the file at
      // path stays as it was.
      out.flush();
      if (!out) CloseFileOnWriteError(out);
      PollInterruption(check);
    } catch (...) {
      if (interrupted) std::rethrow_exception(interrupted);
      throw;
    }
    // The close can still fail (a network or full disk may report only
    // then), and a file that did not close is not known to hold the state.
    if (!file->Finish()) throw RunTimeError(kWriteError);
  });
  // Ctrl-C is looked at once more just before the file is put in place, with
  // the caller's lock held (see WritableRegularFile::Close): an interrupted
  // save leaves the old file.
  if (!file->Close(check)) throw RunTimeError(kWriteError);
}
