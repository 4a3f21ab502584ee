// Loading a program: pass 1, the circuit built from what it found, pass 2,
// the final run on an attached backend, and the error reports; and the
// program's output bits of a shot.
#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "circuit/release_elsewhere.h"
#include "circuit/shown_clbits.h"
#include "circuit/text_helpers.h"
#include "engine/engine_runtimes.h"
#include "execution/engine_core.h"
#include "execution/measurement_store.h"
#include "execution/run_preparation.h"
#include "execution/run_settings.h"
#include "execution/shot_source.h"
#include "qasm3/openqasm.h"

namespace {

// Closes the inputs however a load ends.
struct InputCloser {
  QASMCommon& loader;
  ~InputCloser() { loader.CloseInputs(); }
};

// A bit variable of the program's top level that the circuit holds a
// register for: neither an alias nor a constant, whose bits no run writes.
bool HasCircuitRegister(const ClassicalVariable& v) {
  return v.type == dtype::kBit && !v.is_alias && !v.declared_const;
}

// The register of a top-level bit variable among a circuit's, found by
// lookup (a program may have a register for each of a million bits): the
// variable's own, else the one of its name; null where the circuit has none.
class CircuitRegisterIndex {
 public:
  explicit CircuitRegisterIndex(const QuantumCircuit& circuit) {
    for (const auto& reg : circuit.classical_registers) {
      registers_.insert(reg.get());
      by_name_.emplace(reg->name, reg.get());
    }
  }
  const ClassicalRegister* Of(const ClassicalVariable& v) const {
    if (v.classical_register) return registers_.count(v.classical_register.get()) > 0 ? v.classical_register.get() : nullptr;
    const auto found = by_name_.find(v.name);
    return found == by_name_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_set<const ClassicalRegister*> registers_;
  std::unordered_map<std::string, const ClassicalRegister*> by_name_;
};

}  // namespace

void OpenQASM::CheckInterrupt() {
  // An interrupt that reached the program through a print, and that a
  // handler on its way out took for a failure it could recover from, ends
  // the load at the next statement.
  if (pending_interrupt_) std::rethrow_exception(pending_interrupt_);
  if (InterruptCheckDue()) CallInterruptCheck();
}

void OpenQASM::CallInterruptCheck() {
  if (!interrupt_check) return;
  try {
    interrupt_check();
  } catch (...) {
    // Remembered, so that no evaluator that catches failures can turn the
    // interrupt into an ordinary load error.
    if (!pending_interrupt_) pending_interrupt_ = std::current_exception();
    throw;
  }
}

// Each load starts from an empty program: a second load on the same object
// must not find the first program's registers, gates and subroutines.
void OpenQASM::ResetProgram() {
  ClearScopes();
  gate_definitions.clear();
  gate_index_.clear();
  gate_defined_.clear();
  subroutines.clear();
  subroutine_index_.clear();
  subroutine_names_ahead_.clear();
  measured_clbits.clear();
  program_stores_ = ProgramStores();
  ForgetBitHistory();
  last_located_ = {-1, -1};
  indexed_circuit_ = nullptr;
  circuit_names_.clear();
  circuit_classical_.clear();
  stem_registers_.clear();
  discard_register_ = nullptr;
  executed_instruction_count = 0;
  stdgates_included = false;
  last_run_bits.clear();
  current_frame_ = nullptr;
  ended_in_value_ = false;
  reads_measured_bits_ = false;
  deferred_body_fault_ = DeferredFault();
  statements_entered_.clear();
  refused_statements_.clear();
  block_ends_.Clear();
  read_statement_ = ReadStatement{};
  keep_case_ends_ = CaseEnds::kNone;
  held_warnings.clear();
  call_depth_ = 0;
  gate_nesting_ = 0;
  parameter_texts_ = 0;
  constants_only_ = false;
  array_shapes_.clear();
  loop_iterations_ = 0;
  subroutine_calls_ = 0;
  recorded_instructions_ = 0;
  definition_entries_ = 0;
  counted_records_ = 0;
  steps_ = 0;
  scanned_ = 0;
  ResetExpansionMeter();
  temporary_bytes_ = 0;
  circuit_bytes_ = 0;
  limit_code_ = QasmError::kNone;
  limit_message_.clear();
  warned_places_.clear();
  input_index_.clear();
  indexed_inputs_ = 0;
}

bool OpenQASM::FirstWarningHere() {
  if (!current_input) return true;
  const QASMSource& in = *current_input;
  // The reader stands just past the token, in the same state each time the
  // statement is read.
  const std::size_t offset = ReadOffset(in.Data(), in.position, in.pushback);
  std::vector<bool>& marks = warned_places_[in.serial];
  if (marks.empty()) marks.resize(in.Data().size() + 1);
  if (marks[offset]) return false;
  marks[offset] = true;
  return true;
}

void OpenQASM::Warn(ErrorCode code) {
  const std::string text = WarningText(code);
  const uint64_t place = ReaderPlace().offset;
  const bool new_to_run = !run_warnings || run_warnings->Give(text, place);
  if (!new_to_run && !first_shot) return;
  if (on_shot_thread) {
    held_warnings.push_back({text, place});
  } else {
    PrintText(text);
  }
}

void OpenQASM::RestoreFault(RecordedFault saved) {
  error_code = saved.code;
  fault_place = saved.place;
  limit_code_ = saved.limit_code;
  limit_message_ = std::move(saved.limit_message);
}

void OpenQASM::ClearFault() {
  error_code = QasmError::kNone;
  fault_place = SourcePlace();
  value_end_ = SourcePlace();
  limit_code_ = QasmError::kNone;
  limit_message_.clear();
}

bool OpenQASM::FailLimit(ErrorCode code, const std::string& message, const SourcePlace& at) {
  fault_place = at;
  return FailLimit(code, message);
}

bool OpenQASM::FailLimit(ErrorCode code, const std::string& message) {
  Fail(code);
  if (limit_message_.empty()) {
    limit_code_ = code;
    limit_message_ = message;
  }
  return false;
}

bool OpenQASM::FailScopeDepth(const Token& token) {
  return FailLimit(QasmError::kFeatureUnsupported,
                   "The program exceeds " + std::to_string(InterpreterLimits::kMaxScopeDepth) + " nested scopes.",
                   token);
}

bool OpenQASM::CheckStackLeft(const Token* at) {
  if (StackLeft() >= kLoadStackReserve) return true;
  if (at != nullptr) fault_place = at->place;
  return FailLimit(QasmError::kFeatureUnsupported, StackDepthReport());
}

bool OpenQASM::FailQubitCount(const SourcePlace& at) {
  return FailLimit(QasmError::kOutOfRange,
                   "The program exceeds " + std::to_string(InterpreterLimits::kMaxQubits) + " qubits.", at);
}

bool OpenQASM::FailBitCount(const SourcePlace& at) {
  return FailLimit(QasmError::kOutOfRange,
                   "The bit register exceeds " + std::to_string(InterpreterLimits::kMaxClassicalBits) + " bits.", at);
}

bool OpenQASM::FailElementCount(const SourcePlace& at, const char* what) {
  return FailLimit(QasmError::kOutOfRange,
                   std::string("The ") + what + " exceeds " + std::to_string(InterpreterLimits::kMaxArrayElements) +
                       " elements.",
                   at);
}

uint64_t OpenQASM::DeclaredQubits() const { return declared_qubits_; }

std::string OpenQASM::ReportMessage() const {
  if (!limit_message_.empty() && limit_code_ == error_code) return limit_message_;
  return GetErrorMessage(error_code);
}

bool OpenQASM::CheckSteps() { return Steps() <= step_limit || FailSteps(); }

bool OpenQASM::FailSteps() {
  return FailLimit(QasmError::kOutOfRange, "The program exceeds " + std::to_string(step_limit) + " steps.");
}

bool OpenQASM::FitsHeldBytes(uint64_t bytes) {
  const uint64_t held = held_bytes_ + temporary_bytes_ + circuit_bytes_;
  if (held <= classical_memory_limit && bytes <= classical_memory_limit - held) {
    return true;
  }
  return FailLimit(QasmError::kInsufficientMemory,
                   "The program exceeds " + std::to_string(classical_memory_limit) + " bytes of classical values.");
}

namespace {

// Bytes one element of a type takes in a variable's storage (a bool's bit
// counted as a byte).
uint64_t ElementBytes(DataType type) {
  switch (type) {
    case dtype::kBit:
    case dtype::kBool: return 1;
    case dtype::kFloat32: return sizeof(float);
    case dtype::kComplex32: return sizeof(std::complex<float>);
    case dtype::kComplex64: return sizeof(std::complex<double>);
    case dtype::kAngle: return sizeof(AngleValue);
    default: return sizeof(int64_t);
  }
}

}  // namespace

bool OpenQASM::CountValues(uint64_t count, uint64_t bytes) {
  const uint64_t steps = Steps();
  if (steps > step_limit || count > step_limit - steps) return FailSteps();
  const uint64_t total = SaturatingProduct(count, bytes);
  if (!FitsHeldBytes(total)) return false;
  steps_ += count;
  temporary_bytes_ += total;
  return true;
}

void OpenQASM::CountMadeValues(uint64_t count, uint64_t bytes) {
  if (!CountValues(count, bytes)) throw EvalFailure("The program exceeds a bound.");
}

bool OpenQASM::HoldCircuitClbits(uint64_t count) {
  const uint64_t bytes = SaturatingProduct(count, kCircuitClbitBytes);
  if (!CountValues(count, 0) || !FitsHeldBytes(bytes)) return false;
  circuit_bytes_ += bytes;
  return true;
}

std::unique_ptr<ClassicalVariable> OpenQASM::NewVariable(DataType type, const std::string& name, bool is_const,
                                                         const std::vector<int64_t>& dims, int64_t width,
                                                         uint64_t extra_bytes) {
  uint64_t count = 1;
  for (int64_t d : dims) count = SaturatingProduct(count, d < 0 ? UINT64_MAX : static_cast<uint64_t>(d));
  const uint64_t bytes = SaturatingSum(SaturatingProduct(count, ElementBytes(type)),
                                       sizeof(ClassicalVariable) + name.size() + dims.size() * sizeof(int64_t));
  const uint64_t held = SaturatingSum(bytes, extra_bytes);
  // Its name is copied, and looked up by its scope, on every making: a loop
  // variable on every turn, a parameter on every call, however long it is.
  if (!CountValues(SaturatingSum(count, name.size() / kScansPerStep), 0) || !FitsHeldBytes(held)) return nullptr;
  auto variable = std::make_unique<ClassicalVariable>(type, name, is_const, dims, width);
  variable->held = HeldBytes(&held_bytes_, held);
  return variable;
}

bool OpenQASM::ListAllElements(uint64_t count, std::vector<uint64_t>& out) {
  if (!CountValues(count, sizeof(uint64_t))) return false;
  out.resize(static_cast<std::size_t>(count));
  for (uint64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = i;
  return true;
}

bool OpenQASM::HoldAlias(RegisterEntry& alias) {
  const uint64_t bytes = SaturatingSum(AliasPartBytes(alias.parts), sizeof(RegisterEntry) + alias.name.size());
  if (!FitsHeldBytes(bytes)) return false;
  alias.held = HeldBytes(&held_bytes_, bytes);
  return true;
}

bool OpenQASM::CountLoopIteration(const Token& token) {
  if (loop_iterations_ >= loop_iteration_limit)
    return FailLimit(QasmError::kOutOfRange,
                     "The program exceeds " + std::to_string(loop_iteration_limit) + " loop iterations.",
                     token);
  ++loop_iterations_;
  // A turn of an empty body runs no statement that would look at the steps.
  return CheckSteps();
}

bool OpenQASM::CountRecordedInstructions(const QuantumCircuit* circuit) {
  if (circuit == nullptr) return true;
  // The program only ever appends: the records after those counted are new.
  const InstructionList& list = circuit->instructions;
  if (list.size() < counted_records_) counted_records_ = list.size();
  recorded_instructions_ += RecordCountAfter(list, counted_records_);
  counted_records_ = list.size();
  if (recorded_instructions_ <= instruction_limit) return true;
  return FailInstructionLimit();
}

bool OpenQASM::FailInstructionLimit(const Token* at) {
  if (at != nullptr) fault_place = at->place;
  return FailLimit(QasmError::kInsufficientMemory,
                   "The program exceeds " + std::to_string(instruction_limit) + " instructions.");
}

bool OpenQASM::CountDefinitionEntry(const Token& token) {
  if (++definition_entries_ <= definition_limit) return true;
  return FailLimit(QasmError::kInsufficientMemory,
                   "The program exceeds " + std::to_string(definition_limit) + " names and statements in definitions.",
                   token);
}

// A load runs on a thread of its own, with the stack its caller has left, as
// an OpenQASM 2.0 load does (qasm2::Load): what a load that ran out of memory
// took goes back to the system with that thread. Such a load runs no
// circuit (a read of a measured bit is refused), so its thread needs none of
// what runs prepare. A shot of a file run, whose program runs its circuit
// midway, loads on the thread that makes the shot, which was prepared for
// runs, ends with the run and has the stack the run gives each shot
// (RunWithStack keeps the load there; where it could not, the thread it
// hands the load to is prepared as that one was).
std::shared_ptr<QuantumCircuit> OpenQASM::LoadWithStack(const std::function<void()>& start_input,
                                                        const std::string& path, const std::string& circuit_name,
                                                        bool strict, double global_phase) {
  std::shared_ptr<QuantumCircuit> circuit;
  const std::function<void()> load = [&] {
    MarkLoadStack();
    ResetProgram();
    ClearFault();
    start_input();
    include_path = path;
    circuit = RunLoad(strict, circuit_name, global_phase);
  };
  if (shot_settings) {
    RunWithStack(kLoadStackBytes, load, &interrupt_check, PrepareRunThread);
  } else {
    RunOnThreadOfItsOwn(StackToLend(kLoadStackBytes), load, &interrupt_check);
  }
  return circuit;
}

std::shared_ptr<QuantumCircuit> OpenQASM::LoadFile(const std::string& filename, const std::string& path,
                                                   bool strict, double global_phase) {
  const auto slash = filename.find_last_of('/');
  // A circuit's name must be text: a file name that is not UTF-8 lends it
  // U+FFFD for the bytes that are not.
  const std::string name = slash == std::string::npos ? std::string() : ValidUtf8Text(filename.substr(slash + 1));
  auto start = [&] {
    bool too_large = false;
    if (!StartFileInput(filename, &too_large)) {
      current_input.reset();
      include_stack.clear();
      RaiseError(UnopenedFileReport(filename, too_large));
    }
  };
  return LoadWithStack(start, path, name, strict, global_phase);
}

std::shared_ptr<QuantumCircuit> OpenQASM::LoadString(const std::string& text, const std::string& path, bool strict,
                                                     double global_phase) {
  return LoadWithStack([&] { StartTextInput(text); }, path, "", strict, global_phase);
}

// "Error E<code>: <message> Found in line: <L> at character position: <C>"
// with " in the file <name>" for a file input, or " in the code." for the
// program text itself; C is the caret's column, on every road.
[[noreturn]] static void RaiseLoadError(OpenQASM& q) {
  q.error_code = q.ReportCode();
  if (ErrorNumber(q.error_code) <= 0 || ErrorNumber(q.error_code) >= kErrorMessageCount)
    q.error_code = QasmError::kNotOpenQasm3;
  bool at_token = false;
  const uint64_t column = q.GoToFault(&at_token);
  const QASMSource* in = q.current_input.get();
  const int64_t line = in ? in->line + 1 : 0;
  const std::string head = "Error E" + std::to_string(ErrorNumber(q.error_code)) + ": " + q.ReportMessage() +
                           " Found in line: " + std::to_string(line) + " at character position: ";
  const std::string tail =
      in && in->is_file ? " in the file " + ValidUtf8Text(in->file_name) + "\n" : std::string(" in the code.\n");
  q.RaiseErrorAt([&](uint64_t caret_column) { return head + std::to_string(caret_column) + tail; }, column,
                 at_token);
}

// An unclosed block comment or string literal, or a name that is not UTF-8,
// reported at its opening: it is the first fault, whatever the statement it
// swallowed went on to fail with.
[[noreturn]] static void RaiseUnclosedToken(OpenQASM& q) {
  const OpenQASM::UnclosedToken& u = q.unclosed_token;
  q.error_code = u.code;
  const std::string message = u.message.empty() ? GetErrorMessage(u.code) : u.message;
  std::string report = "Error E" + std::to_string(ErrorNumber(u.code)) + ": " + message +
                       " Found in line: " + std::to_string(u.line + 1) +
                       " at character position: " + std::to_string(u.column);
  if (u.is_file)
    report += " in the file " + ValidUtf8Text(u.file_name) + "\n";
  else
    report += " in the code.\n";
  q.line_text = u.line_text;
  q.at_line_start = true;  // the line is whole: nothing more is read for the report
  // The line is the window of it that a report shows, where the caret's
  // column counts from the window's start; the report names the opening's
  // column in the line, the same character.
  q.RaiseErrorAt([&](uint64_t) { return report; }, u.caret_column);
}

std::shared_ptr<QuantumCircuit> OpenQASM::RunLoad(bool strict, const std::string& circuit_name,
                                                  double global_phase) {
  InputCloser closer{*this};
  pending_interrupt_ = nullptr;
  interrupted_ = false;
  unclosed_token = UnclosedToken();
  std::shared_ptr<QuantumCircuit> circuit;
  // What a print throws (Ctrl-C pending while Python prints a warning, a
  // report or a print statement's text) is no fault of the program either.
  SinkFailureWatch prints(pending_interrupt_);
  // An interrupt leaves with the exception: the loader keeps no reference to
  // it (a Python error is released only with Python's lock held). The circuit
  // it ended, which may hold millions of records, is let go on a thread of
  // its own, so that Ctrl-C reaches the caller at once.
  struct Leave {
    OpenQASM& q;
    std::shared_ptr<QuantumCircuit>& circuit;
    ~Leave() {
      if (q.pending_interrupt_) q.EndInterruptedLoad(circuit);
    }
  } leave{*this, circuit};
  auto rethrow_interrupt = [this, &circuit]() {
    if (pending_interrupt_) std::rethrow_exception(EndInterruptedLoad(circuit));
  };
  auto fail = [&]() {
    rethrow_interrupt();
    if (unclosed_token.code != QasmError::kNone) RaiseUnclosedToken(*this);
    RaiseLoadError(*this);
  };
  // Running out of memory is no fault of the program's text: it leaves as
  // itself, and what the program held is let go at once.
  auto out_of_memory = [this, &rethrow_interrupt]() {
    ResetProgram();
    rethrow_interrupt();
    throw;
  };
  // A failure of pass 1 after it held a fault (DeferBodyFault) reports the
  // fault it held.
  auto pass1_failed = [&]() {
    if (deferred_body_fault_.held) RestoreFault(deferred_body_fault_.fault);
    fail();
  };
  try {
    // Pass 1 reads the whole program, so it meets every unclosed token.
    if (!PrescanProgram()) pass1_failed();
    if (unclosed_token.code != QasmError::kNone) fail();
  } catch (const RunTimeError&) {
    throw;  // the report of a fault, raised by fail() above
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception&) {
    pass1_failed();
  }
  auto warn = [this](ErrorCode code) {
    error_code = code;
    Warn(code);
  };
  if (strict && !stdgates_included) warn(QasmError::kDefaultIncludeExpected);
  Scope& global = scopes.front();
  int64_t qubit_total = 0;
  for (const auto& r : global.registers) qubit_total += r.size;
  if (global.registers.empty()) warn(QasmError::kQuantumRegisterExpected);
  if (global.registers.empty() || qubit_total == 0) {
    warn(QasmError::kQubitExpected);
    RegisterEntry reserved;
    reserved.name = "$RESERVED";
    reserved.size = backend_num_qubits;
    AddRegister(0, std::move(reserved));
  }
  CircuitRegisters layout;
  for (auto& entry : global.registers) {
    if (entry.kind != 0) continue;
    auto reg = std::make_shared<QuantumRegister>();
    reg->size = static_cast<int32_t>(entry.size);
    reg->name = entry.name;
    entry.quantum_register = reg;
    layout.quantum.push_back(reg);
  }
  // Pass 1 has counted the bits the circuit keeps for these registers.
  for (const auto& v : global.variables) {
    if (!HasCircuitRegister(*v)) continue;
    auto reg = std::make_shared<ClassicalRegister>();
    reg->size = static_cast<int32_t>(v->count);
    reg->name = v->name;
    layout.classical.push_back(reg);
  }
  circuit = std::make_shared<QuantumCircuit>(layout, circuit_name, global_phase);
  // A shot's run options that name its qubits are refused before the
  // program runs, and prints, anything.
  if (shot_settings) RequireShotOptions(*circuit, *shot_settings);
  RewindInput();
  ClearGlobalVariables();
  array_shapes_.clear();
  measured_clbits.clear();
  program_stores_ = ProgramStores();
  ForgetBitHistory();
  indexed_circuit_ = nullptr;  // indexed on first use: a new circuit may take a freed one's address
  stem_registers_.clear();
  discard_register_ = nullptr;
  // Warnings leave their codes; a failure of pass 2 stores its own.
  ClearFault();
  bool ok = false;
  try {
    ok = ExecuteProgram(circuit.get());
  } catch (const RunTimeError&) {
    rethrow_interrupt();
    if (!error_text.empty() && current_input == nullptr) throw;
    ok = false;
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || unclosed_token.code != QasmError::kNone) fail();
  // The run that ends the program, unless it is the first shot of a program
  // that has read no measured bit: a circuit left for the backend to run.
  if (shot_settings && (reads_measured_bits_ || !first_shot)) {
    try {
      RunForClassicalValues(circuit.get(), true);
    } catch (const std::bad_alloc&) {
      out_of_memory();
    } catch (const std::exception&) {
      rethrow_interrupt();
      RaiseLoadError(*this);
    }
  }
  rethrow_interrupt();
  StoreBitValues(*circuit);
  MarkUnshownRegisters(*circuit);
  return circuit;
}

void OpenQASM::ForEachKeptBit(
    const QuantumCircuit& circuit,
    const std::function<void(const ClassicalVariable&, const ClassicalRegister&, uint64_t, uint64_t)>& visit) const {
  const CircuitRegisterIndex index(circuit);
  for (const auto& v : scopes.front().variables) {
    if (!HasCircuitRegister(*v) || v->count <= 0) continue;
    const ClassicalRegister* reg = index.Of(*v);
    if (reg == nullptr || reg->start < 0) continue;
    for (int64_t i = 0; i < v->count && i < reg->size; ++i) {
      const uint64_t clbit = static_cast<uint64_t>(reg->start) + static_cast<uint64_t>(i);
      if (clbit < circuit.num_clbits) visit(*v, *reg, static_cast<uint64_t>(i), clbit);
    }
  }
}

std::vector<std::pair<uint64_t, bool>> OpenQASM::HeldBitValues(const QuantumCircuit& circuit) const {
  std::vector<std::pair<uint64_t, bool>> stored;
  ForEachKeptBit(circuit, [&](const ClassicalVariable& v, const ClassicalRegister&, uint64_t i, uint64_t clbit) {
    stored.emplace_back(clbit, v.storage.GetBit(i) != 0);
  });
  return stored;
}

void OpenQASM::StoreBitValues(QuantumCircuit& circuit) const {
  // The circuit keeps what the program stored, so that every road that runs,
  // writes or attaches the circuit finds it there: a bit no measurement
  // writes keeps its value. What a run of a program read shot by shot left
  // in its variables is that shot's outcome, which the circuit measures.
  // Beside them, what it read of a bit before writing it: it decided there
  // on the value the bit held where its text began.
  std::vector<int64_t>& slots = circuit.clbit_slots;
  ClbitReads reads;
  ForEachKeptBit(circuit, [&](const ClassicalVariable&, const ClassicalRegister& reg, uint64_t i, uint64_t clbit) {
    const std::vector<int64_t>* stored = program_stores_.SlotsOf(reg);
    if (stored != nullptr && clbit < slots.size() && SlotStores((*stored)[i])) slots[clbit] = (*stored)[i];
    const uint8_t history = clbit < bit_history_.size() ? bit_history_[clbit] : uint8_t{kBitUntouched};
    if (history == kBitReadZero || history == kBitReadOne) reads.push_back({clbit, history == kBitReadOne});
  });
  std::sort(reads.begin(), reads.end(), [](const ClbitRead& a, const ClbitRead& b) { return a.bit < b.bit; });
  circuit.clbit_reads.swap(reads);
}

void OpenQASM::MarkUnshownRegisters(QuantumCircuit& circuit) const {
  // A program whose output is its top-level bit variables never shows the
  // bits of a register that none of them owns (a block's `bit b;`): the
  // outcomes measured into it are discarded, which the register says, so
  // that the writers and every run of the circuit leave them out alike. A
  // program without bit variables shows every bit its circuit holds.
  if (CollectOutputBits([](const ClassicalVariable&, uint64_t) { return false; }).empty()) return;
  const CircuitRegisterIndex index(circuit);
  std::unordered_set<const ClassicalRegister*> owned;
  for (const auto& v : scopes.front().variables) {
    if (HasCircuitRegister(*v)) owned.insert(index.Of(*v));
  }
  for (const auto& reg : circuit.classical_registers) {
    if (owned.count(reg.get()) == 0) reg->discards = true;
  }
}

std::exception_ptr OpenQASM::EndInterruptedLoad(std::shared_ptr<QuantumCircuit>& circuit) {
  interrupted_ = true;
  ReleaseElsewhere(std::move(circuit));
  return std::exchange(pending_interrupt_, nullptr);
}

// The program's output bits before reversal: the output bit variables, or
// every bit variable when it declares none, element 0 first; aliases,
// constants and empty variables never count. Empty when the program has no bit variable.
std::string OpenQASM::CollectOutputBits(const std::function<bool(const ClassicalVariable&, uint64_t)>& bit) const {
  std::string bits;
  auto collect = [&](bool outputs_only) {
    for (const auto& v : scopes.front().variables) {
      if (!HasCircuitRegister(*v) || v->count <= 0) continue;
      if (outputs_only && !v->is_output) continue;
      for (int64_t i = 0; i < v->count; ++i) bits.push_back(bit(*v, static_cast<uint64_t>(i)) ? '1' : '0');
    }
  };
  collect(true);
  if (bits.empty()) collect(false);
  return bits;
}

ShotOutputBits OpenQASM::GetOutputBits(const QuantumCircuit* circuit) const {
  ShotOutputBits out;
  if (circuit == nullptr) return out;
  out.bits = CollectOutputBits([](const ClassicalVariable& v, uint64_t i) { return v.storage.GetBit(i) != 0; });
  std::reverse(out.bits.begin(), out.bits.end());
  if (out.bits.empty()) {
    // No bit variable: the bits of the last run that the circuit shows.
    out.bits.assign(last_run_bits.rbegin(), last_run_bits.rend());
    if (const auto shown = ShownBitsMap(circuit->classical_registers)) out.bits = shown(out.bits);
  }
  // The shot's amplitude is named by the bits it stores, as get_amplitude
  // names it, not by every bit the last run measured; a run that writes
  // amplitudes has made sure that they name a basis state.
  if (shot_settings && shot_settings->options.generate_amplitude && circuit->engine_core &&
      ShowsBitPerQubit(*circuit)) {
    EngineCore& core = *circuit->engine_core;
    std::lock_guard<ReleasingMutex> lock(core.mutex);
    if (core.engine) out.amplitude = StoredBitsAmplitude(*core.engine, out.bits);
  }
  return out;
}
