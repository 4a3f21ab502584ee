// The OpenQASM 2.0 loader. A load reads the program twice: pass 1 collects
// the header, includes, registers and gate definitions and makes the register
// objects; the circuit is made from them; pass 2 reads the program again,
// captures the gate bodies and appends every statement to the circuit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "circuit/releasing_mutex.h"
#include "qasm/classical_value.h"
#include "qasm/gate_definition.h"
#include "qasm/gate_expansion.h"
#include "qasm/qasm_common.h"

class QuantumCircuit;
class ClassicalRegister;
class Gate;

// A classical register declared by a "creg" statement.
struct ClassicalRegisterEntry {
  std::string name;
  int64_t size = 0;
  std::shared_ptr<ClassicalRegister> classical_register;  // made at the end of pass 1
};

// Register names are identifiers; gate words outside the language's own
// keywords (phase, r, cs, ...) are accepted too, as programs written by other
// tools use them.
bool IsRegisterNameToken(TokenId id);

// What is wrong with a call given its counts of parameters and operands: the
// code of its report (kNone: nothing), and, where a count differs from the
// gate's, which count and the gate's.
struct CallFault {
  enum class Count { kNone, kParameters, kOperands };
  ErrorCode code = QasmError::kNone;
  Count count = Count::kNone;
  std::size_t wanted = 0;
};

// The classical condition of an "if" statement; an empty register name means none.
struct GateCondition {
  std::string register_name;
  int64_t clbit = -1;  // -1: the whole register is compared
  uint64_t value = ~uint64_t{0};
};

// Limits that keep hostile programs from exhausting the stack or the memory.
constexpr int kMaxExpressionDepth = 256;      // nested parentheses, signs and functions
constexpr int kMaxGateExpansionDepth = kMaxNestedGateCalls;  // user gates calling user gates
constexpr int64_t kMaxCircuitQubits = 1000;
constexpr int64_t kMaxClassicalBits = int64_t{1} << 20;
// Registers of each kind: as many as there may be classical bits, so that only
// registers of no bits or qubits meet it (each takes a few hundred bytes).
constexpr std::size_t kMaxRegistersOfAKind = std::size_t{1} << 20;

class qasm2 : public QASMCommon, public GateExpansionMeter {
 public:
  std::string dialect_name = "QASM2";
  bool header_seen = false;
  bool qelib1_included = false;
  std::vector<GateDefinition> gate_definitions;
  std::vector<GateDefinition> opaque_definitions;
  std::vector<RegisterEntry> quantum_registers;
  std::vector<ClassicalRegisterEntry> classical_registers;
  std::string delimiters;
  std::string include_path;
  Token current_token;
  // Held for a load by a caller that lets other threads run meanwhile (the
  // Python binding): one loader serves one load at a time, and a load that
  // Python code run by another (a signal handler, a print) starts on the same
  // thread is refused.
  ReleasingMutex in_use{"The loader is already in use by this thread."};
  // Bounds counted over the whole program. gate_call_limit: the gate calls
  // that calling user gates makes (a statement's call of a user gate and
  // every call a body makes, built-in or not; one of many qubits or long
  // parameters counts as several, see EntryCharge), checked before a
  // statement's call expands and again as it does. instruction_limit: every
  // instruction the load records, the file's own statements (and its
  // includes') as well as what expansions record, composites' nested ones
  // included and a barrier once for each of its qubits; a statement that
  // would pass it is refused before it records. A call takes 0.1 to 0.4 us
  // and a recorded gate 500 to 850 bytes, so a runaway is refused within
  // about half a minute and 2 GB, however the file is shaped; a fuzzer
  // lowers them.
  uint64_t gate_call_limit = 100'000'000;
  uint64_t instruction_limit = 2'000'000;
  // What gate and opaque definitions hold, counted in pass 1 before pass 2
  // stores a body: each definition, each name of its signature, each
  // statement of its body and every eight operands a body names. An entry
  // takes 200 to 400 bytes, so a file of nothing but definitions stays
  // within about 1 GB; a fuzzer lowers it.
  uint64_t definition_limit = 2'000'000;

  qasm2();
  ~qasm2() override;
  std::string GetDialectName() const override { return dialect_name; }

  // A program file. include_input_directory is accepted and has no effect.
  std::shared_ptr<QuantumCircuit> load(const std::string& filename, const std::string& include_path = "",
                                       const std::string& include_input_directory = "append", bool strict = false);
  // A program text.
  std::shared_ptr<QuantumCircuit> loads(const std::string& qasm2string, const std::string& include_path = "",
                                        const std::string& include_input_directory = "append", bool strict = false);
  // The OpenQASM 2.0 attempt of every road that takes a program of either
  // dialect (from_qasm_str, from_qasm_file, a file run), quiet: `source` is
  // the program's path, or its text when is_file is false. Such a road reads
  // the dialect here, from what this loader's first pass reads of the
  // program (IsQasm2Program), and from nowhere else. A program of OpenQASM
  // 2.0 loads as load(s) without strict would load it, except that it needs
  // its header: the header is what names its dialect, while qelib1.inc is
  // built in and needs no include. Returns the circuit, or null for a
  // program that is no OpenQASM 2.0 (the road gives it to OpenQASM 3); an
  // OpenQASM 2.0 program at fault throws, its report in error_text.
  std::shared_ptr<QuantumCircuit> LoadEitherDialect(const std::string& source, bool is_file);

  // ---- tokenizer ----
  Token NextToken(bool split_digits);
  // The registers declared so far of a name, by the name (null: none). A
  // program may declare a register for every one of its bits, and each
  // statement looks up the registers it names.
  bool ContainsRegisterName(const std::string& name) const { return register_index_.count(name) > 0; }
  // A quantum register's size, and the circuit qubit of its element i, by
  // the register's name (-1 when none): its record, which the circuit's
  // layout gave its start, is found through the index.
  int64_t QuantumRegisterSize(const std::string& name) const;
  int64_t QubitIndex(const std::string& name, int64_t i) const;
  const ClassicalRegisterEntry* FindClassicalRegisterEntry(const std::string& name) const;
  void SkipLineBreaks(Token& token);

  // ---- passes and statements (false: failure with error_code set) ----
  bool PrescanProgram();
  bool ExecuteProgram(QuantumCircuit& circuit);
  bool ProcessInclude();
  bool SkipBlockComment(Token& token);
  bool CheckNewName(const std::string& name);
  bool ParseMeasure(QuantumCircuit& circuit, Token& token, const GateCondition& condition);
  bool ParseGateCall(QuantumCircuit& circuit, TokenId id, const std::string& text, const GateCondition& condition);
  // Where a call written in the program (a statement's, a body's) has the
  // parts that a report of its counts points at: the first character of each
  // parameter, the ")" that closes the list (or, where no list is written,
  // the token that stands where it would open), and the ";" that ends the
  // call. A parameter too many is reported under itself, too few under the
  // ")", and a missing operand under the ";", where the reader finds it
  // lacking; an operand too many under its first character.
  struct CallPlaces {
    std::vector<SourcePlace> parameters;
    std::vector<SourcePlace> operands;
    SourcePlace close;
    SourcePlace end;
  };
  // `places`: null for a call an expansion makes, whose counts its body's
  // reading checked.
  bool ExecuteGateCall(QuantumCircuit& circuit, const GateCallRecord& record, const GateCondition& condition,
                       const CallPlaces* places = nullptr);

  // ---- parameter expressions ----
  struct ExpressionResult {
    bool ok;
    double value;
  };
  ExpressionResult EvaluateExpression(const Token& first, const std::vector<std::string>& names,
                                      const std::vector<double>& values);
  // The same with the names of a definition's parameters (none: null), found
  // by name: a gate may have thousands of parameters.
  ExpressionResult EvaluateWithParameters(const Token& first, const GateDefinition* parameters,
                                          const std::vector<double>& values);
  std::string ReadNumericLiteral(const Token& token);
  // The text of the number that current_token starts (qasm2_support::
  // IsNumberStart), read whole; the token after it is given back.
  std::string ReadWrittenNumber();

 private:
  enum class LoadKind { kFile, kText };
  // What a load requires of a program besides its statements: nothing (load
  // and loads), the header (LoadEitherDialect), or the header and the include
  // of qelib1.inc as well (load and loads with strict).
  enum class Required { kNothing, kHeader, kHeaderAndInclude };
  std::shared_ptr<QuantumCircuit> Load(LoadKind kind, const std::string& source, const std::string& include_path,
                                       Required required);
  // Load on the calling thread, which has the stack it needs.
  std::shared_ptr<QuantumCircuit> LoadHere(LoadKind kind, const std::string& source, const std::string& include_path,
                                           Required required);
  // Whether the program the first pass read (or began to read) is OpenQASM
  // 2.0: the first "OPENQASM" header it read names a version 2, or, where it
  // read none, the program includes qelib1.inc, an OpenQASM 2.0 program
  // without its header. A road that takes either dialect gives every other
  // program to OpenQASM 3.
  bool IsQasm2Program() const { return header_read_ ? header_names_qasm2_ : qelib1_included; }
  void ResetState();
  // Calls interrupt_check when due; what it throws passes every handler of
  // statement faults on its way out of the load.
  void CheckInterrupt();
  void CheckExpansionInterrupt() override { CheckInterrupt(); }
  bool AdmitExpansion(uint64_t charged, uint64_t units) override;
  // Fail, with a report that names the bound the program went past instead of
  // the code's message.
  bool FailLimit(ErrorCode code, const std::string& message);
  // The same without moving the report's caret (a fault inside an expression).
  void NoteLimit(ErrorCode code, const std::string& message);
  // The report of a failed pass: "Error E<code>: " and the message of the
  // code, or that of the bound the program met, then the place, at the
  // caret's column.
  std::string PassReport(const char* line_prefix, uint64_t column) const;
  // Raises the report of a failed pass, its caret under the fault.
  [[noreturn]] void RaisePassReport(const char* line_prefix);
  // Whether `fewest` more instructions fit instruction_limit; false with its
  // report. Asked before a statement records, so that one of many operands
  // is refused before it has taken the memory.
  bool FitsInstructions(uint64_t fewest);
  // Counts `recorded` more instructions; false past instruction_limit.
  bool CountInstructions(uint64_t recorded);
  bool FailCallLimit();
  // Counts one more entry of the definitions; false past definition_limit,
  // with the report's caret under the current token.
  bool CountDefinitionEntry();
  bool FailInstructionLimit();
  void Read();        // next token, line ends skipped, into current_token
  void ReadDigits();  // the same with digit splitting for the first token
  // A fault found where the reader stands: the caret goes there.
  bool Fail(ErrorCode code);
  // A fault at the current token: the caret goes under its first character.
  bool FailAtToken(ErrorCode code);
  // A value the statement cannot take, the current token: the caret goes
  // under its last character.
  bool FailAtValue(ErrorCode code);
  // The definition a call of name reaches at this point of pass 2: null when
  // the program defines no gate of that name, or defines it further on (then
  // *later is set): a gate exists for its callers from the end of its body on.
  const GateDefinition* FindGateDefinition(const std::string& name, bool* later = nullptr) const;
  // The same for the definition at a position of gate_definitions, as a
  // body's call resolved it.
  const GateDefinition* DefinedGate(int64_t position, bool* later = nullptr) const;
  // What a call names at this point of pass 2, the one answer for statements,
  // bodies and the costs of both: the definition it reaches (as
  // FindGateDefinition, or DefinedGate for a body's resolved call); null for
  // a gate word no definition takes, and for a definition not read yet (then
  // *later is set).
  const GateDefinition* CalledDefinition(const GateCallRecord& record, bool* later = nullptr) const;
  // Whether a call of the definition applies the built-in gate of its name
  // (::MeansBuiltinGate, with what each call of its body names now).
  bool MeansBuiltinGate(const GateDefinition& definition) const;
  bool DeclareRegister(bool quantum);
  bool DeclareGate(bool is_gate);
  // A definition's parenthesised parameter names, `gate`'s and `opaque`'s
  // alike, from the token after its "(" to its ")", the token after it
  // current. A name may be a gate's word (`gate g(t) a`, `opaque o(u3) a`),
  // as a qubit name may.
  bool ReadParameterNames(GateDefinition& definition);
  bool ParseCondition(QuantumCircuit& circuit);
  bool CaptureGateBody(QuantumCircuit& circuit);
  // A piece of a body's stored parameter text (a token, or a number's
  // tokens) and where the program holds it: a fault found at a token of the
  // text is reported there, as the same fault in a statement's list is.
  struct TextPiece {
    std::size_t offset;  // in the stored text
    std::size_t length;
    SourcePlace place;
  };
  // A captured body statement is checked as far as a call would check it
  // without the call's qubits and values: the syntax of its parameter text
  // (giving the number of parameters), and its counts of parameters and
  // qubits against the callee (null for a built-in word).
  // `zeros` holds a 0 for each of the definition's parameters.
  bool CheckParameterText(const GateDefinition& definition, const std::vector<double>& zeros, const std::string& text,
                          const std::vector<TextPiece>& pieces, std::size_t* count);
  bool CheckBodyCall(const GateCallRecord& record, std::size_t parameters, const GateDefinition* callee,
                     const CallPlaces& places);
  // A call's fault (CallFault) with its report's place: one of its counts
  // where `places` says; else, and with no places, where the reader stands.
  bool FailCall(const CallFault& fault, std::size_t parameters, std::size_t operands, const CallPlaces* places);
  bool ApplyCondition(const std::shared_ptr<Gate>& gate, const GateCondition& condition);
  bool ApplyBuiltinGate(QuantumCircuit& circuit, const GateCallRecord& record, const GateCondition& condition);
  bool ExpandUserGate(QuantumCircuit& circuit, const GateDefinition& definition,
                      const std::vector<double>& parameters, const std::vector<uint64_t>& qubits,
                      const GateCondition& condition);
  // `pieces`, when given, places a fault found at a token of the text in the
  // program (CheckParameterText); else such a fault has no place.
  bool EvaluateParameterText(const std::string& text, const GateDefinition& definition,
                             const std::vector<double>& values, std::vector<double>* out,
                             const std::vector<TextPiece>* pieces = nullptr);
  double EvaluateSum(const GateDefinition* parameters, const std::vector<double>& values);
  double EvaluateTerm(const GateDefinition* parameters, const std::vector<double>& values);
  double EvaluateUnary(const GateDefinition* parameters, const std::vector<double>& values);
  double EvaluatePrimary(const GateDefinition* parameters, const std::vector<double>& values);
  void Advance();
  // What one call of the definition costs, counted as the expansion charges
  // it (saturating): its gate calls, and the instructions it records, a
  // built-in call counted as its fewest (one, a barrier one per qubit).
  struct ExpansionCostCount {
    uint64_t calls = 0;
    uint64_t instructions = 0;
  };
  ExpansionCostCount ExpansionCost(const GateDefinition& definition, int depth);
  // Whether `count` calls of that cost fit what the bounds leave; false with
  // the report of the bound they would pass.
  bool FitsExpansionBounds(const ExpansionCostCount& cost, uint64_t count);
  // The calls a body's call is charged: one, and one more for every two
  // characters of its parameter text (each is evaluated at every call) and
  // every eight qubits it names.
  static uint64_t EntryCharge(const GateCallRecord& body) {
    return 1 + body.parameter_text.size() / 2 + body.qubits.size() / 8;
  }

  std::unordered_map<std::string, std::size_t> gate_index_;  // name -> first definition
  std::unordered_map<std::string, std::size_t> register_index_;            // quantum_registers
  std::unordered_map<std::string, std::size_t> classical_register_index_;  // classical_registers
  std::unordered_set<std::string> opaque_names_;
  std::vector<bool> gate_defined_;  // per definition: pass 2 has read its body
  std::vector<const GateDefinition*> expansion_stack_;
  std::vector<bool> expanding_;  // per definition: a call of it is being expanded
  std::unordered_map<const GateDefinition*, ExpansionCostCount> expansion_costs_;
  bool cost_stack_short_ = false;  // ExpansionCost met kLoadStackReserve
  uint64_t recorded_instructions_ = 0;  // counted towards instruction_limit
  uint64_t definition_entries_ = 0;     // counted towards definition_limit
  bool interrupted_ = false;            // the interruption check threw during this load
  bool header_read_ = false;            // pass 1 read an "OPENQASM" header
  bool header_names_qasm2_ = false;     // the first one it read names a version 2
  bool program_is_qasm2_ = false;       // IsQasm2Program of the last load, kept after it
  ErrorCode limit_code_ = QasmError::kNone;
  std::string limit_message_;
  int expression_depth_ = 0;
  int64_t declared_qubits_ = 0;
  int64_t declared_clbits_ = 0;
};
