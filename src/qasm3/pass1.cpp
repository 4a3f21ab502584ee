// Pass 1: the outline of a program (header, includes, registers, bit
// registers, gate signatures, constants, the names of subroutines), read
// before the circuit exists; and the skippers that pass statements over,
// which pass 2 also uses for untaken branches.
#include <cmath>
#include <utility>

#include "circuit/quantum_circuit.h"
#include "qasm/gate_words.h"
#include "qasm3/look_ahead.h"
#include "qasm3/openqasm.h"

// ---- skippers ----

namespace {

// Follows a block passed over token by token, far enough to tell where a
// statement body stands: after the condition of an `if` or a `while`, after
// `else`, and after the values of a `for` (a range, a set, a name or a
// name's index part), as the statements read them when they run.
class BodyPlaces {
 public:
  // Takes the block's next token: whether it is the first of a body.
  bool Take(const Token& token) {
    const TokenId id = token.id;
    bool body = body_next_;
    body_next_ = false;
    switch (for_) {
      case ForPart::kNone:
        if (id == tok::kFor) for_ = ForPart::kHeader;
        break;
      case ForPart::kHeader:
        if (id == tok::kIn) {
          for_ = ForPart::kValues;
        } else if (id == tok::kSemicolon || id == tok::kLeftBrace || id == tok::kRightBrace) {
          for_ = ForPart::kNone;
        }
        break;
      case ForPart::kValues:
        if (id == tok::kLeftBracket || id == tok::kLeftBrace) {
          Await(id == tok::kLeftBracket ? tok::kRightBracket : tok::kRightBrace, false);
        } else {
          for_ = IsName(token) ? ForPart::kName : ForPart::kNone;
        }
        break;
      case ForPart::kName:  // a name's index parts, `m[0][1:2]`, and then the body
        if (id == tok::kLeftBracket) {
          Await(tok::kRightBracket, true);
        } else {
          for_ = ForPart::kNone;
          body = true;
        }
        break;
      case ForPart::kClose:
        break;
    }
    if (id == tok::kLeftParen) {
      if (previous_ == tok::kIf || previous_ == tok::kWhile) conditions_.push_back(parens_);
      ++parens_;
    } else if (id == tok::kRightParen) {
      if (parens_ > 0) --parens_;
      if (!conditions_.empty() && conditions_.back() == parens_) {
        conditions_.pop_back();
        body_next_ = true;
      }
    }
    if (id == tok::kLeftBracket) ++brackets_;
    if (id == tok::kRightBracket && brackets_ > 0) --brackets_;
    if (id == tok::kLeftBrace) ++braces_;
    if (id == tok::kRightBrace && braces_ > 0) --braces_;
    if (id == tok::kElse) body_next_ = true;
    if (for_ == ForPart::kClose && id == closer_ && Depth(closer_) == close_depth_) {
      for_ = index_part_ ? ForPart::kName : ForPart::kNone;
      body_next_ = !index_part_;
    }
    previous_ = id;
    return body;
  }
  // An annotation took its line where a body stands: the body comes next.
  void BodyFollows() { body_next_ = true; }
  // Whether the next token is read as if the reading began at it: no
  // condition or loop header is open and no body is due. Text that reads
  // through from here leaves the counts below as they were, or at an offset
  // that changes nothing they decide, which is what lets a reader go past
  // text read before without taking its tokens.
  bool Neutral() const { return for_ == ForPart::kNone && conditions_.empty() && !body_next_; }
  // Where the reading stands, to tell later whether the text read since
  // left it as it was (Back): a block whose reading leaves a condition, a
  // loop header or a bracket open is read otherwise by a reader that goes
  // past it, which would not open them, so its end is not kept.
  struct Mark {
    bool neutral;
    int64_t parens, brackets, braces;
  };
  Mark Here() const { return {Neutral(), parens_, brackets_, braces_}; }
  bool Back(const Mark& m) const {
    return m.neutral && Neutral() && parens_ == m.parens && brackets_ == m.brackets && braces_ == m.braces;
  }

 private:
  enum class ForPart { kNone, kHeader, kValues, kName, kClose };
  void Await(TokenId closer, bool index_part) {
    for_ = ForPart::kClose;
    closer_ = closer;
    close_depth_ = Depth(closer);  // the opening token is counted after this
    index_part_ = index_part;
  }
  int64_t Depth(TokenId closer) const { return closer == tok::kRightBracket ? brackets_ : braces_; }

  bool body_next_ = false;
  TokenId previous_ = tok::kNoToken;
  int64_t parens_ = 0, brackets_ = 0, braces_ = 0;
  std::vector<int64_t> conditions_;  // the parenthesis depths of open `if` and `while` conditions
  ForPart for_ = ForPart::kNone;
  TokenId closer_ = tok::kNoToken;
  int64_t close_depth_ = 0;
  bool index_part_ = false;  // the bracket awaited closes a name's index part
};

}  // namespace

bool OpenQASM::SkipBracketed(Token& token, TokenId open, TokenId close, bool inside, bool* left_as_found) {
  int64_t depth = 0;
  if (left_as_found != nullptr) *left_as_found = false;
  // In a block an "@" or a pragma that starts a statement takes the rest of
  // its line as its own text: a brace or a quote there means nothing, as
  // when the block runs. Where a body stands an annotation does so too, and
  // a pragma is refused, as when the block runs.
  TokenId previous = tok::kNoToken;
  BodyPlaces bodies;
  const bool braces = open == tok::kLeftBrace;
  if (inside) {
    // The reader stands in the block, after `token`: a statement that ran up
    // to a break, a continue or an end, whose block is passed over from
    // there. What it read ran, and holds no brace that is still open.
    depth = 1;
    bodies.Take(token);
    previous = token.id;
    ReadToken(token);
  }
  const BodyPlaces::Mark start = bodies.Here();
  // While a switch passes over the case that runs, the case blocks nested
  // in it are kept (keep_case_ends_): the switches there pass over their
  // cases again when they run. Each open one's "{" and depth inside it.
  struct OpenCase {
    SourcePlace open;
    int64_t depth;
    BodyPlaces::Mark mark;  // past its "{"
  };
  std::vector<OpenCase> cases;
  const bool keep_cases = braces && keep_case_ends_ != CaseEnds::kNone;
  const bool hold_cases = keep_case_ends_ == CaseEnds::kHold;
  bool case_block_next = false;
  for (;;) {
    // The statement a refused load read last: its block's "}" is next.
    if (braces && read_statement_.held && read_statement_.to_block_end && token.place == read_statement_.first &&
        bodies.Neutral())
      GoPastStatementRead(token, true);
    if (token.id == open) ++depth;
    if (token.id == close) {
      if (!cases.empty() && cases.back().depth == depth) {
        if (bodies.Back(cases.back().mark)) KeepBlockEnd(cases.back().open, token, hold_cases);
        cases.pop_back();
      }
      if (--depth == 0) {
        if (left_as_found != nullptr) *left_as_found = bodies.Back(start);
        return true;
      }
    }
    if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile);
    bool opens_case = false;
    if (keep_cases) {
      if (token.id == open) opens_case = case_block_next;
      if (token.id == tok::kCase || token.id == tok::kDefault) {
        case_block_next = true;
      } else if (token.id == open || token.id == close || token.id == tok::kSemicolon) {
        case_block_next = false;
      }
    }
    if (braces) {
      const bool body = bodies.Take(token);
      if (body && !CheckBodyStatement(token)) return false;
      if (body || previous == tok::kLeftBrace || previous == tok::kRightBrace || previous == tok::kSemicolon) {
        if (token.id == tok::kAt) {
          if (!SkipAnnotations(token)) return false;
          if (body) bodies.BodyFollows();
          continue;  // the annotated statement's start, as `previous` still says
        }
        bool line_taken = true;
        if (token.id == tok::kHash) {
          if (!SkipPragma(token)) return false;
        } else if (token.id == tok::kPragma) {
          SkipToLineEnd();
        } else {
          line_taken = false;
        }
        if (line_taken) {
          ReadToken(token);  // the next statement's start, as `previous` still says
          continue;
        }
      }
    }
    previous = token.id;
    // A block read through before: its "}" is the next token. A block is
    // read as a block of its own where no header or condition around it is
    // open, and only there is its end kept or gone to.
    if (braces && token.id == open && bodies.Neutral()) {
      if (GoPastBlockRead(token)) continue;
      if (opens_case && !block_ends_.Full() && !block_ends_.Has(token.place))
        cases.push_back({token.place, depth, bodies.Here()});
    }
    ReadToken(token);
  }
}

bool OpenQASM::GoPastBlockRead(Token& token) {
  const BlockEnds::End* end = block_ends_.Find(token.place);
  if (end == nullptr || !GoToPlace({token.place.source, end->after, end->line})) return false;
  const SourcePlace close{token.place.source, end->after - 1, end->line};
  token = Token{};
  token.id = tok::kRightBrace;
  token.text = "}";
  token.place = close;
  return true;
}

bool OpenQASM::GoPastStatementRead(Token& token, bool in_block) {
  if (!read_statement_.held || read_statement_.to_block_end != in_block || !(token.place == read_statement_.first) ||
      !GoToPlace(read_statement_.end.after))
    return false;
  token = read_statement_.end.last;
  return true;
}

void OpenQASM::KeepBlockEnd(const SourcePlace& open, const Token& close, bool hold) {
  if (!open.Known() || block_ends_.Full() || block_ends_.Has(open)) return;
  // The reader stands right after the "}", in the block's own input.
  const SourcePlace after = ReaderPlace();
  if (close.id != tok::kRightBrace || close.place.source != open.source || after.source != open.source ||
      after.offset != close.place.offset + 1 || after.line != close.place.line)
    return;
  if (hold)
    block_ends_.Hold(open, {after.offset, after.line});
  else
    block_ends_.Keep(open, {after.offset, after.line});
}

bool OpenQASM::SkipToSemicolon(Token& token) {
  while (token.id != tok::kSemicolon) {
    if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile);
    ReadToken(token);
  }
  return true;
}

void OpenQASM::SkipToStatementEnd(Token& token) { SkipToSemicolon(token); }

void OpenQASM::SkipToLineEnd() {
  // The rest of a pragma or annotation line is free text, read as characters:
  // a lone quote there opens no string, and a "//" must not take the line
  // end, and with it the next line, into a comment. It ends with its file.
  for (;;) {
    if (!include_stack.empty() && AtEndOfCurrentInput()) return;
    const int c = ReadChar();
    if (c == '\n' || c == -1) return;
  }
}

bool OpenQASM::SkipAnnotation(const Token& at) {
  // The keyword is the annotation's first word and stands right after the
  // "@": "@ x q[1];" is a stray "@", which would otherwise take the rest of
  // its line, statements and closing braces too, out of the program.
  int c = -1;
  if (!AtEndOfCurrentInput()) {
    c = ReadChar();
    UngetChar();
  }
  const bool keyword_follows = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
  if (!keyword_follows) return Fail(QasmError::kInvalidInstruction, at);
  SkipToLineEnd();
  return true;
}

// The statement an annotation belongs to follows it in its own file and
// block. The end of the file after it (the program's, or an include's, whose
// annotation would otherwise annotate the including file's next statement)
// leaves it annotating nothing, refused as a statement the file leaves
// unfinished is; so does the block's "}", refused as a body that the "}"
// leaves out is (`if (true) }`), under the "}".
bool OpenQASM::SkipAnnotations(Token& token) {
  while (token.id == tok::kAt) {
    if (!SkipAnnotation(token)) return false;
    ReadToken(token);
    if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, token);
    if (token.id == tok::kRightBrace) return Fail(QasmError::kInvalidInstruction, token);
  }
  return true;
}

bool OpenQASM::SkipBlock(Token& token) { return SkipBracketed(token, tok::kLeftBrace, tok::kRightBrace); }

// Passes over one whole statement that starts at token, whatever it holds:
// a block, a conditional with its else chain, a loop, a switch, a box or a
// simple statement up to its ";", read with its grammar (conditions, loop
// values and statements without braces: PassOverStatement), its blocks by
// their braces, all of it in the file it starts in. The bodies of conditionals and loops are
// followed with a list of their own instead of by recursion, so a chain of
// any length takes no stack, and a body passed over is no scope: only the
// bodies that run count against the bound on nested scopes (a block is
// passed over by its braces alike).
bool OpenQASM::SkipBranchStatement(Token& token) {
  // One entry per body being passed over, innermost last: true for the
  // branch of an `if`, which an `else` may follow.
  std::vector<bool> bodies;
  auto enter_body = [&](bool if_branch) {
    bodies.push_back(if_branch);
    return true;
  };
  for (;;) {
    // token: the first token of a statement. Each one but the first is a
    // body, and the first is one too unless it opens the construct passed
    // over (`if`, `for`, `box`...): no caller passes over a pragma or a
    // definition of the program's own. A body a refused load has read
    // through already is gone past.
    if (GoPastStatementRead(token, false)) {
      // over, as read before
    } else {
    if (!CheckBodyStatement(token)) return false;
    switch (token.id) {
      case tok::kSemicolon:
        break;
      case tok::kAt:  // an annotation, then the statement it belongs to
        if (!SkipAnnotations(token)) return false;
        continue;
      case tok::kLeftBrace:
        if (!SkipBlock(token)) return false;
        break;
      case tok::kIf:
        ReadToken(token);
        if (token.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, token);
        if (!PassOverCondition(token)) return false;
        if (!enter_body(true)) return false;
        continue;
      case tok::kWhile:
        ReadToken(token);
        if (token.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, token);
        if (!PassOverCondition(token)) return false;
        if (!enter_body(false)) return false;
        continue;
      case tok::kSwitch:
        ReadToken(token);
        if (token.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, token);
        if (!PassOverCondition(token) || !PassOverSwitchBody(token)) return false;
        break;
      case tok::kFor: {
        // for <type> <name> in <set | range | name[index]> <body>
        if (!PassOverLoopHeader(token)) return false;
        // A range, a set, or a name with an index part per slice of a slice
        // (`mm[0][1:2]`); the token after them is the body's first.
        if (token.id != tok::kLeftBrace && token.id != tok::kLeftBracket && !IsName(token))
          return Fail(QasmError::kInvalidInstruction, token);
        if (!PassOverLoopValues(token)) return false;
        if (!enter_body(false)) return false;
        continue;
      }
      case tok::kBox:
        ReadToken(token);
        if (token.id == tok::kLeftBracket && !PassOverDesignator(token)) return false;
        if (token.id != tok::kLeftBrace) return Fail(QasmError::kLeftBraceExpected, token);
        if (!SkipBlock(token)) return false;
        break;
      case tok::kDef:
      case tok::kGate:
        // A definition stands at the top level alone: a body that is one is
        // refused, as where the body runs.
        return Fail(QasmError::kInvalidInstruction, token);
      default:
        if (!PassOverStatement(token, Unrun::kUntaken)) return false;
        break;
    }
    }
    // The statement is over, and so is every body it ended, up to the
    // innermost `if` branch that an `else` continues: its body comes next.
    for (;;) {
      if (bodies.empty()) return true;
      const bool if_branch = bodies.back();
      bodies.pop_back();
      if (!if_branch) continue;
      Token next;
      ReadToken(next);
      if (next.id == tok::kElse) {
        ReadToken(token);
        if (!enter_body(false)) return false;
        break;
      }
      PushBackText(next.Written());
    }
  }
}

bool OpenQASM::SkipBraces(Token& token) {
  if (token.id != tok::kElse) return true;
  ReadToken(token);
  return SkipBranchStatement(token);
}

// From "(" to its ")", over nested parentheses, the ")" left current. A
// ";" (or, where `braces_end` says so, a brace) before it ends the list
// there, left current: the statement is over for pass 1, and pass 2, which
// reads the list, refuses it where it goes wrong, instead of pass 1 after
// reading on to some later ")" or the end of the input.
bool OpenQASM::SkipParenthesised(Token& token, bool braces_end) {
  for (int64_t depth = 0;; ReadToken(token)) {
    if (token.id == tok::kLeftParen) ++depth;
    if (token.id == tok::kRightParen && --depth == 0) return true;
    if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, token);
    if (token.id == tok::kSemicolon || (braces_end && (token.id == tok::kLeftBrace || token.id == tok::kRightBrace)))
      return true;
  }
}

// A subroutine's definition from `def` on to its closing brace: its name
// and parenthesised parameters, which pass 2 reads, its return type, read,
// and its braced body. The "{" stands right after the parameters or the
// type: a definition without one is refused where it should stand (E8),
// not at the end of the input after reading on to some later brace; nor
// does an unclosed parameter list read on past the statement (no parameter
// holds a ";" or a brace): it is read here as pass 2 reads it, which
// refuses it where it goes wrong. Read as statements, the rest of the
// definition would be refused elsewhere, at the end of the input too.
bool OpenQASM::SkipDefinition(Token& token) {
  bool closed = false;
  {
    LookAhead ahead(*this);
    Token t;
    ReadToken(t);  // the name
    ReadToken(t);
    closed = t.id != tok::kLeftParen || !SkipParenthesised(t, true) || t.id == tok::kRightParen;
  }
  if (!closed) return RecordSubroutine(nullptr, token) && Fail(QasmError::kRightParenExpected, token);
  ReadToken(token);  // the name
  // What is no name is refused under it, as the definition that runs refuses
  // it, not under the word after it (`def 1 f(...)`).
  if (!IsName(token)) return Fail(QasmError::kIdentifierExpected, token);
  ReadToken(token);
  if (token.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, token);
  if (!SkipParenthesised(token, true)) return false;
  ReadToken(token);
  if (token.id == tok::kRightArrow) {
    ReadToken(token);
    if (token.id != tok::kLeftBrace) {
      DataType type = dtype::kNone;
      int64_t width = 64;
      if (!ParseTypeSpecifier(nullptr, token, type, width)) return false;
      ReadToken(token);
    }
  }
  if (token.id != tok::kLeftBrace) return Fail(QasmError::kLeftBraceExpected, token);
  return SkipBlock(token);
}

bool OpenQASM::CheckBodyStatement(const Token& first) {
  if (first.id == tok::kPragma || first.id == tok::kHash) return Fail(QasmError::kInvalidInstruction, first);
  return true;
}

bool OpenQASM::SkipPragma(Token& token) {
  if (token.id != tok::kHash) return true;
  Token t;
  ReadToken(t);
  if (t.id != tok::kPragma) return Fail(QasmError::kPragmaExpected, t);
  SkipToLineEnd();
  return true;
}

// ---- shared statement handlers ----

bool OpenQASM::ProcessInclude() {
  Token t;
  ReadToken(t);
  if (t.id != tok::kIdentifier || t.value != kStringLiteralMark) return Fail(QasmError::kQuoteExpected, t);
  // A name whose quotation never closes is no name: nothing is opened.
  if (unclosed_token.code != QasmError::kNone) return false;
  const std::string name = t.text;
  if (name.empty()) return Fail(QasmError::kFilenameExpected, t);
  // A report of the name puts its caret under the name, inside its quotes.
  ++t.place.offset;
  Token end;
  ReadToken(end, true);
  if (end.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, end);
  if (name.find("stdgates.inc") != std::string::npos) {
    // Pass 1 meets the first include with the definitions above it read.
    if (!stdgates_included) {
      const std::string fault = EarlierDefinitionFault(gate_definitions, QasmDialect::kOpenQasm3);
      if (!fault.empty()) return FailLimit(QasmError::kDuplicateDefinition, fault, t);
    }
    stdgates_included = true;
    return true;
  }
  const IncludeResult opened = OpenInclude(name, include_path);
  if (opened == IncludeResult::kOpened) return true;
  // Reported as any fault of the program is, with the caret under the name,
  // and a report that names the bound the include met.
  const std::string bound = IncludeBoundReport(opened);
  if (!bound.empty()) return FailLimit(QasmError::kFileNotOpened, bound, t);
  return Fail(QasmError::kFileNotOpened, t);
}

// Reads "[" size "]" of a register declaration (a size is any integer
// expression, literals in every base among them), with the
// size checked before anything is allocated: qubits against what the
// registers so far leave of the program's bound, bits against a register's.
static bool ReadRegisterSize(OpenQASM& q, bool qubits, uint64_t& size) {
  Token t;
  q.ReadToken(t);
  IntegerResult e = q.EvaluateSize(nullptr, t);
  if (!e.ok) return q.FailEvaluation(QasmError::kNonNegativeIntegerExpected);
  if (e.real || !(e.value >= 0)) return q.Fail(QasmError::kNonNegativeIntegerExpected, e.place);
  const uint64_t cap =
      qubits ? InterpreterLimits::kMaxQubits - q.DeclaredQubits() : InterpreterLimits::kMaxClassicalBits;
  if (e.value > static_cast<double>(cap)) return qubits ? q.FailQubitCount(e.place) : q.FailBitCount(e.place);
  size = static_cast<uint64_t>(e.value);
  q.ReadToken(t, true);
  if (t.id != tok::kRightBracket) return q.Fail(QasmError::kRightBracketExpected, t);
  return true;
}

bool OpenQASM::DeclareQuantumRegisterPass1(Token& token, bool is_qreg) {
  uint64_t size = 1;
  std::string name;
  SourcePlace name_place;
  ReadToken(token);
  if (is_qreg) {
    if (!IsName(token)) return Fail(QasmError::kIdentifierExpected, token);
    name = token.text;
    name_place = token.place;
    if (!LookupSymbol(token, false, false)) return false;
    ReadToken(token);
    if (token.id == tok::kLeftBracket) {
      if (!ReadRegisterSize(*this, true, size)) return false;
      ReadToken(token, true);
      if (token.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, token);
    } else if (token.id != tok::kSemicolon) {
      return Fail(QasmError::kLeftBracketOrSemicolonExpected, token);
    }
  } else {
    if (token.id == tok::kLeftBracket) {
      if (!ReadRegisterSize(*this, true, size)) return false;
      ReadToken(token);
      if (!IsName(token)) return Fail(QasmError::kIdentifierExpected, token);
    } else if (!IsName(token)) {
      return Fail(QasmError::kIdentifierOrLeftBracketExpected, token);
    }
    name = token.text;
    name_place = token.place;
    if (!LookupSymbol(token, false, false)) return false;
    ReadToken(token);
    if (token.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, token);
  }
  if (size > InterpreterLimits::kMaxQubits - DeclaredQubits()) return FailQubitCount(name_place);
  RegisterEntry entry;
  entry.name = name;
  entry.size = static_cast<int64_t>(size);
  entry.kind = 0;
  AddRegister(0, std::move(entry));
  return true;
}

// The circuit lays out a register for each global bit variable and keeps its
// bits for the whole load: the declaration that passes the bound on what
// classical values hold is refused where it stands (the report put it after
// the program's last line), the caret under its name.
bool OpenQASM::HoldGlobalRegister(uint64_t size, const Token& name) {
  if (HoldCircuitClbits(size)) return true;
  fault_place = name.place;
  return false;
}

bool OpenQASM::DeclareCreg(QuantumCircuit* circuit) {
  Token t;
  ReadToken(t);
  if (!IsName(t)) return Fail(QasmError::kIdentifierExpected, t);
  const Token name_token = std::move(t);  // t reads on
  const std::string& name = name_token.text;
  if (!LookupSymbol(name_token, false, false)) return false;
  uint64_t size = 1;
  ReadToken(t);
  if (t.id == tok::kLeftBracket) {
    if (!ReadRegisterSize(*this, false, size)) return false;
    ReadToken(t, true);
    if (t.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, t);
  } else if (t.id != tok::kSemicolon) {
    return Fail(QasmError::kLeftBracketOrSemicolonExpected, t);
  }
  // Pass 1 counts the bits the circuit will keep for the register.
  if (circuit == nullptr && !HoldGlobalRegister(size, name_token)) return false;
  auto v = NewVariable(dtype::kBit, name, false, std::vector<int64_t>{static_cast<int64_t>(size)}, 0);
  if (!v) return false;
  if (circuit != nullptr) v->classical_register = FindCircuitRegister(*circuit, name);
  AddVariable(0, std::move(v));
  return true;
}

bool OpenQASM::PrescanBitDeclaration() {
  Token t;
  ReadToken(t);
  uint64_t size = 1;
  if (t.id == tok::kLeftBracket) {
    if (!ReadRegisterSize(*this, false, size)) return false;
    ReadToken(t, true);
    if (!IsName(t)) return Fail(QasmError::kIdentifierExpected, t);
  } else if (!IsName(t)) {
    return Fail(QasmError::kIdentifierOrLeftBracketExpected, t);
  }
  const std::string name = t.text;
  if (!LookupSymbol(t, false, false)) return false;
  if (!HoldGlobalRegister(size, t)) return false;
  ReadToken(t);
  if (t.id != tok::kSemicolon && t.id != tok::kEquals) return Fail(QasmError::kIdentifierOrLeftBracketExpected, t);
  if (!SkipToSemicolon(t)) return Fail(QasmError::kSemicolonExpected, t);
  auto v = NewVariable(dtype::kBit, name, false, std::vector<int64_t>{static_cast<int64_t>(size)}, 0);
  if (!v) return false;
  AddVariable(0, std::move(v));
  return true;
}

bool OpenQASM::ExecuteConst(QuantumCircuit* circuit, bool is_input) {
  Token t;
  ReadToken(t);
  switch (t.id) {
    case tok::kUint:
    case tok::kInt:
    case tok::kAngle:
    case tok::kFloat:
    case tok::kComplex:
      return DeclareScalar(circuit, t.id, is_input, true, false, {1}, 64, scopes.size() - 1);
    case tok::kBool:
      return DeclareScalar(circuit, t.id, is_input, true, false, {1}, 0, scopes.size() - 1);
    case tok::kBit:
      return DeclareBit(circuit, is_input, false, scopes.size() - 1, true);
    case tok::kArray:
      return DeclareArray(circuit, is_input, true, scopes.size() - 1);
    case tok::kDuration:
    case tok::kStretch:
      // A duration has no value here to give an input.
      if (is_input) return Fail(QasmError::kDataTypeExpected, t);
      return ExecuteTimingConstant(circuit, t);
    default:
      return Fail(QasmError::kDataTypeExpected, t);
  }
}

bool OpenQASM::ParseTypeSpecifier(QuantumCircuit* circuit, Token& token, DataType& type, int64_t& width) {
  switch (token.id) {
    case tok::kBit: type = 0; break;
    case tok::kInt: type = 1; break;
    case tok::kUint: type = 2; break;
    case tok::kFloat: type = 4; break;
    case tok::kComplex: type = 6; break;
    case tok::kBool: type = 7; break;
    case tok::kAngle: type = 8; break;
    case tok::kLeftBrace: type = 9; break;
    default: return Fail(QasmError::kInvalidDataType, token);
  }
  Token t;
  ReadToken(t);
  if (t.id != tok::kLeftBracket) {
    PushBackText(t.Written());
    return true;
  }
  if (type == 6) {
    ReadToken(t);
    if (t.id != tok::kFloat) return Fail(QasmError::kFloatKeywordExpected, t);
    ReadToken(t);
    if (t.id == tok::kRightBracket) return true;
    if (t.id != tok::kLeftBracket) return Fail(QasmError::kLeftBracketExpected, t);
  }
  ReadToken(t);
  IntegerResult e = EvaluateSize(circuit, t);
  if (!e.ok) return false;
  if (e.real || !DoubleToInt64(e.value, width)) return Fail(QasmError::kNumberFormat, e.place);
  if (type == 4 || type == 6) {
    if (width == 32) type = (type == 4) ? 3 : 5;
    else if (width != 64) return Fail(QasmError::kNumberFormat, e.place);
  } else if (type == 1 || type == 2) {
    // The widths a declaration of the type takes.
    if (width < 1 || width > 64) return Fail(QasmError::kOutOfRange, e.place);
  } else if (type == 8) {
    if (width < 1 || width > 64) return Fail(QasmError::kNumberFormat, e.place);
  } else if (width < 0) {
    return Fail(QasmError::kNumberFormat, e.place);
  }
  ReadToken(t);
  if (t.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, t);
  if (type == 5 || type == 6) {
    ReadToken(t);
    if (t.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, t);
  }
  return true;
}

// ---- pass 1 ----

bool OpenQASM::PrescanGateSignature(Token& token) {
  ReadToken(token);
  // A definition named after a built-in gate (as writers emit for gates
  // outside stdgates.inc) is the program's own, whose body serves its calls,
  // unless the language or the included stdgates.inc has the gate already.
  if (IsDefinableGateWord(token.id)) {
    const std::string fault =
        GateWordDefinitionFault(token.id, token.text, QasmDialect::kOpenQasm3, stdgates_included);
    if (!fault.empty()) return FailLimit(QasmError::kDuplicateDefinition, fault, token);
  } else if (!IsName(token)) {
    return Fail(QasmError::kIdentifierExpected, token);
  }
  if (!LookupSymbol(token, false, false)) return false;
  if (!CountDefinitionEntry(token)) return false;
  GateDefinition g;
  g.name = token.text;
  // A built-in gate's word (`x`, `rx`, `t`, ...) is no more a name for a
  // parameter or qubit here than for a register: the declarations' report.
  ReadToken(token);
  // A name of the parameter list or of the qubit list, the token after it
  // current.
  auto name = [this, &g](bool qubit) {
    return [this, &g, qubit](Token& t, std::size_t) {
      if (t.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, t);
      if (InGateWordRange(t.id)) return Fail(QasmError::kIdentifierOrLeftBracketExpected, t);
      if (qubit ? !IsName(t) : t.id != tok::kIdentifier) return Fail(QasmError::kParameterExpected, t);
      // A repeated name would bind only one of its values.
      if (!(qubit ? g.AddQubitName(t.text) : g.AddParameterName(t.text)))
        return Fail(QasmError::kDuplicateDefinition, t);
      if (!CountDefinitionEntry(t)) return false;
      ReadToken(t);
      return true;
    };
  };
  if (token.id == tok::kLeftParen) {
    ReadToken(token);
    if (!ReadList(token, tok::kRightParen, {}, name(false), QasmError::kRightParenExpected, QasmError::kNone))
      return false;
    ReadToken(token);
  } else if (InGateWordRange(token.id)) {
    return Fail(QasmError::kIdentifierOrLeftBracketExpected, token);
  } else if (!IsName(token)) {
    return Fail(QasmError::kLeftParenExpected, token);
  }
  // The qubit names may stand without commas between them (`gate g a b`).
  if (!ReadList(token, tok::kLeftBrace, {}, name(true), QasmError::kParameterExpected,
                QasmError::kUnexpectedEndOfFile, Separators::kCommasOrBlanks))
    return false;
  if (!SkipBlock(token)) return false;
  AddGateDefinition(std::move(g));
  return true;
}

// Pass 1 reads a statement that holds a body without braces only to find
// where it ends; what is wrong in it is pass 2's to report, where the
// statement is read as it runs (a body taken by the reader that runs it,
// which reports what it meets first in reading order), as pass 2 reports a
// statement at the top level. The rest of the statement is passed over as
// pass 1 passes over that statement: to its ";". Where pass 1 then fails
// after all, the first fault it held is its report, as if it had stopped
// there: what it read past a statement it could not read is no program's.
bool OpenQASM::DeferBodyFault(const SourcePlace& statement, Token& token) {
  if (limit_code_ != QasmError::kNone || unclosed_token.code != QasmError::kNone || !include_stack.empty() ||
      error_code == QasmError::kUnexpectedEndOfFile || token.id == tok::kEndOfInput)
    return false;
  const RecordedFault fault = SaveFault();
  ClearFault();
  if (!SkipToSemicolon(token)) {
    RestoreFault(fault);
    return false;
  }
  if (!deferred_body_fault_.held) deferred_body_fault_ = {true, statement, fault};
  return true;
}

bool OpenQASM::PrescanProgram() {
  RewindInput();
  Token t;
  for (;;) {
    // Pass 1 looks names up in lists that grow with the program.
    CheckInterrupt();
    ClearFault();
    if (!CheckSteps()) return false;
    ReadToken(t);
    // What stands between statements may cross the end of an included
    // file; a statement ends in the file it starts in (its first word has
    // ended there), an include's own too, whose file is read after it.
    const WithinFile within(*this);
    switch (t.id) {
      case tok::kSemicolon:
        break;
      case tok::kHash:
        if (!SkipPragma(t)) return false;
        break;
      case tok::kAt:
        // The annotated statement starts the next round.
        if (!SkipAnnotations(t)) return false;
        PushBackText(t.Written());
        break;
      case tok::kPragma:
        SkipToLineEnd();
        break;
      case tok::kDelay:
      case tok::kDuration:
      case tok::kStretch:
      case tok::kExtern:
        if (!ExecuteTimingStatement(nullptr, t)) return false;
        break;
      case tok::kLeftBrace:
        if (!SkipBlock(t)) return false;
        break;
      case tok::kOpenQasm: {
        ReadToken(t, true);
        if (t.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, t);
        const std::string version = ReadNumericLiteral(t);
        if (version.empty() || version[0] != '3') return Fail(QasmError::kNotOpenQasm3, t);
        ReadToken(t);
        if (t.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, t);
        break;
      }
      case tok::kInclude:
        if (!ProcessInclude()) return false;
        break;
      case tok::kQreg:
        if (!DeclareQuantumRegisterPass1(t, true)) return false;
        break;
      case tok::kQubit:
        if (!DeclareQuantumRegisterPass1(t, false)) return false;
        break;
      case tok::kCreg:
        if (!DeclareCreg(nullptr)) return false;
        break;
      case tok::kBit:
        if (!PrescanBitDeclaration()) return false;
        break;
      case tok::kArray:
        if (!PrescanArrayDeclaration(t)) return false;
        break;
      case tok::kInput:
      case tok::kOutput:
        ReadToken(t);
        if (t.id == tok::kBit) {
          if (!PrescanBitDeclaration()) return false;
        } else if (t.id == tok::kArray) {
          if (!PrescanArrayDeclaration(t)) return false;
        } else if (!SkipToSemicolon(t)) {
          return false;
        }
        break;
      case tok::kConst:
        // A constant whose value needs the circuit is skipped here and
        // evaluated in pass 2; any other fault fails now as it would there.
        if (!ExecuteConst(nullptr, false)) return false;
        break;
      case tok::kGate:
        if (!PrescanGateSignature(t)) return false;
        break;
      case tok::kDefcalgrammar:
      case tok::kCal:
      case tok::kDefcal:
        return Fail(QasmError::kOpenPulseUnsupported, t);
      case tok::kEndOfInput:
        return true;
      case tok::kDef: {
        // A gate body above the definition may name it (RecordGateDefinition).
        Token name;
        ReadToken(name);
        if (IsName(name)) subroutine_names_ahead_.insert(name.text);
        PushBackText(name.Written());
        if (!SkipDefinition(t)) return false;
        break;
      }
      case tok::kIf:
      case tok::kFor:
      case tok::kWhile:
      case tok::kSwitch:
      case tok::kBox: {
        const SourcePlace statement = t.place;
        if (!SkipBranchStatement(t) && !DeferBodyFault(statement, t)) return false;
        break;
      }
      default:
        if (!SkipToSemicolon(t)) return false;
        break;
    }
  }
}
