// The OpenQASM 3 interpreter. It executes a program while it reads it: there
// is no syntax tree; statements run as they are parsed, and loop, block, gate
// and subroutine bodies are re-read from saved reader positions. Pass 1
// collects registers, gate signatures and constants; the circuit is built
// from them; pass 2 executes every statement against the circuit.
#pragma once
#include <complex>
#include <exception>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "circuit/releasing_mutex.h"
#include "qasm/classical_value.h"
#include "qasm/gate_definition.h"
#include "qasm/gate_expansion.h"
#include "qasm/qasm_common.h"
#include "qasm/qasm_tables.h"
#include "circuit/parameter_input.h"
#include "qasm3/comma_list.h"
#include "qasm3/pending_measurements.h"
#include "qasm3/read_ends.h"
#include "qasm3/program_stores.h"
#include "qasm3/run_warnings.h"
#include "qasm3/scope.h"

class QuantumCircuit;
struct OperandBits;
struct OperandValue;
struct ShotSettings;

// What a load throws where the program reads a measured bit, which only a
// run can give; the program's loop takes it (ExecuteProgram).
class NeedsRunInLoad : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Generous bounds on what a program may ask of the caller's thread.
struct InterpreterLimits {
  static constexpr uint64_t kMaxClassicalBits = uint64_t{1} << 20;
  static constexpr uint64_t kMaxArrayElements = uint64_t{1} << 24;
  static constexpr uint64_t kMaxScopeDepth = 1000;
  static constexpr uint64_t kMaxQubits = 1000;  // in all registers together
};

// Token.value marks the tokenizer sets beside the text (kStringLiteralMark,
// a word from a double-quoted string, is the evaluators' too: eval_context.h).
constexpr int64_t kOverflowingLiteralMark = 2;  // a prefixed literal beyond 64 bits

// The report of a subroutine call in a gate body's parameters, which a body
// cannot make: refused where the definition stands.
constexpr const char kBodyParameterCallReport[] = "A subroutine call in the parameters of a gate body is not supported.";

// A word that can name something: a double-quoted string is a value, never a
// name, so `int "x" = 1;` declares nothing and `"q"` names no register.
inline bool IsName(const Token& t) {
  return IsNameToken(t.id, QasmDialect::kOpenQasm3) && t.value != kStringLiteralMark;
}

// The operators of an assignment statement (`=`, `+=` ... `%=`).
inline bool IsAssignmentOperator(TokenId id) {
  return id == tok::kEquals || (id >= tok::kPlusAssign && id <= tok::kModAssign);
}

// The words that modify a gate call (`ctrl @`, `negctrl @`, `inv @`, `pow(k) @`).
inline bool IsGateModifierWord(TokenId id) {
  return id == tok::kCtrl || id == tok::kNegctrl || id == tok::kInv || id == tok::kPow;
}

// The text of a complex input value: "1.5+2im", "(1 - 2j)", "-3", "2im".
bool ParseComplexInput(const std::string& text, std::complex<double>& value);


class OpenQASM : public QASMCommon, public ClassicalValueContext, public EvalContext, public GateExpansionMeter {
 public:
  OpenQASM();
  ~OpenQASM() override;
  OpenQASM(const OpenQASM&) = delete;
  OpenQASM& operator=(const OpenQASM&) = delete;
  std::string GetDialectName() const override { return dialect_name; }
  ClassicalVariable* AliasTarget(const AliasPart& part) override;
  void StoreErrorCode(ErrorCode code) override { error_code = code; }

  // ---- what the expression evaluators call ----
  Token& CurrentToken() override { return current_token; }
  void PushBackText(const std::string& text) override { QASMCommon::PushBackText(text); }
  void SetErrorCode(ErrorCode code) override { error_code = code; }
  ErrorCode GetErrorCode() const override { return error_code; }
  SourcePlace& FaultPlace() override { return fault_place; }
  SourcePlace ValueEnd() const override { return value_end_; }
  bool ParseNumber(double& value) override;
  bool ParseNumberText(double& value, std::string& text) override;
  int ReadBit(const ClassicalVariable& variable, uint64_t position) override;
  IndexListResult ParseIndexList(QuantumCircuit* circuit, int64_t bound, ErrorCode range_error) override;
  void SetLastOperand(uint32_t type, const std::vector<int64_t>& dims) override;
  // A multi-dimensional slice keeps its shape (m[0:1, 0:1] is 2 x 2, not 4).
  std::vector<int64_t> LastSliceShape() override { return {last_array_shape.begin(), last_array_shape.end()}; }
  // A read of the program's bits: noted (NoteReadBits; not in a print,
  // whose text no later use of the circuit depends on), and the circuit run
  // first where a measurement not run yet wrote one of them.
  void RefreshMeasuredBits(QuantumCircuit* circuit, const ClassicalVariable& variable,
                           const std::vector<uint64_t>& bits) override;
  void RefreshMeasuredVariable(QuantumCircuit* circuit, const ClassicalVariable& variable) override;
  const ClassicalVariable& MeasureOperand(QuantumCircuit* circuit) override;
  // Measures the circuit's qubits, in order, into a new bit variable of the
  // global scope (element k the k-th qubit), runs, and returns the variable.
  const ClassicalVariable& MeasureIntoNewVariable(QuantumCircuit* circuit, const std::vector<int64_t>& qubits);
  bool HasBitStringOperand(const Locals& locals) override { return IsBitVectorExpression(current_token, locals); }
  bool IndexPartIsSingle() override;
  bool ReadsConstantsOnly() const override { return constants_only_; }
  bool HasConstantSize(const std::string& name) override;
  void SetConstantsOnly(bool on) override { constants_only_ = on; }
  const ClassicalVariable* ArrayShapeAhead(const std::string& name) override;
  // A constant's initialiser calls no subroutine: constants are computed before subroutines are defined.
  bool IsSubroutineName(const std::string& name) override {
    return !constants_only_ && FindSubroutine(name) != nullptr;
  }
  // Whether a subroutine of the program takes the name, defined above the
  // place being read or below it (pass 1 knows their names ahead).
  bool NamesSubroutine(const std::string& name) {
    return FindSubroutine(name) != nullptr || subroutine_names_ahead_.count(name) != 0;
  }
  SubroutineCallResult CallSubroutine(QuantumCircuit* circuit, Token& name) override;

  // ---- fields ----
  std::string dialect_name = "OpenQASM 3";
  bool stdgates_included = false;
  std::vector<GateDefinition> gate_definitions;
  std::vector<SubroutineDefinition> subroutines;
  std::vector<Scope> scopes;
  uint64_t executed_instruction_count = 0;
  PendingMeasurements measured_clbits;
  std::string last_run_bits;
  std::vector<TokenId> expression_first_set;
  std::string include_path;
  Token current_token;
  DataType last_array_type = 9;
  std::vector<uint64_t> last_array_shape;
  // The shot this program is interpreted for on a backend, whose settings its
  // mid-program runs take; null for a load alone (load, loads), where a
  // program that reads a measured bit fails with kNeedsBackendRun.
  std::shared_ptr<const ShotSettings> shot_settings;
  uint64_t shot_index = 1;
  // The first shot of a file run, which also finds out whether the program
  // needs to be interpreted once per shot: until it reads a measured bit it
  // runs nothing, and a program that never reads one leaves its circuit
  // unrun, one circuit for the backend to run as any other
  // (ReadsMeasuredBits tells which it was).
  bool first_shot = false;
  // The warnings of the file run this program is a shot of, shared by its
  // shots: a later shot gives only those no shot has given (the first gives
  // all, as a load does). Null for a load of its own.
  std::shared_ptr<RunWarnings> run_warnings;
  // On a shot thread, which prints nothing: the warnings given there, for
  // the run to print once for the first shot that met each.
  std::vector<HeldWarning> held_warnings;
  std::vector<ParameterInput> inputs;
  // Bounds on what a program may make the caller's thread do: a runaway
  // program meets one within about a minute of one core and 2 GB (a loop
  // iteration of `i += 1` costs about 1.5 us, a recorded gate 550 to 850
  // bytes). Counted over the whole program, nested loops and the records
  // inside composites included; a fuzzer lowers them.
  uint64_t loop_iteration_limit = 20'000'000;
  uint64_t instruction_limit = 2'000'000;
  // Subroutine calls, counted over the whole program: recursion that fans out
  // (two calls a level) runs away without a loop (about 2.5 us a call).
  uint64_t subroutine_call_limit = 20'000'000;
  uint64_t pow_limit = 1'000'000;
  // What definitions hold: each gate and subroutine definition, each name of
  // its signature, each statement of a gate's body and every eight qubits a
  // body names. An entry takes 200 to 400 bytes, so a file of nothing but
  // definitions stays within about 1 GB; a fuzzer lowers it.
  uint64_t definition_limit = 2'000'000;
  // The work of a program in steps, counted over the whole program: a
  // statement is kStatementSteps and so is a gate call (every call a gate
  // body makes and every repetition of pow too: empty bodies record
  // nothing) with one more for each of its qubits, every character pass 2
  // reads (again on each loop turn and call) one more, and so is every
  // value a statement makes or copies (an element of an array declared,
  // copied, sliced or evaluated, an index of a range, a bit of a wide
  // register read) and every kScansPerStep names a lookup looks through,
  // lists that grow with the program. Loop turns alone do not measure work:
  // one turn may read a long statement or make a large array. No step takes
  // more than about 60 ns, so the bound ends any program within about half a
  // minute here.
  uint64_t step_limit = 500'000'000;
  // A mid-program run is charged kRunSteps for setting it up. The gates it
  // runs are not interpretation: they are the program's instructions, which
  // instruction_limit bounds, so a program within its bounds runs however
  // long the simulator takes (Ctrl-C stops it). Each shot of a file run is
  // a load of its own and meets every bound on its own.
  static constexpr uint64_t kRunSteps = 16;
  // Bytes the program's classical values may hold at once: its variables
  // and arrays in every scope and subroutine frame, and the values that the
  // statement being run has made so far.
  uint64_t classical_memory_limit = uint64_t{1} << 30;
  bool on_shot_thread = false;    // no printing and no process-wide state from runs
  // Held for a load by a caller that lets other threads run meanwhile (the
  // Python binding): one loader serves one load at a time, and a load that
  // Python code run by another (a signal handler, a print) starts on the same
  // thread is refused.
  ReleasingMutex in_use{"The loader is already in use by this thread."};

  // ---- tokens ----
  // A block comment or string literal that its input ended inside, or a name
  // that is not UTF-8. The tokenizer cannot fail a statement; it keeps the
  // first such token here and the load reports it at its opening, whatever
  // the parsers made of the rest.
  struct UnclosedToken {
    ErrorCode code = QasmError::kNone;
    std::string message;  // the report's, when not the code's own
    int64_t line = 0;    // of the opening, from 0
    uint64_t column = 0;  // of the opening's first character, from 1
    std::string line_text;  // the line, or the window of a long one
    uint64_t caret_column = 0;  // of the opening in line_text
    bool is_file = false;
    std::string file_name;
  };
  UnclosedToken unclosed_token;
  Token NextToken(bool plain = false);
  // Where a word of digits ends: at its first non-digit (plain), at its
  // first character that is neither a digit nor an underscore (a literal's
  // fraction or exponent), or, ordinarily, there unless a lone 0 takes a
  // base letter.
  enum class WordRule { kOrdinary, kDigitsOnly, kSeparatedDigits };
  Token NextToken(WordRule rule);
  TokenId NextSignificantToken(Token& token);
  // NextToken + NextSignificantToken into `token`; returns its id.
  TokenId ReadToken(Token& token, bool plain = false);
  // current_token := next token; line ends are skipped unless it is ";".
  void AdvanceToken() override;
  // After a numeric literal whose last token was just read: the next token
  // into `token`, as ReadToken reads it, after the literal's imaginary
  // suffix when it has one (true then; the suffix's last character into
  // *suffix_end, when given).
  bool ReadTokenAfterNumber(Token& token, SourcePlace* suffix_end = nullptr);
  // The word "im", which a number literal takes as its suffix.
  static bool IsImaginaryWord(const Token& token) {
    return token.id == tok::kIdentifier && token.value != kStringLiteralMark && token.text == "im";
  }
  bool AdvancePastNumber() override;
  // `written`, when given, receives the literal as the program writes it.
  std::string ReadNumericLiteral(Token first, std::string* written = nullptr);
  NumberResult ParseNumber(const Token& first, std::string* literal_text = nullptr);
  // Keeps the first unclosed token (kUnexpectedEndOfFile: a block comment;
  // kQuoteExpected: a string literal; kIdentifierExpected with its own
  // message: a name that is not UTF-8), opened by the `length` characters
  // just before `after`.
  void RecordUnclosedToken(ErrorCode code, const ReaderPosition& after, std::size_t length,
                           const std::string& message = "");
  // Sets error_code and returns false; the report's caret goes under the
  // first character of `token`, which it recorded when it was read (where
  // the reader stands for a token no reader read).
  bool Fail(ErrorCode code, const Token& token);
  // The same for a fault of what the statement has read so far as a whole
  // (a call's operands, a value to store): the caret stays where the
  // statement's record puts it (see RecordedFault).
  bool Fail(ErrorCode code);
  // The same at a place a token recorded: a token's first character, or a
  // value's last (ValueEnd, IntegerResult::place), where a value the
  // statement cannot take is reported.
  bool Fail(ErrorCode code, const SourcePlace& place) {
    fault_place = place;
    return Fail(code);
  }
  // The same for a fault found where the reader stands: the caret goes there.
  bool FailHere(ErrorCode code) {
    fault_place = SourcePlace();
    return Fail(code);
  }
  // Fail for an evaluation that failed where a statement expects a number of
  // its own kind (a size, a width, a count): what the evaluation met out of
  // range (a literal or a value past 64 bits, a float out of an integer's
  // range) keeps its report, anything else reports `code`, at the place the
  // evaluation found its fault.
  bool FailEvaluation(ErrorCode code) {
    return Fail(error_code == QasmError::kOutOfRange ? QasmError::kOutOfRange : code);
  }
  // Fail, with a report that names the limit the program went past instead
  // of the code's message (the code stays the one that limit reports).
  bool FailLimit(ErrorCode code, const std::string& message, const Token& token) {
    return FailLimit(code, message, token.place);
  }
  bool FailLimit(ErrorCode code, const std::string& message, const SourcePlace& at);
  bool FailLimit(ErrorCode code, const std::string& message);
  // What failures have recorded for the report: the code, the caret's
  // place and the bound passed. A record belongs to the statement that
  // made it: each statement of either pass starts without one, and a look
  // that fails and is then passed over puts back what it found, so that a
  // later failure that records no code or caret of its own (or records one
  // only where none is) never reports another statement's fault.
  struct RecordedFault {
    ErrorCode code = QasmError::kNone;
    SourcePlace place;
    ErrorCode limit_code = QasmError::kNone;
    std::string limit_message;
  };
  RecordedFault SaveFault() const { return {error_code, fault_place, limit_code_, limit_message_}; }
  void RestoreFault(RecordedFault saved);
  // Out of line: every statement calls it, in frames that nest as deeply as
  // the program's blocks and calls do.
  void ClearFault();
  // The report of a block nested deeper than InterpreterLimits::kMaxScopeDepth.
  bool FailScopeDepth(const Token& token);
  // The scopes open inside the global scope, or inside the frame of the
  // subroutine call that runs (its body and the blocks in it): each frame
  // nests its blocks as its body's text does. How deep frames go is the
  // bound on nested calls; the stack check stands behind both.
  std::size_t NestedScopes() const {
    const std::size_t first = current_frame_ != nullptr ? current_frame_->first_scope : 1;
    return scopes.size() > first ? scopes.size() - first : 0;
  }
  // Whether kLoadStackReserve is left below the caller's frame; false with
  // the report of a program nested too deeply for the stack when it is not,
  // E48 wherever the stack runs out (a statement, an expression, an
  // initializer list, a gate call): which nesting meets it first depends on
  // the stack the load has, not on the program. The report's caret goes
  // under `at`, or where the statement's record puts it.
  bool CheckStackLeft(const Token* at = nullptr);
  // The reports of a declared size past InterpreterLimits' bounds, which name
  // the bound: more qubits than kMaxQubits, a bit register of more bits than
  // kMaxClassicalBits, an array (or a set of values, `what`) of more
  // elements than kMaxArrayElements.
  bool FailQubitCount(const SourcePlace& at);
  bool FailBitCount(const SourcePlace& at);
  bool FailElementCount(const SourcePlace& at, const char* what = "array");
  // The qubits the program's registers hold so far.
  uint64_t DeclaredQubits() const;
  // The message a report of error_code gives.
  std::string ReportMessage() const;
  // The code a failed load reports: that of the first bound the program went
  // past, whatever its callers stored on the way out; else error_code.
  ErrorCode ReportCode() const { return limit_message_.empty() ? error_code : limit_code_; }
  // Counts one more loop iteration of the program; false (and nothing
  // counted) when it would pass loop_iteration_limit, or the steps so far
  // pass step_limit.
  bool CountLoopIteration(const Token& token);
  // Counts the records the circuit gained since the last count, those inside
  // composites too; false once they pass instruction_limit.
  bool CountRecordedInstructions(const QuantumCircuit* circuit);
  // The report of a call that names more qubits than the instructions left,
  // its caret under `at` or where the statement's record puts it.
  bool FailInstructionLimit(const Token* at = nullptr);
  // Counts one more entry of the definitions; false past definition_limit.
  bool CountDefinitionEntry(const Token& token);
  // The next character, counted as a step of the program's work.
  int ReadChar() {
    ++steps_;
    return GetChar();
  }
  // Entries of a table of names looked through; kScansPerStep of them make a step.
  void CountScanned(std::size_t entries) const { scanned_ += entries; }
  static constexpr uint64_t kScansPerStep = 8;
  // A statement's own work, beyond its characters and values.
  static constexpr uint64_t kStatementSteps = 4;
  // A gate call, each one a gate body makes and each repetition of pow too.
  static constexpr uint64_t kGateCallSteps = kStatementSteps;
  // The steps taken so far.
  uint64_t Steps() const { return SaturatingSum(steps_, scanned_ / kScansPerStep); }
  // False (the step bound's report stored) once the steps pass step_limit.
  bool CheckSteps();
  // Counts `count` values of `bytes` each that the statement being run
  // makes: as steps, and as bytes held until that statement (or the
  // evaluation that made them) ends. False, with the report of the bound
  // they would pass and nothing counted, when they do not fit.
  bool CountValues(uint64_t count, uint64_t bytes);
  // A variable made for the program: its elements count as steps and its
  // bytes (with `extra_bytes` it holds besides its elements) as held for as
  // long as it lives. Null, with the report of the bound it would pass,
  // when it does not fit; checked before anything is allocated.
  // What the circuit keeps for each classical bit of a register laid out in
  // it until the load ends, whichever scope declared the register: its slot,
  // and while the slots grow (to twice as many) the room made and the old
  // slots being copied, at most three slots a bit.
  static constexpr uint64_t kCircuitClbitBytes = 3 * sizeof(int64_t);
  // Counts `count` classical bits more that the circuit is about to hold:
  // as steps, and as bytes held for the rest of the load. False, with the
  // report of the bound they would pass and nothing counted, when they do
  // not fit; checked before the circuit grows.
  bool HoldCircuitClbits(uint64_t count);
  // The same for a global register of pass 1, reported at its name.
  bool HoldGlobalRegister(uint64_t size, const Token& name);
  // The circuit register that holds an inner-scope bit variable: name___k,
  // or a further unique name when a register of that name has another size;
  // null when none is found or the circuit cannot hold a new one.
  std::shared_ptr<ClassicalRegister> InnerScopeRegister(QuantumCircuit& circuit, const std::string& name,
                                                        uint64_t scope_index, int64_t size);
  // The registers of the circuit a load builds, found by name through an
  // index (a program may have a register for each of a million bits): its
  // classical register of a name, whether any register carries a name, and
  // whether a register is one of the circuit's. The index follows the
  // circuit it was made for; another circuit, or one whose registers changed
  // in number behind its back, is indexed afresh.
  std::shared_ptr<ClassicalRegister> FindCircuitRegister(const QuantumCircuit& circuit, const std::string& name);
  bool CircuitNameTaken(const QuantumCircuit& circuit, const std::string& name);
  bool CircuitHoldsRegister(const QuantumCircuit& circuit, const ClassicalRegister* reg);
  // A new classical register under a name no register of the circuit carries.
  std::shared_ptr<ClassicalRegister> AddCircuitRegister(QuantumCircuit& circuit, int64_t size,
                                                        const std::string& name);
  std::unique_ptr<ClassicalVariable> NewVariable(DataType type, const std::string& name, bool is_const,
                                                 const std::vector<int64_t>& dims, int64_t width,
                                                 uint64_t extra_bytes = 0);
  // The list of every element of an object of `count` elements (0, 1, ...),
  // as operands, aliases and array arguments hold it: its entries count as
  // values the statement makes, so a list held for a subroutine call is
  // counted until the statement that made the call ends. False, with the
  // report of the bound it would pass, when it does not fit.
  bool ListAllElements(uint64_t count, std::vector<uint64_t>& out);
  // A register alias made for the program: the element lists of its parts
  // count as held for as long as it lives, as a bit alias's do. False, with
  // the report of the bound, when they do not fit.
  bool HoldAlias(RegisterEntry& alias);
  void CountMadeValues(uint64_t count, uint64_t bytes) override;
  uint64_t TemporaryMark() override { return temporary_bytes_; }
  void ReleaseTemporaries(uint64_t mark) override { temporary_bytes_ = mark; }
  void SetLimitError(ErrorCode code, const std::string& message) override { FailLimit(code, message); }
  std::string StackDepthReport() const override { return QASMCommon::StackDepthReport(); }

  // ---- scopes and names ----
  // The scope stack and the definitions change only through these, which
  // keep the indexes of their names with them.
  // Pushes an empty scope, or the prepared scope `given` (moved in).
  void PushScope(Scope* given = nullptr);
  // Pops scopes until `depth` remain (the global scope always does); the
  // scope at `depth` goes to `keep` when one is given.
  void PopScopesTo(std::size_t depth, Scope* keep = nullptr);
  // Adds to scope k (the innermost, when there is no scope k).
  ClassicalVariable* AddVariable(std::size_t k, std::unique_ptr<ClassicalVariable> variable);
  void AddRegister(std::size_t k, RegisterEntry entry);
  // Takes a variable out of scope k; null when the scope does not hold it.
  std::unique_ptr<ClassicalVariable> TakeVariable(std::size_t k, const ClassicalVariable* variable);
  void ClearScopes();  // leaves one empty global scope
  void ClearGlobalVariables();
  void AddGateDefinition(GateDefinition definition);
  void AddSubroutine(SubroutineDefinition definition);
  const SubroutineDefinition* FindSubroutine(const std::string& name) const;
  // Where a register name leads (the innermost scope's register of the
  // name): its scope and position there, -1 when no scope has one.
  struct RegisterRef {
    int64_t scope = -1;
    int64_t position = -1;
  };
  RegisterRef FindRegister(const std::string& name) const;
  const RegisterEntry& RegisterOf(const RegisterRef& ref) const {
    return scopes[static_cast<std::size_t>(ref.scope)].registers[static_cast<std::size_t>(ref.position)];
  }
  // The innermost bit variable of a name, passing over other variables of it.
  ClassicalVariable* FindBitVariable(const std::string& name) const;
  bool IsInSubroutine() const;
  // The variable a name leads to here; a constant's initialiser is led to constants alone.
  ClassicalVariable* LookupVariable(const std::string& name) override;
  ClassicalVariable* LookupAnyVariable(const std::string& name);
  ClassicalVariable* FindVariable(const std::string& name) override;
  bool IsRegister(const std::string& name) override { return RegisterSize(name) >= 0; }
  int64_t GetRegisterSize(const std::string& name) override { return RegisterSize(name); }
  int64_t RegisterSize(const std::string& name) const;
  bool IsGateName(const std::string& name) const;
  // Whether a gate call's word names a gate the program defines: a name, or
  // a built-in gate's word that a definition of the program has taken, unless
  // that definition means the built-in gate here (MeansBuiltinGate).
  bool NamesDefinedGate(const Token& token) const;
  // What a call names at this point of pass 2, the one answer for statements
  // and bodies: the definition read by now (the resolved one of a body's
  // call, else the one of its name), or null; *named says whether the
  // program defines the name at all.
  const GateDefinition* CalledDefinition(const GateCallRecord& record, bool* named) const;
  // Whether a call of the definition applies the built-in gate of its name
  // (::MeansBuiltinGate, with what each call of its body names now).
  bool MeansBuiltinGate(const GateDefinition& definition) const;
  GateDefinition* FindGateDefinition(const std::string& name);
  // The definition a call of `name` reaches at this point of pass 2: pass 1
  // knows every signature ahead, but a gate exists for its callers only from
  // the end of its body on (null before, and for a name no gate has).
  GateDefinition* FindDefinedGate(const std::string& name);
  // The position of the gate of a name in gate_definitions (-1: none), and
  // the definition at a position once its body has been read (else null).
  int64_t GatePosition(const std::string& name) const;
  GateDefinition* DefinedGate(int64_t position);
  bool LookupSymbol(const Token& name, bool constants_first, bool all_scopes);
  bool DeclareIdentifier(const Token& name);
  // Scope index of a variable (-1 when no scope holds it) and its position there.
  std::pair<int64_t, int64_t> LocateVariable(const ClassicalVariable* variable) const;

  // ---- bits, qubits and index parts ----
  uint8_t ReadBit(const ClassicalVariable* variable, uint64_t position);
  // Writes one bit through aliases, into the variable that holds it. A write
  // is either the program's own store, which the circuit keeps as the bit's
  // stored value (NoteStoredBit), or the outcome a mid-program run measured,
  // which it does not.
  enum class BitWrite { kStore, kMeasuredOutcome };
  void WriteBit(ClassicalVariable* variable, uint64_t position, uint8_t value, BitWrite kind);
  // The program stored value in element of variable (no alias), for the
  // circuit to keep where the variable has a register of its own.
  void NoteStoredBit(const ClassicalVariable& variable, uint64_t element, bool value);
  // The reader of every index part of a register, a bit variable or the bits
  // of a scalar: a:b:c is start:step:stop. size < 0: values as written;
  // size >= 0: each index inside the object (negative counts from its end),
  // else range_error (kInvalidArrayIndex; kInvalidRegisterName for qubits).
  // A part that selects nothing, or a step of 0, is kOutOfRange. A further
  // part selects from what the part before it selected, on every road
  // (`q[1:3][0]` is q[1]), as a further part of an array does; the token is
  // left on the last "]". (An array's index parts are ParseArrayIndex's,
  // a:b:c being start:stop:step there.)
  IndexListResult ParseIndexList(QuantumCircuit* circuit, Token& token, int64_t size);
  IndexListResult ParseIndexList(QuantumCircuit* circuit, Token& token, int64_t size, ErrorCode range_error);
  // One index part of those.
  IndexListResult ParseIndexPart(QuantumCircuit* circuit, Token& token, int64_t size, ErrorCode range_error);
  std::vector<uint64_t> ParseSliceIndices(QuantumCircuit* circuit, const std::vector<int64_t>& dims) override;
  DesignatorResult ParseDesignator(QuantumCircuit* circuit, Token& token);
  QubitRef ResolveQubit(QuantumCircuit* circuit, const std::string& name, uint64_t index) {
    return ResolveQubit(circuit, FindRegister(name), index);
  }
  // The same for a register found once for all the elements a statement names.
  QubitRef ResolveQubit(QuantumCircuit* circuit, const RegisterRef& reg, uint64_t index);
  AliasElementRef ResolveRegisterAliasElement(int64_t entry, uint64_t position, int64_t scope) const;
  AliasElementRef ResolveAliasElement(int64_t variable_index, uint64_t position, int64_t scope) const;
  ClassicalBitRef ResolveVariableBit(QuantumCircuit* circuit, const ClassicalVariable* variable, uint64_t index);
  // The program's measurement of a qubit into a classical bit: appended to
  // the circuit, and pending until a run gives its value.
  void MeasureIntoBit(QuantumCircuit& circuit, uint64_t qubit, uint64_t clbit);
  // The program stored the elements of a bit variable: what they held from a
  // measurement is no more (SupersedeMeasurements). False, with
  // the report, when the circuit cannot take the bit that discards.
  bool RecordStoredBits(QuantumCircuit* circuit, const ClassicalVariable& variable,
                        const std::vector<uint64_t>& elements);
  // A store of the program takes the place of the measurements of a
  // classical bit: they measure into the discard register from here on, so
  // the circuit holds no measurement of the bit that the program overwrote.
  bool SupersedeMeasurements(QuantumCircuit& circuit, uint64_t clbit);
  // A declaration gives the register's bits a variable anew: none of them is
  // pending any more, though the measurements into them stay as they are.
  void ForgetPendingBits(const ClassicalRegister& reg);
  // Whether measured_clbits holds the bit.
  bool IsRecordedMeasurement(uint64_t clbit) const { return measured_clbits.Holds(clbit); }

  // ---- pass 1 and shared statement handlers ----
  bool PrescanProgram();
  bool ProcessInclude();
  bool ExecuteConst(QuantumCircuit* circuit, bool is_input);
  bool SkipPragma(Token& token);
  // With `first` the first token of the statement that is the body of an
  // `if`, an `else` or a loop (after its annotations): false, E22 under it,
  // for a pragma, which is a statement of the program or of a block and no
  // body: the statement after it would run as the body in its place.
  bool CheckBodyStatement(const Token& first);
  bool DeclareCreg(QuantumCircuit* circuit);
  bool PrescanBitDeclaration();
  bool ParseTypeSpecifier(QuantumCircuit* circuit, Token& token, DataType& type, int64_t& width);
  // From `token`, the opening bracket, to the closing one that matches it,
  // left current. With `inside` the reader already stands in the brackets:
  // `token` is the last token read, and the reading goes on from there.
  // *left_as_found, where given, tells whether the text read leaves the
  // reading of braces as it found it: nothing it opened (a condition, a
  // loop header, a bracket) is still open at the closing one.
  bool SkipBracketed(Token& token, TokenId open, TokenId close, bool inside = false, bool* left_as_found = nullptr);
  bool SkipToSemicolon(Token& token);
  void SkipToLineEnd();
  // With `at` the "@" that starts a statement: passes over the annotation,
  // its keyword and the rest of its line. An "@" that no keyword follows at
  // once is refused (E22) where it stands.
  bool SkipAnnotation(const Token& at);
  // From an "@" that starts a statement: every annotation there, up to the
  // first token of the statement they annotate, which is left current.
  bool SkipAnnotations(Token& token);
  void SkipToStatementEnd(Token& token);
  bool SkipBraces(Token& token);
  bool SkipBranchStatement(Token& token);
  bool SkipBlock(Token& token);
  // The rest of the block the reader stands in, by its braces, from `token`,
  // the last token read, to its "}", left current.
  bool SkipRestOfBlock(Token& token, bool* left_as_found) {
    return SkipBracketed(token, tok::kLeftBrace, tok::kRightBrace, true, left_as_found);
  }
  // Where a reader that comes to text read through before goes on from
  // (qasm3/read_ends.h): the reader of a block's braces at a block's "{" or
  // at the first token of the statement read last, and the reader of a
  // statement at a body's first token. True when it went on; `token` is
  // then the last token of what it went past.
  bool GoPastBlockRead(Token& token);
  bool GoPastStatementRead(Token& token, bool in_block);
  // Keeps where a block ends, or holds it (BlockEnds::Hold): the reader has
  // just read its "}".
  void KeepBlockEnd(const SourcePlace& open, const Token& close, bool hold = false);
  bool SkipDefinition(Token& token);
  bool SkipParenthesised(Token& token, bool braces_end);

  // ---- statements read without running them (passed_over.cpp) ----
  // A statement the interpreter passes over is still read with its grammar:
  // its operands, its brackets and its ";", so that a missing or malformed
  // part is refused where it stands instead of taking the next statement
  // with it. In a `delay`, `duration`, `stretch` or `extern`, which the
  // circuit does not take, a measurement or a subroutine call would be lost
  // with the statement and is refused (E22), whether the flow reaches it
  // (kReached) or not; any other statement of a body that does not run
  // (kUntaken) may hold them, as nothing in it runs.
  enum class Unrun { kReached, kUntaken };
  // From the statement's first token to its ";", which is left current; the
  // reading ends with the file the statement starts in.
  bool PassOverStatement(Token& token, Unrun how);
  // From "(" to the token after the matching ")", the expression between
  // read; an `if`, `while` or `switch` condition not run.
  bool PassOverCondition(Token& token);
  // The values of a `for` that does not run, from their first token ("[",
  // "{" or a name) to the token after them.
  bool PassOverLoopValues(Token& token);
  // The header of a `for` that does not run, from `for` to the first token
  // of its values, read as the loop that runs reads it.
  bool PassOverLoopHeader(Token& token);
  // The clauses of a `switch` that does not run, from its "{" to its "}",
  // which is left current; each clause's block is passed over by its braces.
  bool PassOverSwitchBody(Token& token);
  // The duration of a `box` or of a gate body's `delay`, from "[" to the
  // token after its "]", what would act in it refused as in a timing
  // statement.
  bool PassOverDesignator(Token& token);
  // What a call of a built-in word, one qubit per operand, would fail with
  // at every call (parameters -1: not known here; 0: nothing): a gate body
  // checks its calls so, and a statement that is passed over its
  // language's own words.
  static ErrorCode BuiltinBodyCallFault(TokenId id, int64_t parameters, std::size_t operands);
  // The counts a built-in word's call takes: its operands (-1: any number)
  // and parameters; false for a word that names no gate.
  static bool BuiltinCallCounts(TokenId id, int64_t& operands, int64_t& parameters);
  // Where a call's count that its gate does not take (`code`: E73, E88 or
  // E25) is reported, by MiscountPlace's rule: a parameter missing at the
  // list's ")", or at the token after the gate's word where no list stands,
  // an operand missing at the ";", a part too many under itself; no place
  // for any other code, or for a count the gate takes. The call, whose
  // gate's word or name stands at `word`, is read again for its parts'
  // places, the reader put back after: every reader of a call (a
  // statement's, a gate body's, one passed over) has it from here, and none
  // keeps places in a frame that a call in a parameter nests. `parameters`
  // and `operands` are the counts the gate takes (-1: any), the `_read`
  // ones the call's.
  SourcePlace CountFaultPlace(const SourcePlace& word, ErrorCode code, int64_t parameters, int64_t operands,
                              std::size_t parameters_read, std::size_t operands_read);
  // `delay`, `duration`, `stretch` or `extern` where the flow reaches it
  // (pass 1 without a circuit, pass 2 with one, where it warns once and a
  // delay's operands are read as a gate call's are).
  bool ExecuteTimingStatement(QuantumCircuit* circuit, Token& token);
  // `const duration` or `const stretch`, from the type on: a timing
  // statement as `duration` is, read and warned of alike.
  bool ExecuteTimingConstant(QuantumCircuit* circuit, Token& token);

  // ---- declarations, measurement and reset ----
  bool DeclareScalar(QuantumCircuit* circuit, TokenId type_token, bool is_input, bool is_const, bool element_mode,
                     const std::vector<int64_t>& dims, uint64_t default_width, uint64_t scope_index);
  // A `const bit` holds its value alone: the circuit has no register for it.
  bool DeclareBit(QuantumCircuit* circuit, bool is_input, bool is_output, uint64_t scope_index,
                  bool is_const = false);
  bool DeclareArray(QuantumCircuit* circuit, bool is_input, bool is_const, uint64_t scope_index);
  // The element type, width and dimensions of an array declaration, from the
  // "[" after "array" to the "]" that closes them.
  bool ReadArrayType(QuantumCircuit* circuit, TokenId& keyword, int64_t& width, std::vector<int64_t>& dims);
  // Pass 1 (the current token "array"): the shape of a global array whose
  // sizes it can read, for sizeof there; the declaration itself is pass 2's.
  bool PrescanArrayDeclaration(Token& token);
  bool ExecuteMeasureArrow(QuantumCircuit* circuit, Token& token);
  // The bit that measurements without a target (`measure q;`) measure into,
  // and measurements whose bit a store took over: one for the whole load, in
  // a register of its own ("discarded", or the first of discarded_1, ...
  // that no register carries) that discards what it receives
  // (ClassicalRegister::discards), made when first needed; null when the
  // circuit cannot hold one more bit.
  std::shared_ptr<ClassicalRegister> DiscardRegister(QuantumCircuit& circuit);
  bool ExecuteReset(QuantumCircuit* circuit, Token& token);
  bool StoreArrayExpression(QuantumCircuit* circuit, Token& token, ClassicalVariable& variable,
                            const std::vector<uint64_t>& elements, const std::vector<uint64_t>& shape);
  std::unique_ptr<ClassicalVariable> StoreTypedValue(QuantumCircuit* circuit, Token& token, DataType type,
                                                     const std::string& name, bool is_const,
                                                     const std::vector<int64_t>& dims, int64_t width);
  bool EvaluateIndexList(QuantumCircuit* circuit, Token& token, std::vector<uint64_t>& out);
  // Reads a brace list of an array of the given shape (the token on its
  // "{", left after its "}"): each dimension a list of its size, the last
  // one's entries values, each read by `value` (the token on its first
  // token, given back the token that ended it) with its flat index. A list
  // of another shape fails with kDataSizeMismatch and a report that says
  // where it differs.
  bool ReadShapedInitializer(Token& token, const std::vector<int64_t>& shape,
                             const std::function<bool(Token&, uint64_t)>& value);
  // Stores a double into element i of a variable, converted by its type and width.
  bool StoreDouble(ClassicalVariable& variable, uint64_t index, double value);
  bool StoreComplex(ClassicalVariable& variable, uint64_t index, std::complex<double> value);
  // Integers are stored exactly (wrapped to an int's or uint's width); a float goes through StoreDouble.
  bool StoreNumeric(ClassicalVariable& variable, uint64_t index, const NumericValue& value);
  // The low `width` bits a number stores into bits (IntegerToBitVector); false
  // (E23 reported) for a float that is not finite.
  bool IntegerBits(const NumericValue& value, uint64_t width, std::vector<uint8_t>& bits);
  // The bits an expression stores into `width` bits of a bit variable (0: as
  // many as the value needs). An integer expression is evaluated as an int
  // initialiser is and gives its low bits, two's complement; one with a
  // bit-string operand is a bit vector as the bit-vector evaluator reads it.
  ArrayEvalResult<uint8_t> EvaluateBitStore(QuantumCircuit* circuit, Token& token, uint64_t width,
                                            const LocalVariables& locals);
  // What a store into bits (and a cast to bit[n]) evaluates as a bit
  // vector: an expression with a bit-string operand (a bit or angle value,
  // a string literal, a name that is no variable, a measurement, a
  // concatenation, bit positions of a value...) whose value is no truth (its
  // top-level operator a comparison, `&&`, `||` or `!`, in parentheses or
  // not). A complex value is a number there, its real part, as in an int store.
  // Read ahead on the evaluators' precedence ladder, within the current
  // input, and given back; what is no expression to its end is decided by
  // the operands read up to where it stops.
  bool IsBitVectorExpression(const Token& first, const LocalVariables& locals);
  // Whether the print operand from `first` to the statement's next `,` or
  // `)` is a bitwise NOT of bits: bit variables, their elements and bit
  // strings under `~` (and joined by `&`, `|`, `^`), in any brackets. Such a
  // value prints as bits; any other operator (`-`, `!`, `==`, ...) makes the
  // operand a number. Read ahead and given back.
  bool IsBitwiseNotOfBits(const Token& first);
  // A load reads a measured bit: it fails with kNeedsBackendRun, which stays
  // its report unless the statement's text has a fault of its own
  // (ReadWholeBeforeRefusingRun); throws NeedsRunInLoad.
  [[noreturn]] void RefuseRunInLoad();
  // Whether the argument from `first` is a name standing alone, with or
  // without index parts: what follows it is the call's next `,` or its `)`.
  // Read ahead and given back.
  bool IsNameAlone(const Token& first);
  // The angle[width] an expression stores (AngleToHold): the angle that an
  // expression of angles makes, exactly, else its real value as an angle;
  // false, with the code stored, on failure (E23 for a value that is no
  // finite number).
  bool EvaluateAngle(QuantumCircuit* circuit, Token& token, const LocalVariables& locals, uint64_t width,
                     AngleValue& out);
  // Evaluates one value in the variable's own type and stores it into element i.
  bool EvaluateAndStore(QuantumCircuit* circuit, Token& token, ClassicalVariable& variable, uint64_t index,
                        const LocalVariables& locals);
  // How a road stores a value into one bit: as a store does (the low bit of
  // its integer part), or by its truth, as a loop's value does.
  enum class BitRule { kLowBit, kTruth };
  // Element i of one variable converted into element j of another as the
  // store of the expression naming that element converts it (bits through
  // aliases; a measured bit is read as measured).
  bool ConvertElement(QuantumCircuit* circuit, const ClassicalVariable& source, uint64_t i, ClassicalVariable& target,
                      uint64_t j, BitRule rule = BitRule::kLowBit);
  // An operand's value stored into element j by the target's type and width.
  bool StoreOperand(ClassicalVariable& target, uint64_t j, const OperandValue& value, BitRule rule);

  // ---- program and statements ----
  bool ExecuteProgram(QuantumCircuit* circuit);
  // Pass 1 failed to read the top-level statement that starts at `statement`
  // (an `if`, `for`, `while`, `switch` or `box`), its fault recorded, the
  // reader at the token at fault: holds the fault for pass 2
  // (deferred_body_fault_) and passes over the rest of the statement to its
  // ";", as pass 1 passes over a statement it does not read; false, with the
  // fault left as the report, where the fault is a bound's, the statement
  // stands in an included file or the rest cannot be passed over.
  bool DeferBodyFault(const SourcePlace& statement, Token& token);
  // One statement from its leading token; the top level admits the
  // statements only the program level may hold (gate, def, include, input,
  // output...), and a body no pragma.
  StatementResult ExecuteStatement(QuantumCircuit* circuit, Token& token, uint64_t scope_index,
                                   StatementPlace place);
  // The statements a load is in, outermost first: where each starts and
  // where it stands. RefuseRunInLoad keeps them (refused_statements_).
  struct StatementStart {
    SourcePlace first;
    StatementPlace place;
  };
  std::vector<StatementStart> statements_entered_, refused_statements_;
  // A statement starts, in a load, and gives the temporaries' mark; and it
  // ends. Out of line: what the list takes stays out of the frame of the
  // statement, which every level of nesting repeats.
  uint64_t EnterStatement(const SourcePlace& first, StatementPlace place);
  void LeaveStatement() {
    if (!shot_settings && !statements_entered_.empty()) statements_entered_.pop_back();
  }
  // A load stopped because the program reads a measured bit
  // (kNeedsBackendRun) in the statements refused_statements_ holds: what
  // each holds past that point was never read, nor what follows them. Each
  // is read again from its start, innermost first, with the rest of the
  // block that holds it and, after the top level's, the rest of the program,
  // with the grammar of a statement passed over (ReadUnrunStatement), so
  // that a fault of the text is reported as a file run reports it; a sound
  // text keeps the report that it needs a run.
  void ReadWholeBeforeRefusingRun(QuantumCircuit* circuit);
  // One statement from its first token, read and not run: a body's statement
  // or block with the passed-over grammar (SkipBranchStatement), a pragma,
  // and at the top level the program level's declarations as pass 1 reads
  // them, its definitions as they are read where they stand.
  bool ReadUnrunStatement(QuantumCircuit* circuit, Token& token, bool top_level);
  // The statements from the reader's place to the end of the program, so;
  // and to the "}" that ends the block the reader stands in.
  bool ReadUnrunRest(QuantumCircuit* circuit);
  bool ReadUnrunBlockRest(QuantumCircuit* circuit, Token& token);
  // A braced block in a scope of its own (given_scope: a prepared scope that
  // is moved onto the stack); leaves the reader after its closing brace.
  StatementResult ExecuteBlock(QuantumCircuit* circuit, Token& token, std::unique_ptr<ClassicalVariable> loop_variable,
                               Scope* given_scope);
  StatementResult ExecuteBox(QuantumCircuit* circuit, Token& token);
  // A braced block, or a single statement in a scope of its own.
  StatementResult ExecuteBody(QuantumCircuit* circuit, Token& token, std::unique_ptr<ClassicalVariable> loop_variable);
  bool ForLoopValues(QuantumCircuit* circuit, Token& token, DataType type, int64_t width, LoopValues& out);
  StatementResult ExecuteIf(QuantumCircuit* circuit, Token& token, uint64_t scope_index);
  StatementResult ExecuteFor(QuantumCircuit* circuit, Token& token, uint64_t scope_index);
  StatementResult ExecuteWhile(QuantumCircuit* circuit, Token& token);
  StatementResult ExecuteSwitch(QuantumCircuit* circuit, Token& token, uint64_t scope_index);
  bool EvaluateSwitchValue(QuantumCircuit* circuit, Token& token, SwitchValue& out);
  bool ExecuteGateCall(QuantumCircuit* circuit, Token& token);
  // A gate call's operands, registers (whole or indexed) and physical
  // qubits, from the first token after its name and parameters to its ";".
  bool ReadGateOperands(QuantumCircuit* circuit, Token& token, GateCallRecord& call);
  // CountFaultPlace for a statement's call that failed with error_code,
  // with the counts of the gate it calls.
  SourcePlace CallCountFaultPlace(const GateCallRecord& call, const SourcePlace& word);
  // "$" and the number of one of the circuit's qubits, from the "$" to the
  // number's last token (the reader reads the token after it next), as every
  // operand that names a qubit reads it: an expression, or with
  // `number_only` the digits of a number alone (ReadPhysicalQubitDigits), as
  // `measure`, `reset` and `let` read it (an operator may follow the qubit
  // there: `let a = $0 ++ q;`, `if (measure $0 == 1)`).
  bool ReadPhysicalQubit(QuantumCircuit* circuit, Token& token, int64_t& qubit, bool number_only = false);
  // The number after a "$" that takes a number's digits alone (`measure`'s,
  // `reset`'s, an alias's), from the "$" to the number's last token: the
  // one reader of it, where the statement runs, where it is passed over and
  // where an expression is read ahead, so that all of them take and refuse
  // the same text. Its value into *value and its last character into *last,
  // when given. A literal past 64 bits is E23 under its first character, as
  // anywhere; anything else that is no number's digits E78, under the token
  // where no number stands and under the literal's last character where one
  // does (`$1.5`), as a gate call's "$" reports them. The circuit's qubits
  // are not looked at here.
  bool ReadPhysicalQubitDigits(Token& token, double* value = nullptr, SourcePlace* last = nullptr);
  // A qubit operand, from its first token: "$n" (ReadPhysicalQubit, with
  // `number_only` as there), or a register or an alias, whole or with its
  // index part. On success the circuit's qubits it names, in order, are
  // appended to `qubits`, and the token after it is current; `end`, when
  // given, takes its last character.
  // Every statement that takes qubits reads them here: a gate call's
  // operands (an expression may follow its "$"), and `reset`'s and
  // `measure`'s in each of measure's forms (a statement, a declaration's or
  // an assignment's value, `return`, an operand of an expression), where a
  // first token that starts no operand is E29.
  bool ResolveQuantumRegister(QuantumCircuit* circuit, Token& token, std::vector<int64_t>& qubits,
                              bool number_only = true, SourcePlace* end = nullptr);
  // The same qubit as the part of an alias that names it: where a qubit is
  // bound to a name (a subroutine's qubit parameter, `let`), "$n" stands as
  // a register's element stands.
  bool ReadPhysicalQubitPart(QuantumCircuit* circuit, Token& token, AliasPart& part, bool number_only = false);
  // A list of a statement that runs (ReadCommaList), from its first token to
  // its closing one: refused with `unclosed` at a token that neither
  // separates its items nor closes it, at the end of the input too when
  // `at_end` is kNone, else with `at_end` there.
  template <typename Item>
  bool ReadList(Token& token, TokenId close, ListLength length, Item&& item, ErrorCode unclosed,
                ErrorCode at_end = QasmError::kUnexpectedEndOfFile, Separators separators = Separators::kCommas) {
    return ReadCommaList(
        token, close, length, [this](Token& t) { ReadToken(t); }, item,
        [this, unclosed, at_end](Token& t, ListFault fault) {
          if (t.id == tok::kEndOfInput && at_end != QasmError::kNone) return Fail(at_end, t);
          return Fail(fault == ListFault::kSeparatorExpected ? QasmError::kCommaExpected : unclosed, t);
        },
        separators);
  }
  // How many qubits a call's operands may name before they are refused.
  uint64_t OperandQubitRoom() const;
  // Applies one gate call record: user gates are replayed from their bodies,
  // built-in gates go to their appliers (with their inverse under inv @).
  bool ApplyGateCall(QuantumCircuit* circuit, GateCallRecord& call);
  bool ApplyModifiers(QuantumCircuit* circuit, GateCallRecord& call, const Token& token);
  bool CheckParameterValues(const GateCallRecord& call);
  bool ApplyUserGate(QuantumCircuit* circuit, const GateCallRecord& call);
  // One lane of a user gate's call, which holds a phase of its own (`phase`,
  // its body's gphase calls) or of a call inside it, has appended the
  // top-level records from the `first` on: they become one composite that
  // carries the phase, so that the phase stays the call's (a run's
  // global_phase leaves it, inv @ negates it) and qasm3() writes the
  // composite again as the gate that holds it.
  bool KeepCallPhase(QuantumCircuit& circuit, const GateDefinition& gate, std::vector<uint64_t> qubits,
                     std::size_t first, double phase);
  bool ApplyBuiltinGate(QuantumCircuit* circuit, GateCallRecord& call);
  bool ApplyBuiltinAt(QuantumCircuit& circuit, TokenId id, const std::vector<double>& parameters, bool inverse,
                      const std::vector<uint64_t>& qubits);
  // Evaluates a gate body's parameter text with the gate's parameters bound.
  bool EvaluateParameterText(QuantumCircuit* circuit, const std::string& text, const Locals& parameters,
                             std::vector<double>& out);
  bool ExecuteAssignment(QuantumCircuit* circuit, Token& token);
  bool AssignMeasurement(QuantumCircuit* circuit, ClassicalVariable& target, const std::vector<uint64_t>& elements,
                         Token& token);
  // With `integers` given, the values are read in an integer context into it
  // (and their doubles into `values`); with `exact` given, real values come
  // with what is known of each (an angle's bits, a complex imaginary part).
  bool ReadInitializerValues(QuantumCircuit* circuit, Token& token, bool complex_values,
                             std::vector<std::complex<double>>& values, std::vector<NumericValue>* integers = nullptr,
                             std::vector<OperandBits>* exact = nullptr);
  // The failure of a value of an initialiser list: E44, unless the value
  // needs a run of the circuit (kNeedsBackendRun), whose report it keeps.
  bool ListValueFailed(const Token& token);
  bool ExecuteLet(QuantumCircuit* circuit, Token& token, uint64_t scope_index);
  // Makes the parts of a new alias name declared registers (bit variables)
  // only, each element found once through the aliases it names, and numbers
  // them: a statement that uses the alias then finds each of its elements in
  // one step, however long the chain of aliases it was made from.
  bool FlattenAliasParts(std::vector<AliasPart>& parts, bool quantum);
  bool ExecutePrint(QuantumCircuit* circuit, Token& token);
  // Calls the subroutine named by token; its returned value (if any) goes to
  // `returned`, owned by the caller.
  StatementResult CallSubroutine(QuantumCircuit* circuit, Token& token, std::unique_ptr<ClassicalVariable>& returned);
  bool BindArgument(QuantumCircuit* circuit, Token& token, const SubroutineParameter& param, Scope& scope,
                    std::vector<ArrayBinding>& bindings);
  StatementResult ExecuteReturn(QuantumCircuit* circuit, Token& token);
  SubroutineFrame* current_frame_ = nullptr;
  int call_depth_ = 0;
  // `end` ran in a subroutine whose call stands in a value: the evaluation
  // failed without a report, and each statement around it ends as an `end`
  // statement would (EndedInValue), from where the reader stands, which is
  // inside an expression: nothing more is read, since nothing more runs.
  bool ended_in_value_ = false;
  // A statement's result, where a failure is the program's end met in a value.
  StatementResult EndedInValue(StatementResult r) const {
    return r == kStatementFailed && ended_in_value_ ? kStatementEnd : r;
  }
  // The mid-program run: runs what the circuit gained since the last run with
  // the shot's settings and stores the measured bits (kNeedsBackendRun
  // without them). Only those bits are read back, unless the whole bit
  // string is asked for (the run that ends the program, whose string the
  // shot reports when the program has no bit variable, and whose bits hold
  // the values the program stored in them until its measurements write them).
  void RunForClassicalValues(QuantumCircuit* circuit, bool whole_bit_string = false);
  // One incremental run; returns the bit string, character i = classical bit
  // i. check, where given, is called between its gates in place of the
  // shot's interruption check; stored, where given, are values the bits hold
  // until a measurement of the run writes them (RunCircuitSegment).
  std::string RunCircuit(QuantumCircuit* circuit, const std::function<void()>& check = {},
                         const std::vector<std::pair<uint64_t, bool>>* stored = nullptr);
  void StoreMeasuredBits(QuantumCircuit* circuit, const std::string& bits);
  // The bit variable and its element that a measured classical bit is stored
  // into (null: none takes it); throws the type and index faults a store reports.
  ClassicalVariable* MeasuredBitTarget(QuantumCircuit* circuit, uint64_t clbit, uint64_t& element);
  // Calls interrupt_check when due (see QASMCommon); rethrows an interrupt
  // that a print met.
  void CheckInterrupt();
  // Whether the statement whose first token was just read warns for the
  // first time in this load (a statement in a loop or a subroutine body is
  // read again each time it runs).
  bool FirstWarningHere();
  // Gives warning `code` at the current place: printed, held on a shot
  // thread, or left out where the run has given it (run_warnings).
  void Warn(ErrorCode code);
  // Calls interrupt_check now, remembering what it throws.
  void CallInterruptCheck();
  // Whether the last load was ended by what interrupt_check or a print
  // threw, which left it as itself.
  bool Interrupted() const { return interrupted_; }
  // Whether the last load read a measured bit, running the circuit midway.
  bool ReadsMeasuredBits() const { return reads_measured_bits_; }
  bool RecordGateDefinition(QuantumCircuit* circuit, Token& token);
  bool RecordSubroutine(QuantumCircuit* circuit, Token& token);

  // ---- loading ----
  std::shared_ptr<QuantumCircuit> LoadFile(const std::string& filename, const std::string& include_path, bool strict,
                                           double global_phase);
  std::shared_ptr<QuantumCircuit> LoadString(const std::string& text, const std::string& include_path, bool strict,
                                             double global_phase);
  ShotOutputBits GetOutputBits(const QuantumCircuit* circuit) const;
  void ResetProgram();

  // ---- the expression evaluators (defined with them, in qasm3/eval/) ----
  RealResult EvaluateRealExpression(QuantumCircuit* circuit, Token& token, const LocalVariables& locals);
  BoolResult EvaluateBoolExpression(QuantumCircuit* circuit, Token& token, const LocalVariables& locals);
  // An `if`'s or a `while`'s condition, from its "(" to its ")", left current.
  BoolResult EvaluateCondition(QuantumCircuit* circuit, Token& token);
  ComplexResult TryEvaluateComplex(QuantumCircuit* circuit, Token& token, const LocalVariables& locals);
  NumericResult EvaluateNumericExpression(QuantumCircuit* circuit, Token& token, const LocalVariables& locals);
  ArrayEvalResult<uint8_t> EvaluateBitArrayExpression(QuantumCircuit* circuit, Token& token,
                                                      const LocalVariables& locals);
  ArrayEvalResult<double> EvaluateRealArrayExpression(QuantumCircuit* circuit, Token& token,
                                                      const LocalVariables& locals);
  ArrayEvalResult<AngleValue> EvaluateAngleArrayExpression(QuantumCircuit* circuit, Token& token,
                                                           const LocalVariables& locals, uint64_t width);
  ArrayEvalResult<std::complex<double>> EvaluateComplexArrayExpression(QuantumCircuit* circuit, Token& token,
                                                                       const LocalVariables& locals);

  // Evaluate with no locals (statements outside subroutine argument binding).
  RealResult EvaluateReal(QuantumCircuit* circuit, Token& token) {
    LocalVariables none;
    return EvaluateRealExpression(circuit, token, none);
  }
  // The same in an integer context (counts, bounds): integer arithmetic is
  // exact and `/` truncates; the value comes back as a double for the
  // callers' range checks (exact for anything in range). A value past 64
  // bits fails with the report of the 64-bit limit. A value of a real type
  // comes back marked: where the language wants an integer (a size, a width,
  // a count) the caller refuses it, `2.0` as `2.5`, with the code it gives a
  // negative one, rather than cut it to a number no one wrote.
  IntegerResult EvaluateInteger(QuantumCircuit* circuit, Token& token);
  // A width or a size that a type or a register writes, as EvaluateInteger
  // gives it: an expression of constants alone (ParseConstantSize), on
  // every road that reads one.
  IntegerResult EvaluateSize(QuantumCircuit* circuit, Token& token);
  // An index (of an array, a register, a bit): an integer expression, whose
  // value past 64 bits fails with the report of the 64-bit limit and whose
  // real value (`a[1.5]`) fails with kInvalidArrayIndex and a report that
  // says so. A uint of 2^63 or more gives INT64_MAX, outside every object.
  // The place of the value's last character into *end, when given.
  bool EvaluateIndex(QuantumCircuit* circuit, Token& token, int64_t& index, SourcePlace* end = nullptr);
  // An index of an object of `size` elements made a position in it (a
  // negative one counts from its end). One outside the object is refused
  // with `code` under the index's last character, `at`, as every value a
  // statement cannot take is, wherever an index is read.
  bool PlaceIndex(int64_t& index, int64_t size, const SourcePlace& at, ErrorCode code);

 private:
  // ValueEnd: kept as the evaluator steps past tokens and literals; each
  // statement starts without one (ClearFault).
  SourcePlace value_end_;
  std::string CollectOutputBits(const std::function<bool(const ClassicalVariable&, uint64_t)>& bit) const;
  // The value that the program holds now in each bit of its top-level bit
  // variables that the circuit keeps, by the circuit's classical bit: what
  // it stored there, or what a mid-program run measured since.
  std::vector<std::pair<uint64_t, bool>> HeldBitValues(const QuantumCircuit& circuit) const;
  // Calls visit(variable, register, element, clbit) for each element of the
  // program's top-level bit variables that the circuit keeps, as the
  // circuit's classical bit clbit.
  void ForEachKeptBit(const QuantumCircuit& circuit,
                      const std::function<void(const ClassicalVariable&, const ClassicalRegister&, uint64_t,
                                               uint64_t)>& visit) const;
  // Leaves in the circuit's classical-bit slots the value that the program
  // itself last stored in each bit of its top-level bit variables
  // (program_stores_), never an outcome a run wrote there; a bit it stored
  // nothing in stores nothing.
  void StoreBitValues(QuantumCircuit& circuit) const;
  // Marks the circuit's classical registers that no output of the program
  // shows as ones that discard what they receive.
  void MarkUnshownRegisters(QuantumCircuit& circuit) const;
  bool DeclareQuantumRegisterPass1(Token& token, bool is_qreg);
  bool PrescanGateSignature(Token& token);
  bool FillInputValues(ClassicalVariable& variable);
  // The first entry of `inputs` for a name, found through an index made
  // from them at a load's first input declaration (null: none).
  const ParameterInput* FindInput(const std::string& name);
  std::unordered_map<std::string, std::size_t> input_index_;
  std::size_t indexed_inputs_ = 0;  // entries of `inputs` that input_index_ holds
  // A body statement's parameter text, checked where the body stands; `count`
  // is the number of parameters it gives, -1 when only a call can tell.
  bool CheckBodyParameters(QuantumCircuit* circuit, const std::string& text, const GateDefinition& gate,
                           const Token& at, int64_t& count);
  // Why a built-in word cannot stand in a gate body (0: it can); what a
  // call of it there fails with is BuiltinBodyCallFault's.
  static ErrorCode BuiltinBodyWordFault(TokenId id);
  std::shared_ptr<QuantumCircuit> RunLoad(bool strict, const std::string& circuit_name, double global_phase);
  // The end of a load that an interrupt (or a print's failure) ended: lets
  // go of its circuit elsewhere and hands over the exception to throw.
  std::exception_ptr EndInterruptedLoad(std::shared_ptr<QuantumCircuit>& circuit);
  // A load (LoadFile, LoadString) on a thread of its own with the stack its
  // caller has left (a shot's on the shot's thread), on a fresh program:
  // start_input opens its input.
  std::shared_ptr<QuantumCircuit> LoadWithStack(const std::function<void()>& start_input, const std::string& path,
                                                const std::string& circuit_name, bool strict, double global_phase);
  void IndexScope(std::size_t k);
  // The place of `name` in the innermost scope from `lowest` on that has one
  // `match` accepts (its first there); null when none.
  template <typename Match>
  const ScopeNames::Place* InnermostPlace(const std::string& name, std::size_t lowest, Match match) const;
  // The first place of `name` in scope k that `match` accepts.
  template <typename Match>
  const ScopeNames::Place* PlaceInScope(const std::string& name, std::size_t k, Match match) const;
  ClassicalVariable* VariableAt(const ScopeNames::Place& place) const;
  const RegisterEntry& RegisterAt(const ScopeNames::Place& place) const;
  void IndexCircuitRegisters(const QuantumCircuit& circuit);
  std::unordered_map<std::string, std::shared_ptr<ClassicalRegister>> circuit_names_;  // null: not classical
  std::unordered_set<const ClassicalRegister*> circuit_classical_;
  const QuantumCircuit* indexed_circuit_ = nullptr;
  std::size_t indexed_quantum_ = 0, indexed_ancilla_ = 0, indexed_classical_ = 0;
  // The registers InnerScopeRegister made for each name___k, by size, and
  // the number of that stem's names known to be taken.
  struct StemRegisters {
    std::unordered_map<int64_t, std::shared_ptr<ClassicalRegister>> by_size;
    int64_t next = 0;
  };
  std::unordered_map<std::string, StemRegisters> stem_registers_;
  ScopeNames scope_names_;
  std::vector<std::size_t> subroutine_scopes_;  // the scopes that subroutine calls opened, innermost last
  uint64_t declared_qubits_ = 0;                // in the global scope's registers
  mutable std::pair<int64_t, int64_t> last_located_{-1, -1};
  std::unordered_map<std::string, std::size_t> gate_index_;        // gate_definitions by name
  std::unordered_map<std::string, std::size_t> subroutine_index_;  // subroutines by name
  std::exception_ptr pending_interrupt_;
  bool interrupted_ = false;
  bool reads_measured_bits_ = false;
  // A fault pass 1 found reading a top-level statement that holds a body
  // without braces (DeferBodyFault), held until pass 2 reaches that
  // statement: there the statement is read as it runs, and a fault found on
  // the way is its report, as the same statement's at the top level would
  // be. The held fault is the report only where pass 2 reads the statement
  // through without one, or never reaches it.
  // Only the program's own text defers: pass 2 opens an included file
  // again, as an input of its own, where no place of pass 1's stands.
  struct DeferredFault {
    bool held = false;
    SourcePlace statement;  // the statement's first token
    RecordedFault fault;
  };
  DeferredFault deferred_body_fault_;
  // Ends of text read through, for readers that come to it again
  // (qasm3/read_ends.h): blocks by their "{", and the statement a refused
  // load read last. keep_case_ends_ says what becomes of the ends of case
  // blocks while a switch passes over its clauses: the case that runs has
  // them kept, for its nested switches, which pass over their cases again
  // when it runs; a default that a later case may still leave unrun has
  // them held until the switch knows; any other clause keeps none.
  enum class CaseEnds : uint8_t { kNone, kKeep, kHold };
  BlockEnds block_ends_;
  ReadStatement read_statement_;
  CaseEnds keep_case_ends_ = CaseEnds::kNone;
  std::shared_ptr<ClassicalRegister> discard_register_;  // DiscardRegister's, null until the first
  // What the program stored in its circuit's bits (NoteStoredBit), which a
  // load leaves in the circuit's slots (StoreBitValues).
  ProgramStores program_stores_;
  // By classical bit: whether the program has written it (a store or a
  // measurement), and whether it read it before that, with the value read.
  // A load leaves those reads of its kept bits in the circuit
  // (QuantumCircuit::clbit_reads), beside the values it stored.
  enum BitHistory : uint8_t { kBitUntouched = 0, kBitWritten = 1, kBitReadZero = 2, kBitReadOne = 3 };
  std::vector<uint8_t> bit_history_;
  uint64_t touched_bits_ = 0;  // the bits of bit_history_ not untouched
  // Registers of which no bit is untouched any more: a read of one whole
  // (a wide register in a loop) has nothing left to note.
  std::unordered_set<const ClassicalRegister*> settled_registers_;
  // False while a print runs: what it reads decides nothing of the circuit.
  bool noting_reads_ = true;
  bool BitUntouched(uint64_t clbit) const;
  void NoteWrittenBit(uint64_t clbit);
  void NoteReadBit(uint64_t clbit, bool value);
  // The program read these elements of a bit variable, or all of it.
  void NoteReadBits(QuantumCircuit* circuit, const ClassicalVariable& variable, const std::vector<uint64_t>& elements);
  void NoteReadVariable(QuantumCircuit* circuit, const ClassicalVariable& variable);
  void ForgetBitHistory() {
    bit_history_.clear();
    touched_bits_ = 0;
    settled_registers_.clear();
    noting_reads_ = true;
  }
  // Per input (by serial), a mark for each byte at which a statement that
  // warned starts: an eighth of the input's size at most.
  std::unordered_map<uint64_t, std::vector<bool>> warned_places_;
  int gate_nesting_ = 0;
  // While a lane of a user gate's call runs, the phase its body's gphase
  // calls turn (the call's own, not the program's); null at program level.
  double* call_phase_ = nullptr;
  // The composites made so far that keep a call's phase (KeepCallPhase).
  uint64_t owned_phases_ = 0;
  // How deep the composites the running lane has left at its level nest.
  std::size_t call_nesting_ = 0;
  int parameter_texts_ = 0;  // gate body parameter texts being evaluated
  // While a constant's initialiser, a width or a size is read: it sees the
  // constants the program declared and nothing else (no variable, parameter,
  // loop variable or input, and no subroutine), wherever it stands.
  bool constants_only_ = false;
  // The arrays pass 1 has read the declarations of, their shapes alone:
  // sizeof of a declared array is a constant, for the constants and sizes
  // that pass 1 reads too. Gone when pass 2 starts.
  std::unordered_map<std::string, std::unique_ptr<ClassicalVariable>> array_shapes_;
  std::vector<bool> gate_defined_;  // per gate definition: pass 2 has recorded its body
  // The names the program's subroutine definitions take, which pass 1 reads:
  // a gate body above a definition may name one.
  std::unordered_set<std::string> subroutine_names_ahead_;
  uint64_t loop_iterations_ = 0;
  uint64_t subroutine_calls_ = 0;
  uint64_t recorded_instructions_ = 0;
  uint64_t definition_entries_ = 0;  // counted towards definition_limit
  std::size_t counted_records_ = 0;  // top-level records of the circuit counted so far
  uint64_t steps_ = 0;
  mutable uint64_t scanned_ = 0;
  uint64_t held_bytes_ = 0;       // of the live variables this loader made
  uint64_t temporary_bytes_ = 0;  // of the values the running statements have made
  uint64_t circuit_bytes_ = 0;    // of the classical bits the circuit holds for the program
  // The first bound the load went past, and its report: the load ends there,
  // whatever its callers make of the failure on the way out.
  ErrorCode limit_code_ = QasmError::kNone;
  std::string limit_message_;
  bool FailSteps();
  bool FitsHeldBytes(uint64_t bytes);
  // Gate calls are charged as steps, so the step bound ends a runaway expansion.
  void CheckExpansionInterrupt() override { CheckInterrupt(); }
  bool AdmitExpansion(uint64_t /*charged*/, uint64_t units) override {
    steps_ += units;
    return CheckSteps();
  }
};

template <typename Match>
inline const ScopeNames::Place* OpenQASM::InnermostPlace(const std::string& name, std::size_t lowest,
                                                         Match match) const {
  const ScopeNames::Places* places = scope_names_.Find(name);
  if (places == nullptr) return nullptr;
  // The first match of the innermost scope that has one: places run
  // outermost first, in declaration order within a scope.
  const ScopeNames::Place* found = nullptr;
  for (auto p = places->rbegin(); p != places->rend() && p->scope >= lowest; ++p) {
    CountScanned(1);
    if (found != nullptr && p->scope != found->scope) break;
    if (match(*p)) found = &*p;
  }
  return found;
}

template <typename Match>
inline const ScopeNames::Place* OpenQASM::PlaceInScope(const std::string& name, std::size_t k, Match match) const {
  const ScopeNames::Places* places = scope_names_.Find(name);
  if (places == nullptr) return nullptr;
  const ScopeNames::Place* found = nullptr;
  for (auto p = places->rbegin(); p != places->rend() && p->scope >= k; ++p) {
    CountScanned(1);
    if (p->scope == k && match(*p)) found = &*p;
  }
  return found;
}
