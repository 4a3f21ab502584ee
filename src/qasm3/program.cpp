// Pass 2: the statement loop, the statement dispatcher shared by the top
// level and blocks, and the recording of gate and subroutine definitions.
#include <unordered_set>

#include "circuit/quantum_circuit.h"
#include "qasm/gate_words.h"
#include "qasm3/openqasm.h"

namespace {

bool IsBuiltinGateToken(TokenId id) { return InGateWordRange(id); }

}  // namespace

// The number of a qubit that a gate body names (a register's index or a
// `$`): a whole literal, refused with E12 when it is of a real type (`2.0`
// as `1.5`: outside a body a real index or `$` is refused too), the caret
// under its last character, where the reader stands after it, as outside a
// body; E23 from `bound` on, and for a literal past 64 bits.
static bool ReadBodyQubitNumber(OpenQASM& q, const Token& number, int64_t bound, int64_t& out) {
  std::string text;
  NumberResult n = q.ParseNumber(number, &text);
  if (!n.ok && q.error_code == QasmError::kOutOfRange) return q.Fail(QasmError::kOutOfRange, number);
  if (!n.ok || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return q.FailHere(QasmError::kNonNegativeIntegerExpected);
  if (!DoubleToInt64(n.value, out) || out >= bound) return q.Fail(QasmError::kOutOfRange, number);
  return true;
}

// Passes over a raw token-level comment pair that a caller met directly.
static bool SkipCommentTokens(OpenQASM& q, Token& token) {
  int64_t depth = 0;
  for (;;) {
    if (token.id == tok::kBlockCommentStart) ++depth;
    if (token.id == tok::kBlockCommentEnd && --depth == 0) return true;
    if (token.id == tok::kEndOfInput) return q.Fail(QasmError::kUnexpectedEndOfFile);
    token = q.NextToken(false);
  }
}

__attribute__((noinline)) uint64_t OpenQASM::EnterStatement(const SourcePlace& first, StatementPlace place) {
  if (!shot_settings) statements_entered_.push_back({first, place});
  return TemporaryMark();
}

void OpenQASM::ReadWholeBeforeRefusingRun(QuantumCircuit* circuit) {
  // A sound text's report stands where the load stopped, the reader too.
  const RecordedFault needs_run = SaveFault();
  ReaderPosition stopped;
  SaveReaderPosition(&stopped);
  // The statements the load stopped in, innermost first: each is read from
  // where it starts, and after it the rest of the block that holds it, or of
  // the program after a statement of the top level. A statement in another
  // input than the reader's (a subroutine's body that stopped in another
  // file leaves the reader there) is left as it stands, and so is every one
  // that holds it.
  // A statement and what holds it are each read once: the reading of the
  // statement that holds one read already comes to its first token and goes
  // on from where it ended (read_statement_; for a statement of a block,
  // the block's "}"), so that the whole costs what the text does, however
  // deep it nests.
  const std::vector<StatementStart> starts = std::move(refused_statements_);
  refused_statements_.clear();
  read_statement_ = ReadStatement{};
  bool read = true;
  for (auto s = starts.rbegin(); read && s != starts.rend(); ++s) {
    if (!current_input || current_input->serial != s->first.source) break;
    const WithinFile within(*this);
    if (!GoToPlace(s->first)) break;
    ClearFault();
    Token t;
    ReadToken(t);
    read = ReadUnrunStatement(circuit, t, s->place == StatementPlace::kTopLevel);
    if (read && s->place == StatementPlace::kTopLevel) read = ReadUnrunRest(circuit);
    if (read && s->place == StatementPlace::kBlock) read = ReadUnrunBlockRest(circuit, t);
    if (read && s->place != StatementPlace::kTopLevel) {
      read_statement_.held = true;
      read_statement_.to_block_end = s->place == StatementPlace::kBlock;
      read_statement_.first = s->first;
      read_statement_.end.after = ReaderPlace();
      read_statement_.end.last = t;
    }
  }
  read_statement_ = ReadStatement{};
  if (!read && limit_code_ == QasmError::kNone) return;
  RestoreReaderPosition(&stopped);
  RestoreFault(needs_run);
}

bool OpenQASM::ReadUnrunStatement(QuantumCircuit* circuit, Token& token, bool top_level) {
  const WithinFile within(*this);
  if (!SkipAnnotations(token)) return false;
  if (!top_level && token.id != tok::kHash && token.id != tok::kPragma) return SkipBranchStatement(token);
  switch (token.id) {
    case tok::kSemicolon:
      return true;
    case tok::kHash:
      return SkipPragma(token);
    case tok::kPragma:
      SkipToLineEnd();
      return true;
    // What only the program's top level holds: the declarations pass 1 has
    // read, and the definitions, read as they are where they stand.
    case tok::kInput:
    case tok::kOutput:
    case tok::kCreg:
    case tok::kQreg:
    case tok::kQubit:
    case tok::kOpenQasm:
      return SkipToSemicolon(token);
    case tok::kInclude:
      return ProcessInclude();
    case tok::kGate:
      return RecordGateDefinition(circuit, token);
    case tok::kDef:
      return RecordSubroutine(circuit, token);
    default:
      // A body's grammar: a block by its braces, a statement to its ";",
      // with its bodies, conditions and loop headers.
      return SkipBranchStatement(token);
  }
}

bool OpenQASM::ReadUnrunRest(QuantumCircuit* circuit) {
  for (;;) {
    CheckInterrupt();
    ClearFault();
    if (!CheckSteps()) return false;
    Token token;
    ReadToken(token);
    if (token.id == tok::kEndOfInput) return true;
    if (!ReadUnrunStatement(circuit, token, true)) return false;
  }
}

bool OpenQASM::ReadUnrunBlockRest(QuantumCircuit* circuit, Token& token) {
  for (;;) {
    CheckInterrupt();
    ClearFault();
    ReadToken(token);
    if (token.id == tok::kRightBrace) return true;
    if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, token);
    if (!ReadUnrunStatement(circuit, token, false)) return false;
  }
}

StatementResult OpenQASM::ExecuteStatement(QuantumCircuit* circuit, Token& token, uint64_t scope_index,
                                           StatementPlace place) {
  // The statement ends in the file it starts in (its first word has ended
  // there), an include's own too, whose file is read after it; what stands
  // between statements may cross the end of an included file. Statements
  // nested in this one are held alike, at no cost.
  const WithinFile within(*this);
  const bool top_level = place == StatementPlace::kTopLevel;
  auto done = [](bool ok) { return ok ? kStatementDone : kStatementFailed; };
  const int64_t scalar_width_int = 64;
  // A failure of this statement reports what this statement records.
  ClearFault();
  // What the statements before this one recorded (measurements, resets and
  // barriers as well as gates) counts towards the instruction limit, and
  // what they read and made towards the step limit.
  steps_ += kStatementSteps;
  if (!CountRecordedInstructions(circuit) || !CheckSteps()) {
    fault_place = token.place;
    return kStatementFailed;
  }
  // Every nesting of statements comes through here.
  if (!CheckStackLeft(&token)) return kStatementFailed;
  // The values a statement makes are held until it ends; the variables it
  // declares are held by their scope instead. While it runs in a load, its
  // place is on the list of those the load is in (EnterStatement), for the
  // rare load that stops for a run and reads them again: this statement's
  // frame, which every level of nesting repeats, holds nothing more for it.
  struct Temporaries {
    OpenQASM& q;
    const uint64_t mark;
    ~Temporaries() {
      q.LeaveStatement();
      q.ReleaseTemporaries(mark);
    }
  } temporaries{*this, EnterStatement(token.place, place)};
  // Annotations belong to the statement after them, on a later line, so a
  // branch or loop body keeps its annotated statement.
  if (!SkipAnnotations(token)) return kStatementFailed;
  if (place == StatementPlace::kBody && !CheckBodyStatement(token)) return kStatementFailed;
  switch (token.id) {
    case tok::kCarriageReturn:
    case tok::kLineFeed:
    case tok::kSemicolon:
      return kStatementDone;
    case tok::kHash:
      return done(SkipPragma(token));
    case tok::kPragma:
      SkipToLineEnd();
      return kStatementDone;
    case tok::kLeftBrace:
      return ExecuteBlock(circuit, token, nullptr, nullptr);
    case tok::kRightBrace:
      return top_level ? done(Fail(QasmError::kInvalidInstruction, token)) : kStatementBlockEnd;
    case tok::kEndOfInput:
      return done(Fail(QasmError::kUnexpectedEndOfFile, token));
    case tok::kCreg:
      if (!top_level) break;
      return done(DeclareCreg(circuit));
    case tok::kIf:
      return ExecuteIf(circuit, token, scope_index);
    case tok::kMeasure:
      ReadToken(token);
      return done(ExecuteMeasureArrow(circuit, token));
    case tok::kReset:
      return done(ExecuteReset(circuit, token));
    case tok::kDelay:
    case tok::kExtern:
    case tok::kDuration:
    case tok::kStretch:
      return done(ExecuteTimingStatement(circuit, token));
    case tok::kBit:
      return done(DeclareBit(circuit, false, false, scope_index));
    case tok::kConst:
      return done(ExecuteConst(circuit, false));
    case tok::kUint:
    case tok::kInt:
    case tok::kAngle:
    case tok::kFloat:
    case tok::kComplex:
      return done(DeclareScalar(circuit, token.id, false, false, false, {1}, scalar_width_int, scope_index));
    case tok::kBool:
      return done(DeclareScalar(circuit, token.id, false, false, false, {1}, 0, scope_index));
    case tok::kArray:
      return done(DeclareArray(circuit, false, false, scope_index));
    case tok::kLet:
      return done(ExecuteLet(circuit, token, scope_index));
    case tok::kPrint:
      return done(ExecutePrint(circuit, token));
    case tok::kReturn:
      return ExecuteReturn(circuit, token);
    case tok::kBreak:
      return kStatementBreak;
    case tok::kContinue:
      return kStatementContinue;
    case tok::kEnd:
      return kStatementEnd;
    case tok::kFor:
      return ExecuteFor(circuit, token, scope_index);
    case tok::kWhile:
      return ExecuteWhile(circuit, token);
    case tok::kSwitch:
      return ExecuteSwitch(circuit, token, scope_index);
    case tok::kBlockCommentStart:
      return done(SkipCommentTokens(*this, token));
    case tok::kBox:
      return ExecuteBox(circuit, token);
    case tok::kIdentifier: {
      if (IsGateName(token.text)) return done(ExecuteGateCall(circuit, token));
      if (IsSubroutineName(token.text)) {
        std::unique_ptr<ClassicalVariable> discarded;
        StatementResult r = CallSubroutine(circuit, token, discarded);
        if (r == kStatementContinue || r == kStatementBreak) return kStatementFailed;
        if (r == kStatementDone) {
          ReadToken(token);
          if (token.id != tok::kSemicolon) return done(Fail(QasmError::kSemicolonExpected, token));
        }
        return r;
      }
      return done(ExecuteAssignment(circuit, token));
    }
    default:
      break;
  }
  if (top_level) {
    switch (token.id) {
      case tok::kOpenQasm:
      case tok::kQreg:
      case tok::kQubit:
        return done(SkipToSemicolon(token));
      case tok::kInclude:
        return done(ProcessInclude());
      case tok::kGate:
        return done(RecordGateDefinition(circuit, token));
      case tok::kDef:
        return done(RecordSubroutine(circuit, token));
      case tok::kInput: {
        ReadToken(token);
        switch (token.id) {
          case tok::kBit:
            return done(DeclareBit(circuit, true, false, 0));
          case tok::kConst:
            return done(ExecuteConst(circuit, true));
          case tok::kUint:
          case tok::kInt:
          case tok::kAngle:
          case tok::kFloat:
          case tok::kComplex:
            return done(DeclareScalar(circuit, token.id, true, false, false, {1}, scalar_width_int, 0));
          case tok::kBool:
            return done(DeclareScalar(circuit, token.id, true, false, false, {1}, 0, 0));
          case tok::kArray:
            return done(DeclareArray(circuit, true, false, 0));
          default:
            return done(Fail(QasmError::kInputTypeUnsupported, token));
        }
      }
      case tok::kOutput:
        ReadToken(token);
        if (token.id != tok::kBit) return done(Fail(QasmError::kOutputTypeUnsupported, token));
        return done(DeclareBit(circuit, false, true, 0));
      case tok::kDefcalgrammar:
      case tok::kCal:
      case tok::kDefcal:
        return done(Fail(QasmError::kOpenPulseUnsupported, token));
      default:
        break;
    }
  }
  return done(ExecuteGateCall(circuit, token));
}

bool OpenQASM::ExecuteProgram(QuantumCircuit* circuit) {
  RewindInput();
  executed_instruction_count = 0;
  // Pass 1 read the text once, which its size bounds; the steps are pass 2's.
  steps_ = 0;
  Token token;
  // The fault pass 1 held for a statement is the program's report where
  // pass 2 reads that statement through without one, or never reaches it.
  auto deferred_fault = [this]() {
    if (!deferred_body_fault_.held) return true;
    RestoreFault(deferred_body_fault_.fault);
    return false;
  };
  for (;;) {
    CheckInterrupt();
    ClearFault();
    ReadToken(token);
    if (token.id == tok::kEndOfInput) return deferred_fault() && CountRecordedInstructions(circuit) && CheckSteps();
    const bool deferred_here = deferred_body_fault_.held && token.place == deferred_body_fault_.statement;
    StatementResult r = kStatementFailed;
    try {
      r = EndedInValue(ExecuteStatement(circuit, token, 0, StatementPlace::kTopLevel));
    } catch (const NeedsRunInLoad&) {
      r = kStatementFailed;
    }
    if (r == kStatementFailed && limit_code_ == QasmError::kNeedsBackendRun && !shot_settings)
      ReadWholeBeforeRefusingRun(circuit);
    if (deferred_here && r != kStatementFailed) return deferred_fault();
    if (r == kStatementEnd) {
      // What the evaluation that the end broke off stored is no fault.
      if (ended_in_value_) ClearFault();
      return deferred_fault();
    }
    if (r == kStatementBreak) {
      Fail(QasmError::kBreakNotAllowed, token);
      return false;
    }
    if (r == kStatementFailed || r == kStatementContinue) {
      if (r == kStatementContinue) Fail(QasmError::kContinueNotAllowed, token);
      return false;
    }
  }
}

StatementResult OpenQASM::ExecuteBlock(QuantumCircuit* circuit, Token& token, std::unique_ptr<ClassicalVariable> loop_variable,
                                       Scope* given_scope) {
  if (token.id != tok::kLeftBrace) {
    Fail(QasmError::kInvalidInstruction, token);
    return kStatementFailed;
  }
  if (NestedScopes() >= InterpreterLimits::kMaxScopeDepth) {
    FailScopeDepth(token);
    return kStatementFailed;
  }
  const SourcePlace open = token.place;
  PushScope(given_scope);
  const uint64_t scope_index = scopes.size() - 1;
  if (loop_variable) AddVariable(scope_index, std::move(loop_variable));
  // A given scope goes back to its owner, who still reads it (a call
  // copies mutable array arguments back from it).
  auto leave = [&]() { PopScopesTo(scope_index, given_scope); };
  // After break, continue or end the reader continues after this block's
  // own closing brace: the rest of the block is passed over by its braces
  // from where the nested statement stopped (every block in it that ran has
  // gone past its own "}"), and where the block ends is kept for a reader
  // that passes the block over again (a loop's body without braces, read
  // again after a break), unless the rest left something open at the "}"
  // (`if ( }`), which a reader that goes past the block would not open.
  // An `end` met in a value stops in an expression: nothing is read on.
  auto skip_rest = [&](StatementResult result) {
    bool left_as_found = false;
    if (!SkipRestOfBlock(token, &left_as_found)) return kStatementFailed;
    if (left_as_found) KeepBlockEnd(open, token);
    return result;
  };
  ReadToken(token);
  for (;;) {
    CheckInterrupt();
    if (token.id == tok::kRightBrace) {
      leave();
      return kStatementDone;
    }
    if (token.id == tok::kEndOfInput) {
      Fail(QasmError::kUnexpectedEndOfFile, token);
      leave();
      return kStatementFailed;
    }
    StatementResult r = EndedInValue(ExecuteStatement(circuit, token, scope_index, StatementPlace::kBlock));
    switch (r) {
      case kStatementDone:
        ReadToken(token);
        continue;
      case kStatementBlockEnd:
        leave();
        return kStatementDone;
      case kStatementFailed:
      case kStatementReturn:
        leave();
        return r;
      case kStatementContinue:
        leave();
        return skip_rest(kStatementContinue);
      case kStatementBreak:
      case kStatementEnd:
        leave();
        if (ended_in_value_) return r;
        return skip_rest(r);
      default:
        ReadToken(token);
        continue;
    }
  }
}

StatementResult OpenQASM::ExecuteBox(QuantumCircuit* circuit, Token& token) {
  ReadToken(token);
  if (token.id == tok::kLeftBracket && !PassOverDesignator(token)) return kStatementFailed;
  if (token.id != tok::kLeftBrace) {
    Fail(QasmError::kLeftBraceExpected, token);
    return kStatementFailed;
  }
  StatementResult r = ExecuteBlock(circuit, token, nullptr, nullptr);
  if (r == kStatementContinue) {
    Fail(QasmError::kContinueNotAllowed, token);
    return kStatementFailed;
  }
  return r;
}

// Records the body of a gate whose signature pass 1 registered. Each body
// statement becomes a call record: token, name, raw parameter text, and the
// qubits with -k-1 for the definition's k-th argument. Every statement is
// checked here, so a definition no call could expand is refused even when
// nothing calls it; the gate exists for its callers from its closing brace on.
bool OpenQASM::RecordGateDefinition(QuantumCircuit* circuit, Token& token) {
  ReaderPosition start;
  SaveReaderPosition(&start);
  ReadToken(token);
  const bool named_like_builtin = IsDefinableGateWord(token.id);
  const TokenId word = token.id;
  // Pass 1 has refused a name the program may not define, a built-in gate's
  // among them, and recorded the others.
  if (!IsName(token) && !IsDefinableGateWord(token.id)) return Fail(QasmError::kIdentifierExpected, token);
  GateDefinition* gate = FindGateDefinition(token.text);
  if (gate == nullptr) return Fail(QasmError::kIdentifierExpected, token);
  gate->body.clear();
  while (token.id != tok::kLeftBrace) {
    ReadToken(token);
    if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, token);
  }
  for (;;) {
    ReadToken(token);
    if (!SkipAnnotations(token)) return false;
    if (token.id == tok::kRightBrace) break;
    if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, token);
    if (token.id == tok::kPragma) {
      SkipToLineEnd();
      continue;
    }
    // `#pragma` is `pragma` written as the statements outside a body write it.
    if (token.id == tok::kHash) {
      if (!SkipPragma(token)) return false;
      continue;
    }
    if (token.id == tok::kSemicolon) continue;
    if (!CountDefinitionEntry(token)) return false;
    GateCallRecord record;
    record.token = token.id;
    record.name = token.text;
    // A body holds gate calls (barrier, delay and nop among them): reset,
    // measure, declarations, control flow and modifiers are refused where
    // they stand. A body may name a gate defined further down; whether its
    // body has been read by then, and what it means, is for the call to find
    // out: a word a definition takes names that definition here.
    const GateDefinition* callee = nullptr;
    if ((IsName(token) || IsDefinableGateWord(token.id)) && (record.definition = GatePosition(token.text)) >= 0) {
      callee = &gate_definitions[static_cast<std::size_t>(record.definition)];
      if (callee == gate) return Fail(QasmError::kRecursiveGate, token);
      record.token = tok::kIdentifier;
    } else if (!IsBuiltinGateToken(token.id)) {
      return Fail(QasmError::kInvalidInstruction, token);
    } else if (const ErrorCode fault = BuiltinBodyWordFault(token.id); fault != QasmError::kNone) {
      return Fail(fault, token);
    }
    int64_t parameter_count = 0;
    const SourcePlace word = token.place;
    ReadToken(token);
    // A delay with a duration, `delay[10ns] a;`, is read and not run, as
    // outside a body, where it warns alike: a duration has no value here.
    // Its operands follow the duration, no parameters.
    const bool unrun = record.token == tok::kDelay && token.id == tok::kLeftBracket;
    if (unrun && !PassOverDesignator(token)) return false;
    if (token.id == tok::kLeftParen && !unrun) {
      int64_t depth = 1;
      bool read_ahead = false;  // a number reads the token after it, to see its suffix
      for (;;) {
        if (!read_ahead) ReadToken(token);
        read_ahead = false;
        if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, token);
        // The list ends inside its statement: an unclosed one would take the
        // rest of the program with it.
        if (token.id == tok::kSemicolon) return Fail(QasmError::kRightParenExpected, token);
        // A measurement in a parameter would measure at every call of the
        // gate: it is refused where it stands, as a `measure` statement of
        // the body is.
        if (token.id == tok::kMeasure) return Fail(QasmError::kInvalidInstruction, token);
        // So is a subroutine, defined above the gate or below it, called or
        // named alone (which an expression reads as its call): its value is
        // none a body can take (CallSubroutine).
        if (token.id == tok::kIdentifier && token.value != kStringLiteralMark &&
            gate->ParameterPosition(token.text) < 0 && NamesSubroutine(token.text))
          return FailLimit(QasmError::kFeatureUnsupported, kBodyParameterCallReport, token);
        if (token.id == tok::kLeftParen) ++depth;
        if (token.id == tok::kRightParen && --depth == 0) break;
        // The text keeps each number as it is written, one word with its
        // suffix, for the call to read as the statement outside a body
        // reads it; an "im" that is no suffix goes on a line of its own,
        // where no number before it takes it. A number in another base and
        // a quoted text stay as written too: converted, `0x…` past 64 bits
        // would lose its fault and "11" would read as the number eleven.
        if (token.id == tok::kNumber) {
          ReadNumericLiteral(token, &record.parameter_text);
          if (ReadTokenAfterNumber(token)) record.parameter_text += "im";
          record.parameter_text += " ";
          read_ahead = true;
          continue;
        }
        record.parameter_text += (IsImaginaryWord(token) ? "\n" : "") + token.Written() + " ";
      }
      if (!CheckBodyParameters(circuit, record.parameter_text, *gate, token, parameter_count)) return false;
      ReadToken(token);
    }
    // Operands: one or more, separated by commas, up to the ";"; gphase and
    // nop have none, and a barrier without any covers every qubit of the gate.
    if (token.id == tok::kSemicolon && record.token == tok::kBarrier) {
      for (std::size_t k = 0; k < gate->qubit_names.size(); ++k) record.qubits.push_back(-static_cast<int64_t>(k) - 1);
    } else if (token.id == tok::kSemicolon && record.token != tok::kGphase && record.token != tok::kNop && !unrun) {
      return Fail(QasmError::kQubitListError, token);
    }
    auto operand = [&](Token& t, std::size_t) {
      if (IsName(t)) {
        if (const int64_t k = gate->QubitPosition(t.text); k >= 0) {
          record.qubits.push_back(-k - 1);
        } else {
          if (!IsRegister(t.text)) return Fail(QasmError::kIdentifierExpected, t);
          const std::string reg = t.text;
          Token next;
          ReadToken(next);
          int64_t element = 0;
          if (next.id == tok::kLeftBracket) {
            ReadToken(next, true);
            if (next.id != tok::kNumber) return Fail(QasmError::kNonNegativeIntegerExpected, next);
            if (!ReadBodyQubitNumber(*this, next, GetRegisterSize(reg), element)) return false;
            ReadToken(next, true);
            if (next.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, next);
          } else {
            PushBackText(next.Written());
            if (GetRegisterSize(reg) >= 2) return Fail(QasmError::kLeftBracketExpected, t);
          }
          QubitRef q = ResolveQubit(circuit, reg, static_cast<uint64_t>(element));
          if (!q.ok) return Fail(QasmError::kInvalidRegisterName, t);
          record.qubits.push_back(q.qubit);
        }
      } else if (t.id == tok::kDollar || t.id == tok::kNumber) {
        Token number = t;
        if (t.id == tok::kDollar) {
          ReadToken(number, true);
          if (number.id != tok::kNumber) return Fail(QasmError::kPhysicalQubitError, number);
        }
        int64_t qubit = 0;
        const int64_t bound = circuit == nullptr ? 0 : static_cast<int64_t>(circuit->total_qubits);
        if (!ReadBodyQubitNumber(*this, number, bound, qubit)) return false;
        record.qubits.push_back(qubit);
      } else {
        return Fail(t.id == tok::kEndOfInput ? QasmError::kUnexpectedEndOfFile : QasmError::kIdentifierExpected, t);
      }
      if (record.qubits.size() % 8 == 0 && !CountDefinitionEntry(t)) return false;
      ReadToken(t);
      return true;
    };
    if (!ReadList(token, tok::kSemicolon, {}, operand, QasmError::kIncompleteGateInstruction)) return false;
    if (unrun) {  // nothing for a call to apply
      if (circuit != nullptr && FirstWarningHere()) Warn(QasmError::kDelayUnsupported);
      continue;
    }
    // The counts a call would check, against the callee's signature.
    const std::size_t operands = record.qubits.size();
    const std::size_t parameters = parameter_count < 0 ? 0 : static_cast<std::size_t>(parameter_count);
    ErrorCode fault = QasmError::kNone;
    if (callee != nullptr) {
      if (parameter_count >= 0 && parameters != callee->parameter_names.size())
        fault = QasmError::kParameterListMismatch;
      else if (operands != callee->qubit_names.size())
        fault = QasmError::kWrongQubitCount;
    } else {
      fault = BuiltinBodyCallFault(record.token, parameter_count, operands);
    }
    if (fault != QasmError::kNone) {
      int64_t takes_parameters = -1, takes_operands = -1;
      if (callee != nullptr) {
        takes_parameters = static_cast<int64_t>(callee->parameter_names.size());
        takes_operands = static_cast<int64_t>(callee->qubit_names.size());
      } else {
        BuiltinCallCounts(record.token, takes_operands, takes_parameters);
      }
      const SourcePlace at = CountFaultPlace(word, fault, takes_parameters, takes_operands, parameters, operands);
      return Fail(fault, at.Known() ? at : token.place);
    }
    gate->body.push_back(std::move(record));
  }
  const bool library =
      named_like_builtin && IsLibraryDefinition(QasmDialect::kOpenQasm3, gate->name, TextSince(start));
  gate->library_word = library ? word : tok::kNoToken;
  const std::size_t index = static_cast<std::size_t>(gate - gate_definitions.data());
  if (gate_defined_.size() < gate_definitions.size()) gate_defined_.resize(gate_definitions.size(), false);
  gate_defined_[index] = true;
  return true;
}

bool OpenQASM::RecordSubroutine(QuantumCircuit* circuit, Token& token) {
  ReadToken(token);
  if (!IsName(token)) return Fail(QasmError::kIdentifierExpected, token);
  if (!LookupSymbol(token, false, true)) return false;
  if (!CountDefinitionEntry(token)) return false;
  SubroutineDefinition def;
  def.name = token.text;
  ReadToken(token);
  if (token.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, token);
  ReadToken(token);
  // Found by name, not walked: a definition may list thousands of parameters.
  std::unordered_set<std::string> names;
  auto name_is_new = [&](const std::string& name) { return names.insert(name).second; };
  // One parameter, from its first token to the token after its name.
  auto parameter = [&](Token&, std::size_t) {
    if (!CountDefinitionEntry(token)) return false;
    SubroutineParameter param;
    if (token.id == tok::kQubit) {
      param.kind = 0;
      int64_t size = 1;
      ReadToken(token);
      if (token.id == tok::kLeftBracket) {
        DesignatorResult d = ParseDesignator(circuit, token);
        if (!d.ok)
          return error_code == QasmError::kRightBracketExpected ? false
                                                                : Fail(QasmError::kNonNegativeIntegerExpected, d.place);
        if (d.value > InterpreterLimits::kMaxQubits) return FailQubitCount(d.place);
        size = static_cast<int64_t>(d.value);
        ReadToken(token);
      }
      if (!IsName(token)) return Fail(QasmError::kIdentifierExpected, token);
      param.qubits.name = token.text;
      param.qubits.size = size;
      param.qubits.kind = 1;
    } else if (token.id == tok::kBit) {
      int64_t size = 1;
      ReadToken(token);
      const bool sized = token.id == tok::kLeftBracket;
      if (sized) {
        DesignatorResult d = ParseDesignator(circuit, token);
        if (!d.ok)
          return error_code == QasmError::kRightBracketExpected ? false
                                                                : Fail(QasmError::kNonNegativeIntegerExpected, d.place);
        if (d.value > InterpreterLimits::kMaxClassicalBits) return FailBitCount(d.place);
        size = static_cast<int64_t>(d.value);
        ReadToken(token);
      }
      if (!IsName(token)) return Fail(QasmError::kIdentifierExpected, token);
      param.variable = NewVariable(dtype::kBit, token.text, true, std::vector<int64_t>{size}, 0);
      if (!param.variable) return false;
      param.variable->one_bit = !sized;
    } else if (token.id == tok::kReadonly || token.id == tok::kMutable || token.id == tok::kArray) {
      bool is_const = true;
      if (token.id != tok::kArray) {
        is_const = token.id == tok::kReadonly;
        ReadToken(token);
        if (token.id != tok::kArray) return Fail(QasmError::kArrayExpected, token);
      }
      ReadToken(token);
      if (token.id != tok::kLeftBracket) return Fail(QasmError::kLeftBracketExpected, token);
      ReadToken(token);
      DataType type = dtype::kNone;
      int64_t width = 64;
      if (!ParseTypeSpecifier(circuit, token, type, width)) return false;
      ReadToken(token);
      if (token.id != tok::kComma) return Fail(QasmError::kCommaExpected, token);
      ReadToken(token);
      std::vector<int64_t> dims;
      if (token.id == tok::kHash) {
        ReadToken(token);
        if (token.id != tok::kDim) return Fail(QasmError::kDimExpected, token);
        ReadToken(token);
        if (token.id != tok::kEquals) return Fail(QasmError::kAssignmentExpected, token);
        ReadToken(token);
        IntegerResult e = EvaluateSize(circuit, token);
        if (!e.ok) return false;
        if (e.real || !(e.value >= 1 && e.value <= 16)) return Fail(QasmError::kArrayDimensionExpected, e.place);
        dims.assign(static_cast<std::size_t>(e.value), 0);
        ReadToken(token);
        if (token.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, token);
      } else {
        std::vector<uint64_t> sizes;
        if (!EvaluateIndexList(circuit, token, sizes)) return false;
        uint64_t total = 1;
        for (uint64_t s : sizes) {
          total *= s;
          if (total > InterpreterLimits::kMaxArrayElements) return FailElementCount(token.place);
          dims.push_back(static_cast<int64_t>(s));
        }
      }
      if (dims.empty()) return Fail(QasmError::kArrayDimensionExpected, token);
      ReadToken(token);
      if (!IsName(token)) return Fail(QasmError::kIdentifierExpected, token);
      param.variable = NewVariable(type, token.text, is_const, dims, width);
      if (!param.variable) return false;
      param.variable->is_array = true;
    } else {
      DataType type = dtype::kNone;
      int64_t width = 64;
      if (!ParseTypeSpecifier(circuit, token, type, width)) return false;
      if (type == dtype::kNone || type == dtype::kBit) return Fail(QasmError::kInvalidDataType, token);
      ReadToken(token);
      if (!IsName(token)) return Fail(QasmError::kIdentifierExpected, token);
      if (type == dtype::kBool) width = 0;
      param.variable = NewVariable(type, token.text, true, std::vector<int64_t>{1}, width);
      if (!param.variable) return false;
    }
    if (!name_is_new(param.Name())) return Fail(QasmError::kDuplicateDefinition, token);
    def.parameters.push_back(std::move(param));
    ReadToken(token);
    return true;
  };
  if (!ReadList(token, tok::kRightParen, {}, parameter, QasmError::kRightParenExpected, QasmError::kNone))
    return false;
  ReadToken(token);
  if (token.id == tok::kRightArrow) {
    ReadToken(token);
    if (token.id != tok::kLeftBrace) {
      DataType type = dtype::kNone;
      int64_t width = 64;
      if (!ParseTypeSpecifier(circuit, token, type, width)) return false;
      if (type == dtype::kBool) width = 0;
      def.return_type = static_cast<int32_t>(type);
      def.return_width = width;
      ReadToken(token);
    }
  }
  if (token.id != tok::kLeftBrace) return Fail(QasmError::kArrowExpected, token);
  def.body_place = std::make_unique<AnchoredPlace>();
  SaveAnchoredPlace(def.body_place.get());
  if (!SkipBlock(token)) return false;
  AddSubroutine(std::move(def));
  return true;
}
