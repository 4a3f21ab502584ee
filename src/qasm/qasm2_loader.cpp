#include "qasm/qasm2_loader.h"

#include <algorithm>
#include <new>
#include <utility>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "circuit/release_elsewhere.h"
#include "circuit/text_helpers.h"
#include "qasm/gate_words.h"
#include "qasm/qasm2_support.h"

using qasm2_support::IndexOutside;
using qasm2_support::IsGateWord;
using qasm2_support::IsName;
using qasm2_support::IsNumberStart;
using qasm2_support::ParseDecimal;

bool IsRegisterNameToken(TokenId id) { return IsName(id) || IsGateWord(id); }

qasm2::qasm2() : delimiters(kPunctuationSet, kPunctuationCount) {}

qasm2::~qasm2() = default;

void qasm2::ResetState() {
  ResetReader();
  header_seen = false;
  qelib1_included = false;
  gate_definitions.clear();
  opaque_definitions.clear();
  quantum_registers.clear();
  classical_registers.clear();
  include_path.clear();
  current_token = Token();
  fault_place = SourcePlace();
  gate_index_.clear();
  register_index_.clear();
  classical_register_index_.clear();
  opaque_names_.clear();
  gate_defined_.clear();
  expansion_stack_.clear();
  expanding_.clear();
  expansion_costs_.clear();
  cost_stack_short_ = false;
  ResetExpansionMeter();
  recorded_instructions_ = 0;
  definition_entries_ = 0;
  interrupted_ = false;
  header_read_ = false;
  header_names_qasm2_ = false;
  limit_code_ = QasmError::kNone;
  limit_message_.clear();
  expression_depth_ = 0;
  declared_qubits_ = 0;
  declared_clbits_ = 0;
}

// ---------------------------------------------------------------- tokenizer

Token qasm2::NextToken(bool split_digits) {
  // The second character of "/*", "*/" or "//" and the text of a line comment
  // come from the input the first one came from: the end of an included file
  // ends them, so none runs on into the file that included it.
  bool at_include_end = false;
  auto next_within_input = [&]() {
    at_include_end = !include_stack.empty() && AtEndOfCurrentInput();
    return at_include_end ? -1 : GetChar();
  };
  Token result;
  result.value = 0;
  std::string& word = result.text;
  bool all_digits = true;
  // A word ends with the file that holds it, as a comment does: from its
  // first character on the end of its input is the end (within_file), and
  // that is undone where it ends. Every return gives back `result` itself.
  const bool within_before = within_file;
  auto classify = [&]() {
    within_file = within_before;
    if (all_digits) {
      result.id = tok::kNumber;
    } else if (!DecodeUtf8(word)) {
      // A name reaches Python's text and the writers: one that is not UTF-8
      // is no token any statement takes, and its report says why.
      NoteLimit(QasmError::kIdentifierExpected, "The name is not valid UTF-8.");
      result.id = tok::kNoToken;
    } else {
      result.id = WordToken(word, QasmDialect::kOpenQasm2);
    }
  };
  for (;;) {
    int c = GetChar();
    if (c == -1) {
      if (word.empty()) {
        result.id = tok::kEndOfInput;
        result.place = SourcePlace();
        return result;
      }
      UngetChar();
      classify();
      return result;
    }
    TokenId d = PunctuationId(c);
    if (d >= 0) {
      if (!word.empty()) {
        UngetChar();
        classify();
        return result;
      }
      if (d == tok::kTab || d == tok::kBlank) continue;
      result.place = c != '\n' ? LastCharPlace() : SourcePlace();
      switch (d) {
        case tok::kAsterisk: {
          int next = next_within_input();
          if (next == '/') {
            // "*//" is a product sign before a line comment: a comment is a
            // blank wherever it stands, and no block comment is open here.
            int after = next_within_input();
            if (after == '/') {
              PushBackText("//");
              result.text = "*";
              result.id = tok::kAsterisk;
              return result;
            }
            if (!at_include_end) UngetChar();
            result.text = "*/";
            result.id = tok::kBlockCommentEnd;
            return result;
          }
          if (!at_include_end) UngetChar();
          result.text = "*";
          result.id = tok::kAsterisk;
          return result;
        }
        case tok::kSlash: {
          int next = next_within_input();
          if (next == '/') {
            // A line comment goes with its line end.
            int skipped;
            do {
              skipped = next_within_input();
            } while (skipped != '\n' && skipped != -1);
            continue;
          }
          if (next == '*') {
            result.text = "/*";
            result.id = tok::kBlockCommentStart;
            return result;
          }
          if (!at_include_end) UngetChar();
          result.text = "/";
          result.id = tok::kSlash;
          return result;
        }
        default:
          result.text.assign(1, static_cast<char>(c));
          result.id = d;
          return result;
      }
    }
    bool digit = c >= '0' && c <= '9';
    if (word.empty()) {
      result.place = LastCharPlace();
      within_file = true;
    } else if (split_digits && digit != all_digits) {
      UngetChar();
      classify();
      return result;
    }
    all_digits = all_digits && digit;
    word.push_back(static_cast<char>(c));
  }
}

const ClassicalRegisterEntry* qasm2::FindClassicalRegisterEntry(const std::string& name) const {
  auto found = classical_register_index_.find(name);
  return found == classical_register_index_.end() ? nullptr : &classical_registers[found->second];
}

int64_t qasm2::QuantumRegisterSize(const std::string& name) const {
  auto found = register_index_.find(name);
  return found == register_index_.end() ? -1 : quantum_registers[found->second].size;
}

int64_t qasm2::QubitIndex(const std::string& name, int64_t i) const {
  auto found = register_index_.find(name);
  if (found == register_index_.end()) return -1;
  const std::shared_ptr<QuantumRegister>& reg = quantum_registers[found->second].quantum_register;
  return reg ? reg->start + i : -1;
}

void qasm2::SkipLineBreaks(Token& token) {
  while (token.id == tok::kCarriageReturn || token.id == tok::kLineFeed) token = NextToken(false);
}

void qasm2::Read() {
  current_token = NextToken(false);
  SkipLineBreaks(current_token);
}

void qasm2::ReadDigits() {
  current_token = NextToken(true);
  SkipLineBreaks(current_token);
}

bool qasm2::Fail(ErrorCode code) {
  error_code = code;
  fault_place = SourcePlace();
  return false;
}

bool qasm2::FailAtToken(ErrorCode code) {
  error_code = code;
  fault_place = current_token.place;
  return false;
}

bool qasm2::FailAtValue(ErrorCode code) {
  error_code = code;
  fault_place = current_token.EndPlace();
  return false;
}

const GateDefinition* qasm2::FindGateDefinition(const std::string& name, bool* later) const {
  auto found = gate_index_.find(name);
  if (found == gate_index_.end()) return nullptr;
  return DefinedGate(static_cast<int64_t>(found->second), later);
}

const GateDefinition* qasm2::DefinedGate(int64_t position, bool* later) const {
  const auto i = static_cast<std::size_t>(position);
  if (position < 0 || i >= gate_definitions.size()) return nullptr;
  // Pass 1 knows every definition, but a call before the body has been read
  // would expand an empty body: nothing appended and nothing reported.
  if (!gate_defined_[i]) {
    if (later != nullptr) *later = true;
    return nullptr;
  }
  return &gate_definitions[i];
}

const GateDefinition* qasm2::CalledDefinition(const GateCallRecord& record, bool* later) const {
  return record.definition >= 0 ? DefinedGate(record.definition, later) : FindGateDefinition(record.name, later);
}

bool qasm2::MeansBuiltinGate(const GateDefinition& definition) const {
  return ::MeansBuiltinGate(definition, [this](const GateCallRecord& record, bool* named) {
    const GateDefinition* callee = CalledDefinition(record, named);
    *named = *named || callee != nullptr;
    return callee;
  });
}

bool qasm2::CheckNewName(const std::string& name) {
  if (gate_index_.count(name) > 0 || ContainsRegisterName(name) || FindClassicalRegisterEntry(name) ||
      opaque_names_.count(name) > 0) {
    return Fail(QasmError::kDuplicateDefinition);
  }
  return true;
}

// ---------------------------------------------------------------- entry points

std::shared_ptr<QuantumCircuit> qasm2::load(const std::string& filename, const std::string& include_path_arg,
                                            const std::string& /*include_input_directory*/, bool strict) {
  return Load(LoadKind::kFile, filename, include_path_arg, strict ? Required::kHeaderAndInclude : Required::kNothing);
}

std::shared_ptr<QuantumCircuit> qasm2::loads(const std::string& qasm2string, const std::string& include_path_arg,
                                             const std::string& /*include_input_directory*/, bool strict) {
  return Load(LoadKind::kText, qasm2string, include_path_arg,
              strict ? Required::kHeaderAndInclude : Required::kNothing);
}

std::shared_ptr<QuantumCircuit> qasm2::LoadEitherDialect(const std::string& source, bool is_file) {
  quiet = true;
  try {
    return Load(is_file ? LoadKind::kFile : LoadKind::kText, source, "", Required::kHeader);
  } catch (const RunTimeError&) {
    // Only a fault of a program that is no OpenQASM 2.0 ends here: the
    // report of an OpenQASM 2.0 program is the answer, and what comes
    // without a report (an interruption) leaves as itself.
    if (error_text.empty() || program_is_qasm2_) throw;
    return nullptr;
  }
}

std::shared_ptr<QuantumCircuit> qasm2::Load(LoadKind kind, const std::string& source,
                                            const std::string& include_path_arg, Required required) {
  // On a thread of its own, which ends with the load, whatever the caller's
  // stack: a load that runs out of memory frees what it built there, and
  // the thread's cache of small blocks goes back to the heap with it, which
  // can then go back to the system (on the caller's thread those blocks
  // pinned the heap's top, and later runs found no room). The thread has the
  // stack the caller has left, so that a load nests as deeply as it would
  // there.
  std::shared_ptr<QuantumCircuit> circuit;
  RunOnThreadOfItsOwn(StackToLend(kLoadStackBytes),
                      [&] {
                        MarkLoadStack();
                        circuit = LoadHere(kind, source, include_path_arg, required);
                      },
                      &interrupt_check);
  return circuit;
}

std::shared_ptr<QuantumCircuit> qasm2::LoadHere(LoadKind kind, const std::string& source,
                                                const std::string& include_path_arg, Required required) {
  ResetState();
  error_code = QasmError::kNone;
  error_text.clear();
  program_is_qasm2_ = false;
  // Whatever way the load ends, the loader lets go of the registers (so the
  // process-wide counters move back with the circuit's release), of the
  // definitions and of every input; what it found of the program's dialect
  // stays.
  struct Release {
    qasm2* loader;
    ~Release() {
      loader->program_is_qasm2_ = loader->IsQasm2Program();
      loader->ResetState();
    }
  } release{this};

  const bool is_file = kind == LoadKind::kFile;
  if (is_file) {
    bool too_large = false;
    if (!StartFileInput(source, &too_large)) {
      error_code = QasmError::kFileNotOpened;
      RaiseError(UnopenedFileReport(source, too_large));
    }
  } else {
    StartTextInput(source);
  }
  include_path = include_path_arg;

  // The first bound or refused name the program met is its report, whatever
  // its statement went on to fail with.
  auto report_code = [this] {
    if (!limit_message_.empty()) error_code = limit_code_;
  };
  if (!PrescanProgram() || !limit_message_.empty()) {
    report_code();
    RaisePassReport(is_file ? " in line: " : " Found in line: ");
  }
  if (required != Required::kNothing && !header_seen) {
    error_code = QasmError::kNotQasm2;
    RaiseError("Error: The given file is not QASM 2.0 standard source file.\n");
  }
  if (required == Required::kHeaderAndInclude && !qelib1_included) {
    error_code = QasmError::kDefaultIncludeExpected;
    RaiseError("Error: Default include file \"qelib1.inc\" is not included.\n");
  }
  if (quantum_registers.empty()) {
    error_code = QasmError::kQuantumRegisterExpected;
    RaiseError("Error: At least one quantum register must be defined.\n");
  }
  if (declared_qubits_ == 0) {
    error_code = QasmError::kQubitExpected;
    RaiseError("Error: At least one qubit must be defined.\n");
  }

  CircuitRegisters registers;
  for (const RegisterEntry& entry : quantum_registers) registers.quantum.push_back(entry.quantum_register);
  for (const ClassicalRegisterEntry& entry : classical_registers) {
    registers.classical.push_back(entry.classical_register);
  }
  // A circuit's name must be text: a file name that is not UTF-8 lends it
  // U+FFFD for the bytes that are not.
  std::string name;
  if (is_file) {
    std::size_t slash = source.rfind('/');
    if (slash != std::string::npos) name = ValidUtf8Text(source.substr(slash + 1));
  }
  std::shared_ptr<QuantumCircuit> circuit;
  try {
    circuit = std::make_shared<QuantumCircuit>(registers, name, 0.0);
  } catch (const std::exception&) {
    error_code = QasmError::kOutOfRange;
    throw;
  }

  RewindInput();
  bool executed = false;
  try {
    executed = ExecuteProgram(*circuit);
  } catch (...) {
    // Ctrl-C reaches the caller at once: a circuit of millions of records
    // takes a good part of a second to let go.
    if (interrupted_) ReleaseElsewhere(std::move(circuit));
    throw;
  }
  if (!executed) {
    if (error_code == QasmError::kNone) error_code = QasmError::kInvalidInstruction;
    report_code();
    circuit.reset();
    RaisePassReport(" Found in line: ");
  }
  CloseInputs();
  return circuit;
}

std::string qasm2::PassReport(const char* line_prefix, uint64_t column) const {
  if (limit_message_.empty() || error_code != limit_code_) return FormatErrorReport(line_prefix, column);
  return "Error E" + std::to_string(ErrorNumber(error_code)) + ": " + limit_message_ +
         FormatErrorPlace(line_prefix, column) + "\n";
}

void qasm2::RaisePassReport(const char* line_prefix) {
  bool at_token = false;
  const uint64_t column = GoToFault(&at_token);
  RaiseErrorAt([&](uint64_t caret_column) { return PassReport(line_prefix, caret_column); }, column, at_token);
}

void qasm2::CheckInterrupt() {
  if (!InterruptCheckDue()) return;
  try {
    interrupt_check();
  } catch (...) {
    interrupted_ = true;
    throw;
  }
}

bool qasm2::FailLimit(ErrorCode code, const std::string& message) {
  Fail(code);
  NoteLimit(code, message);
  return false;
}

void qasm2::NoteLimit(ErrorCode code, const std::string& message) {
  error_code = code;
  if (limit_message_.empty()) {
    limit_code_ = code;
    limit_message_ = message;
  }
}

// ---------------------------------------------------------------- pass 1

bool qasm2::PrescanProgram() {
  RewindInput();
  for (;;) {
    CheckInterrupt();
    Read();
    // What stands between statements may cross the end of an included
    // file; a statement ends in the file it starts in (its first word has
    // ended there), an include's own too, whose file is read after it.
    // This pass reads the other statements a word at a time.
    const WithinFile within(*this);
    switch (current_token.id) {
      case tok::kEndOfInput: {
        for (RegisterEntry& entry : quantum_registers) {
          entry.quantum_register = std::make_shared<QuantumRegister>(static_cast<int32_t>(entry.size), entry.name);
        }
        for (ClassicalRegisterEntry& entry : classical_registers) {
          entry.classical_register =
              std::make_shared<ClassicalRegister>(static_cast<int32_t>(entry.size), entry.name);
        }
        return true;
      }
      case tok::kOpenQasm: {
        // The version may stand on the next line.
        Token version_token = NextToken(false);
        SkipLineBreaks(version_token);
        if (version_token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile);
        std::string version = ReadNumericLiteral(version_token);
        if (!header_read_) {
          header_read_ = true;
          header_names_qasm2_ = version == "2" || version.compare(0, 2, "2.") == 0;
        }
        if (version == "2.0") {
          header_seen = true;
        } else if (!header_seen) {
          return Fail(QasmError::kNotQasm2);
        }
        // The rest of the statement (2.0.1) up to its ';'. Without one, pass 2
        // would pass over the next statement as part of the header.
        do {
          Read();
        } while (current_token.id == tok::kNumber || current_token.id == tok::kFullStop);
        if (current_token.id != tok::kSemicolon) return FailAtToken(QasmError::kSemicolonExpected);
        break;
      }
      case tok::kInclude:
        if (!ProcessInclude()) return false;
        break;
      case tok::kQreg:
      case tok::kCreg:
        if (!DeclareRegister(current_token.id == tok::kQreg)) return false;
        break;
      case tok::kGate:
      case tok::kOpaque:
        if (!DeclareGate(current_token.id == tok::kGate)) return false;
        break;
      case tok::kBlockCommentStart:
        if (!SkipBlockComment(current_token)) return false;
        break;
      default:
        break;
    }
  }
}

bool qasm2::DeclareRegister(bool quantum) {
  Read();
  if (!IsRegisterNameToken(current_token.id)) return FailAtToken(QasmError::kIdentifierExpected);
  if (!CheckNewName(current_token.text)) return FailAtToken(QasmError::kDuplicateDefinition);
  std::string name = current_token.text;
  Read();
  if (current_token.id != tok::kLeftBracket) return FailAtToken(QasmError::kLeftBracketExpected);
  ReadDigits();
  uint64_t size = 0;
  if (current_token.id != tok::kNumber || !ParseDecimal(current_token.text, &size))
    return FailAtToken(QasmError::kNonNegativeIntegerExpected);
  // Sizes are bounded before anything is made of them: the circuit holds at
  // most kMaxCircuitQubits qubits, and classical bits cost memory per shot.
  // Any size the program writes past them is out of range, the largest
  // 64-bit one too, and its report stands under the size's last digit.
  const int64_t declared = quantum ? declared_qubits_ : declared_clbits_;
  const int64_t most = quantum ? kMaxCircuitQubits : kMaxClassicalBits;
  if (size > static_cast<uint64_t>(most - declared)) {
    NoteLimit(QasmError::kOutOfRange, quantum ? "The program exceeds " + std::to_string(kMaxCircuitQubits) + " qubits."
                                              : "The program exceeds " + std::to_string(kMaxClassicalBits) +
                                                    " classical bits.");
    return FailAtValue(QasmError::kOutOfRange);
  }
  if ((quantum ? quantum_registers.size() : classical_registers.size()) >= kMaxRegistersOfAKind) {
    NoteLimit(QasmError::kOutOfRange, "The program exceeds " + std::to_string(kMaxRegistersOfAKind) +
                                          (quantum ? " quantum registers." : " classical registers."));
    return FailAtToken(QasmError::kOutOfRange);
  }
  ReadDigits();
  if (current_token.id != tok::kRightBracket) return FailAtToken(QasmError::kRightBracketExpected);
  ReadDigits();
  if (current_token.id != tok::kSemicolon) return FailAtToken(QasmError::kSemicolonExpected);
  if (quantum) {
    RegisterEntry entry;
    entry.name = name;
    entry.size = static_cast<int64_t>(size);
    register_index_.emplace(name, quantum_registers.size());
    quantum_registers.push_back(std::move(entry));
    declared_qubits_ += static_cast<int64_t>(size);
  } else {
    ClassicalRegisterEntry entry;
    entry.name = name;
    entry.size = static_cast<int64_t>(size);
    classical_register_index_.emplace(name, classical_registers.size());
    classical_registers.push_back(std::move(entry));
    declared_clbits_ += static_cast<int64_t>(size);
  }
  ReadDigits();
  PushBackText(current_token.text);
  return true;
}

bool qasm2::DeclareGate(bool is_gate) {
  Read();
  if (IsDefinableGateWord(current_token.id)) {
    std::string fault = GateWordDefinitionFault(current_token.id, current_token.text, QasmDialect::kOpenQasm2,
                                                qelib1_included);
    // A gate definition of such a name is the program's own, whose body takes
    // the built-in gate's place; an opaque declaration has no body to put
    // there, and would only declare a gate this reader applies a second time.
    // A word applied only as a gate the program defines (dcx, rzx, ...) names
    // the program's own opaque gate, as it names its own definition.
    const GateWord* applied = FindGateWord(current_token.id);
    if (!is_gate && fault.empty() && applied != nullptr && applied->qasm2 == Qasm2Use::kApplied)
      fault = "Duplicate definition: " + current_token.text +
              " is a built-in gate, which an opaque declaration cannot declare again.";
    if (!fault.empty()) {
      NoteLimit(QasmError::kDuplicateDefinition, fault);
      return FailAtToken(QasmError::kDuplicateDefinition);
    }
  } else if (!IsName(current_token.id)) {
    return FailAtToken(QasmError::kIdentifierExpected);
  }
  if (!CheckNewName(current_token.text)) return FailAtToken(QasmError::kDuplicateDefinition);
  if (!CountDefinitionEntry()) return false;
  GateDefinition definition;
  definition.name = current_token.text;
  Read();
  if (current_token.id == tok::kLeftParen) {
    if (!ReadParameterNames(definition)) return false;
  } else if (!IsRegisterNameToken(current_token.id)) {
    return FailAtToken(QasmError::kLeftParenExpected);
  }
  // Argument names may be gate words too (gate g x, y { cx x, y; }).
  while (IsRegisterNameToken(current_token.id)) {
    // ... and a repeated qubit name would stand for its first argument only.
    if (!definition.AddQubitName(current_token.text)) return FailAtToken(QasmError::kDuplicateDefinition);
    if (!CountDefinitionEntry()) return false;
    Read();
    if (current_token.id == tok::kComma) Read();
  }
  if (is_gate) {
    if (current_token.id == tok::kEndOfInput) return FailAtToken(QasmError::kUnexpectedEndOfFile);
    if (current_token.id != tok::kLeftBrace) return FailAtToken(QasmError::kParameterExpected);
    // What pass 2 will store of the body: its statements and their operands
    // (the commas outside parentheses).
    int parentheses = 0;
    int operands = 0;
    do {
      current_token = NextToken(false);
      if (current_token.id == tok::kEndOfInput) return FailAtToken(QasmError::kUnexpectedEndOfFile);
      // A block comment is passed over whole, by the reader of the program's
      // own: its text is no part of the body, and one left open is reported
      // where it opens. Pass 2 refuses one that stands inside a statement.
      if (current_token.id == tok::kBlockCommentStart) {
        if (!SkipBlockComment(current_token)) return false;
        continue;
      }
      if (current_token.id == tok::kLeftParen) ++parentheses;
      if (current_token.id == tok::kRightParen && parentheses > 0) --parentheses;
      const bool operand = current_token.id == tok::kComma && parentheses == 0 && ++operands % 8 == 0;
      if ((operand || current_token.id == tok::kSemicolon) && !CountDefinitionEntry()) return false;
    } while (current_token.id != tok::kRightBrace);
    current_token = NextToken(false);
    gate_index_.emplace(definition.name, gate_definitions.size());
    gate_definitions.push_back(std::move(definition));
    gate_defined_.push_back(false);
  } else {
    if (current_token.id == tok::kEndOfInput) return FailAtToken(QasmError::kSemicolonExpected);
    if (current_token.id != tok::kSemicolon) return FailAtToken(QasmError::kParameterExpected);
    current_token = NextToken(false);
    opaque_names_.insert(definition.name);
    opaque_definitions.push_back(std::move(definition));
  }
  PushBackText(current_token.text);
  return true;
}

bool qasm2::ReadParameterNames(GateDefinition& definition) {
  Read();
  if (current_token.id == tok::kEndOfInput) return FailAtToken(QasmError::kUnexpectedEndOfFile);
  while (IsRegisterNameToken(current_token.id)) {
    // A repeated name would bind only its last value.
    if (!definition.AddParameterName(current_token.text)) return FailAtToken(QasmError::kDuplicateDefinition);
    if (!CountDefinitionEntry()) return false;
    Read();
    if (current_token.id == tok::kRightParen) break;
    if (current_token.id == tok::kComma) {
      Read();
      continue;
    }
    return FailAtToken(QasmError::kRightParenExpected);
  }
  if (current_token.id == tok::kEndOfInput) return FailAtToken(QasmError::kUnexpectedEndOfFile);
  if (current_token.id != tok::kRightParen) return FailAtToken(QasmError::kParameterExpected);
  Read();
  return true;
}

bool qasm2::CountDefinitionEntry() {
  if (++definition_entries_ <= definition_limit) return true;
  NoteLimit(QasmError::kGateCreationFailed, "The program exceeds " + std::to_string(definition_limit) +
                                                " names and statements in gate definitions.");
  return FailAtToken(QasmError::kGateCreationFailed);
}

bool qasm2::SkipBlockComment(Token& token) {
  // Scanned as characters: quotes, "//" and anything else inside are text.
  // Block comments nest, and close in the file they open in.
  int depth = 1;
  int previous = 0;
  for (;;) {
    int c = !include_stack.empty() && AtEndOfCurrentInput() ? -1 : GetChar();
    // One left open is reported where it opens, not at the end of its input.
    if (c == -1) {
      error_code = QasmError::kUnexpectedEndOfFile;
      fault_place = token.place;
      return false;
    }
    if (previous == '/' && c == '*') {
      ++depth;
      c = 0;
    } else if (previous == '*' && c == '/') {
      if (--depth == 0) break;
      c = 0;
    }
    previous = c;
  }
  token.text = "*/";
  token.id = tok::kBlockCommentEnd;
  return true;
}

bool qasm2::ProcessInclude() {
  Read();
  if (current_token.id != tok::kQuote) return FailAtToken(QasmError::kQuoteExpected);
  // Read as characters, not tokens: blanks, tabs and comment marks inside
  // the quotes are the name's own, and a name that differs from another by
  // a blank opens no other file. It closes in the input it opens in.
  std::string name;
  SourcePlace name_place;  // where a report of the name puts its caret
  for (;;) {
    const int c = !include_stack.empty() && AtEndOfCurrentInput() ? -1 : GetChar();
    if (!name_place.Known()) name_place = LastCharPlace();
    if (c == '"') break;
    // The name ends at the line end: an unclosed quotation never reads on.
    if (c == '\n' || c == -1) {
      if (c == '\n') UngetChar();  // the report shows the line of the include
      return Fail(QasmError::kQuoteExpected);
    }
    name.push_back(static_cast<char>(c));
  }
  ReadDigits();
  if (current_token.id != tok::kSemicolon) return FailAtToken(QasmError::kSemicolonExpected);
  if (name == "qelib1.inc") {
    // Pass 1 meets the first include with the definitions above it read.
    if (!qelib1_included) {
      const std::string fault = EarlierDefinitionFault(gate_definitions, QasmDialect::kOpenQasm2);
      if (!fault.empty()) {
        NoteLimit(QasmError::kDuplicateDefinition, fault);
        error_code = QasmError::kDuplicateDefinition;
        fault_place = name_place;
        return false;
      }
    }
    qelib1_included = true;
    return true;
  }
  if (name == "stdgates.inc" && !header_seen) return Fail(QasmError::kNotQasm2);
  const IncludeResult opened = OpenInclude(name, include_path);
  if (opened == IncludeResult::kOpened) return true;
  // Reported as any fault of the program is, with the caret under the name,
  // and a report that names the bound the include met.
  const std::string bound = IncludeBoundReport(opened);
  if (!bound.empty()) NoteLimit(QasmError::kFileNotOpened, bound);
  error_code = QasmError::kFileNotOpened;
  fault_place = name_place;
  return false;
}

// ---------------------------------------------------------------- pass 2

namespace {

// Made as the module loads, not by a load's first statement (see
// MadeAtImport in circuit/fork_handlers.h). Never destroyed: a load on
// another thread may still read it during exit.
const GateCondition& kNoCondition = *new GateCondition;

}  // namespace

bool qasm2::ExecuteProgram(QuantumCircuit& circuit) {
  RewindInput();
  for (;;) {
    // Outside the statement's try: an interrupt is no fault of the program.
    CheckInterrupt();
    Read();
    // As in pass 1: every statement ends in the file it starts in.
    const WithinFile within(*this);
    try {
      switch (current_token.id) {
        case tok::kEndOfInput:
          return true;
        case tok::kSemicolon:
          break;
        case tok::kOpenQasm:
        case tok::kQreg:
        case tok::kCreg:
        case tok::kOpaque:
          // Declarations were handled by pass 1. The statement ends at its
          // ';', so a statement after it on the same line is still executed.
          do {
            current_token = NextToken(false);
          } while (current_token.id != tok::kSemicolon && current_token.id != tok::kEndOfInput);
          break;
        case tok::kInclude:
          if (!ProcessInclude()) return false;
          break;
        case tok::kGate:
          if (!CaptureGateBody(circuit)) return false;
          break;
        case tok::kIf:
          if (!ParseCondition(circuit)) return false;
          break;
        case tok::kMeasure:
          Read();
          if (!ParseMeasure(circuit, current_token, kNoCondition)) return false;
          break;
        case tok::kBlockCommentStart:
          if (!SkipBlockComment(current_token)) return false;
          break;
        default: {
          const std::string word = current_token.text;
          if (!ParseGateCall(circuit, current_token.id, word, kNoCondition)) return false;
          break;
        }
      }
    } catch (const std::bad_alloc&) {
      throw;  // no fault of the program's text: MemoryError
    } catch (const std::exception&) {
      if (interrupted_) throw;  // an interruption inside the statement, no fault either
      error_code = QasmError::kInstructionGenerationFailed;
      return false;
    }
  }
}

bool qasm2::ParseCondition(QuantumCircuit& circuit) {
  Read();
  if (current_token.id != tok::kLeftParen) return FailAtToken(QasmError::kLeftParenExpected);
  Read();
  if (!IsRegisterNameToken(current_token.id)) return FailAtToken(QasmError::kIdentifierExpected);
  GateCondition condition;
  condition.register_name = current_token.text;
  const ClassicalRegisterEntry* entry = FindClassicalRegisterEntry(condition.register_name);
  if (entry == nullptr) return FailAtToken(QasmError::kClassicalRegisterExpected);
  int64_t bit = -1;
  Read();
  if (current_token.id == tok::kLeftBracket) {
    ReadDigits();
    uint64_t index = 0;
    if (current_token.id != tok::kNumber) return FailAtToken(QasmError::kNonNegativeIntegerExpected);
    if (!ParseDecimal(current_token.text, &index)) return Fail(QasmError::kNonNegativeIntegerExpected);
    // Any bit past the register's, however large, is no bit of it.
    if (IndexOutside(index, entry->size)) return FailAtValue(QasmError::kInvalidClassicalBit);
    bit = static_cast<int64_t>(index);
    ReadDigits();
    if (current_token.id != tok::kRightBracket) return FailAtToken(QasmError::kRightBracketExpected);
    Read();
    if (current_token.id != tok::kEquals) return FailAtToken(QasmError::kEqualityExpected);
  } else if (current_token.id != tok::kEquals) {
    return FailAtToken(QasmError::kLeftBracketExpected);
  }
  ReadDigits();
  if (current_token.id != tok::kEquals) return FailAtToken(QasmError::kEqualityExpected);
  ReadDigits();
  uint64_t value = 0;
  if (current_token.id != tok::kNumber) return FailAtToken(QasmError::kNonNegativeIntegerExpected);
  if (!ParseDecimal(current_token.text, &value)) return Fail(QasmError::kNonNegativeIntegerExpected);
  // A register compares with any 64-bit value, as a circuit's condition
  // does (and the writers write it): one its bits cannot spell never holds.
  // A bit is 0 or 1.
  if (bit >= 0 && value > 1) return Fail(QasmError::kInvalidClassicalBit);
  condition.value = value;
  Read();
  if (current_token.id != tok::kRightParen) return FailAtToken(QasmError::kRightParenExpected);
  Read();
  // The circuit's register is the entry's own, laid out in the circuit.
  condition.clbit = bit < 0 ? -1 : entry->classical_register->start + bit;
  if (current_token.id == tok::kMeasure) {
    Read();
    return ParseMeasure(circuit, current_token, condition);
  }
  const std::string word = current_token.text;
  return ParseGateCall(circuit, current_token.id, word, condition);
}

bool qasm2::CaptureGateBody(QuantumCircuit& circuit) {
  ReaderPosition start;
  SaveReaderPosition(&start);
  Read();
  const bool named_like_builtin = IsDefinableGateWord(current_token.id);
  const TokenId word = current_token.id;
  std::size_t index = gate_definitions.size();
  if (IsName(current_token.id) || IsGateWord(current_token.id)) {
    auto found = gate_index_.find(current_token.text);
    if (found != gate_index_.end()) index = found->second;
  }
  if (index == gate_definitions.size()) return Fail(QasmError::kIdentifierExpected);
  GateDefinition* definition = &gate_definitions[index];
  definition->body.clear();
  expansion_costs_.clear();
  const std::vector<double> zeros(definition->parameter_names.size(), 0.0);
  do {
    Read();
    if (current_token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile);
  } while (current_token.id != tok::kLeftBrace);
  // A body's statements begin where the program's own do, after the "{" and
  // after each ";", and a block comment may stand there as it may between
  // the program's statements: the one reader of those reads it, and reports
  // one left open where it opens. Anywhere else in a statement it is refused
  // as it is in a statement of the program.
  auto next_statement = [&]() {
    Read();
    while (current_token.id == tok::kBlockCommentStart) {
      if (!SkipBlockComment(current_token)) return false;
      Read();
    }
    return true;
  };
  if (!next_statement()) return false;
  // Every statement is checked here, so a definition that no call could
  // expand is refused even when nothing calls it.
  while (current_token.id != tok::kRightBrace) {
    if (current_token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile);  // the body never closes
    const TokenId id = current_token.id;
    if (current_token.text == definition->name) return Fail(QasmError::kRecursiveGate);
    // A body may call a gate defined further down: pass 1 knows its arguments.
    // Whether its body has been read by then is for the call to find out.
    const GateDefinition* callee = nullptr;
    int64_t callee_position = -1;
    if (IsName(id) || IsGateWord(id)) {
      auto found = gate_index_.find(current_token.text);
      if (found != gate_index_.end()) {
        callee_position = static_cast<int64_t>(found->second);
        callee = &gate_definitions[found->second];
      }
    }
    // A body holds gate calls and barriers; reset, measure and if are statements.
    if (callee == nullptr && !IsGateWord(id) && id != tok::kBarrier) return Fail(QasmError::kInvalidInstruction);
    GateCallRecord record;
    record.token = id;
    record.name = current_token.text;
    record.definition = callee_position;
    std::size_t parameter_count = 0;
    CallPlaces places;
    std::vector<TextPiece> pieces;
    // Each token of the text (a number's tokens as one) is followed by a
    // blank, and its piece keeps where the program holds it.
    auto add_text = [&](const SourcePlace& place, const std::string& text) {
      pieces.push_back({record.parameter_text.size(), text.size(), place});
      record.parameter_text += text;
      record.parameter_text += ' ';
    };
    Read();
    if (current_token.id == tok::kLeftParen) {
      int depth = 1;
      bool parameter_starts = true;
      Read();
      for (;;) {
        if (current_token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile);
        const bool closes = current_token.id == tok::kRightParen && depth == 1;
        if (parameter_starts && !closes) places.parameters.push_back(current_token.place);
        parameter_starts = false;
        if (current_token.id == tok::kLeftParen) {
          ++depth;
          add_text(current_token.place, "(");
        } else if (closes) {
          places.close = current_token.place;
          // A fault of the text is reported at its token, as in a statement's
          // list; one found where the reader stands, under this parenthesis.
          if (!CheckParameterText(*definition, zeros, record.parameter_text, pieces, &parameter_count)) return false;
          Read();
          break;
        } else if (current_token.id == tok::kRightParen) {
          --depth;
          add_text(current_token.place, ")");
        } else {
          parameter_starts = depth == 1 && current_token.id == tok::kComma;
          // The text keeps each number as it is written, one word, for the
          // call to read as a call outside a body reads it.
          const SourcePlace place = current_token.place;
          add_text(place, IsNumberStart(current_token) ? ReadWrittenNumber() : current_token.text);
        }
        Read();
      }
    } else {
      // No list: parameters the gate takes are missing where it would open.
      places.close = current_token.place;
    }
    // Operands: one or more, separated by commas, then the semicolon.
    for (;;) {
      if (current_token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile);
      places.operands.push_back(current_token.place);
      if (IsRegisterNameToken(current_token.id)) {
        if (const int64_t k = definition->QubitPosition(current_token.text); k >= 0) {
          record.qubits.push_back(-k - 1);
        } else if (ContainsRegisterName(current_token.text)) {
          const std::string register_name = current_token.text;
          Read();
          if (current_token.id != tok::kLeftBracket) return FailAtToken(QasmError::kLeftBracketExpected);
          ReadDigits();
          uint64_t register_index = 0;
          if (current_token.id != tok::kNumber) return FailAtToken(QasmError::kNonNegativeIntegerExpected);
          if (!ParseDecimal(current_token.text, &register_index)) return Fail(QasmError::kNonNegativeIntegerExpected);
          if (IndexOutside(register_index, QuantumRegisterSize(register_name)))
            return FailAtValue(QasmError::kOutOfRange);
          ReadDigits();
          if (current_token.id != tok::kRightBracket) return FailAtToken(QasmError::kRightBracketExpected);
          record.qubits.push_back(QubitIndex(register_name, static_cast<int64_t>(register_index)));
        } else {
          return FailAtToken(QasmError::kIdentifierExpected);
        }
      } else if (current_token.id == tok::kNumber) {
        uint64_t qubit = 0;
        if (!ParseDecimal(current_token.text, &qubit)) return Fail(QasmError::kNonNegativeIntegerExpected);
        if (qubit >= circuit.num_qubits) return FailAtValue(QasmError::kOutOfRange);
        record.qubits.push_back(static_cast<int64_t>(qubit));
      } else {
        return FailAtToken(QasmError::kIdentifierExpected);
      }
      Read();
      if (current_token.id == tok::kSemicolon) break;
      if (current_token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile);
      if (current_token.id != tok::kComma) return FailAtToken(QasmError::kSemicolonExpected);
      Read();
    }
    places.end = current_token.place;
    if (!CheckBodyCall(record, parameter_count, callee, places)) return false;
    definition->body.push_back(std::move(record));
    if (!next_statement()) return false;
  }
  const bool library =
      named_like_builtin && IsLibraryDefinition(QasmDialect::kOpenQasm2, definition->name, TextSince(start));
  definition->library_word = library ? word : tok::kNoToken;
  gate_defined_[index] = true;
  return true;
}
