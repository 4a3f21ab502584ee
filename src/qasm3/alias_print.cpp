// "let" aliases of registers and bit variables, and the print statement.
#include <cmath>
#include <complex>
#include <iomanip>
#include <sstream>
#include <tuple>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "qasm3/eval/value_encodings.h"
#include "qasm3/eval/variable_operand.h"
#include "qasm3/look_ahead.h"
#include "qasm3/openqasm.h"

namespace {

// What printing costs in steps: the text's way to Python's print takes
// some 60 steps' time, formatting an array element some 8; an element's text
// (up to about 50 characters) is held in the statement's stream and copied
// again on its way.
constexpr uint64_t kPrintSteps = 64;
constexpr uint64_t kPrintElementSteps = 8;
constexpr uint64_t kPrintElementBytes = 128;

// Looks at the token after a print item: true when it ends the item ("," or
// ")"). Either way the token is given back, so the item reads it again.
bool PrintsAsItem(OpenQASM& q) {
  Token next;
  q.ReadToken(next);
  const bool alone = next.id == tok::kComma || next.id == tok::kRightParen;
  q.PushBackText(next.Written());
  return alone;
}

// Elements of one variable in its type's print format: bits highest index
// first with no separator ("X" for a stored value other than 0 and 1), other
// types in list order separated by " ,"; braces around more than one element.
void WriteVariableElements(OpenQASM& q, QuantumCircuit* circuit, std::ostream& out, ClassicalVariable& v,
                           const std::vector<uint64_t>& elements) {
  const bool braces = elements.size() > 1;
  if (braces) out << '{';
  if (v.type == dtype::kBit) {
    q.RefreshMeasuredBits(circuit, v, elements);
    for (auto e = elements.rbegin(); e != elements.rend(); ++e) {
      const uint8_t bit = q.ReadBit(&v, *e);
      out << (bit == 0 ? '0' : bit == 1 ? '1' : 'X');
    }
  } else {
    for (std::size_t j = 0; j < elements.size(); ++j) {
      if (j) out << " ,";
      const uint64_t e = elements[j];
      switch (v.type) {
        case dtype::kInt: out << v.storage.GetInt(e); break;
        case dtype::kUint: out << v.storage.GetUint(e); break;
        case dtype::kBool: out << (v.storage.GetBool(e) ? "True" : "False"); break;
        case dtype::kFloat32:
          out << std::scientific << std::setprecision(17) << static_cast<double>(v.storage.GetFloat(e));
          break;
        case dtype::kFloat64: out << std::scientific << std::setprecision(17) << v.storage.GetDouble(e); break;
        case dtype::kComplex32:
        case dtype::kComplex64: {
          const std::complex<double> c = v.type == dtype::kComplex32
                                             ? std::complex<double>(v.storage.GetComplexFloat(e))
                                             : v.storage.GetComplexDouble(e);
          out << std::scientific << std::setprecision(17) << '(' << c.real() << ',' << c.imag() << ')';
          break;
        }
        case dtype::kAngle:
          // Radians in [0, 2*pi), at 17 digits in whatever notation the statement uses by now.
          out << std::setprecision(17) << AngleToRadians(v.storage.GetAngle(e));
          break;
        default: throw RunTimeError("Data type is not supported");
      }
    }
  }
  if (braces) out << '}';
}

}  // namespace

bool OpenQASM::FlattenAliasParts(std::vector<AliasPart>& parts, bool quantum) {
  // The parts of the alias a part names; null for a declared register or variable.
  auto parts_named = [&](const AliasPart& part) -> const std::vector<AliasPart>* {
    const Scope& s = scopes[static_cast<std::size_t>(part.scope)];
    if (quantum) {
      const RegisterEntry& entry = s.registers[static_cast<std::size_t>(part.index)];
      return entry.kind == 0 ? nullptr : &entry.parts;
    }
    const ClassicalVariable& variable = *s.variables[static_cast<std::size_t>(part.index)];
    return variable.is_alias ? &variable.parts : nullptr;
  };
  bool through_alias = false;
  for (const AliasPart& part : parts) through_alias = through_alias || parts_named(part) != nullptr;
  if (through_alias) {
    uint64_t elements = 0;
    for (const AliasPart& part : parts) elements += part.elements.size();
    if (!CountValues(elements, sizeof(uint64_t))) return false;
    std::vector<AliasPart> flat;
    auto append = [&flat](const AliasPart& target, uint64_t element) {
      if (flat.empty() || flat.back().scope != target.scope || flat.back().index != target.index) {
        AliasPart part;
        part.name = target.name;
        part.index = target.index;
        part.scope = target.scope;
        flat.push_back(std::move(part));
      }
      flat.back().elements.push_back(element);
    };
    for (const AliasPart& part : parts) {
      const std::vector<AliasPart>* through = parts_named(part);
      for (uint64_t e : part.elements) {
        uint64_t within = 0;
        const AliasPart* target = through != nullptr ? FindAliasPart(*through, e, within) : nullptr;
        if (through != nullptr && target == nullptr) return FailHere(QasmError::kOutOfRange);
        if (target != nullptr) {
          append(*target, target->elements[within]);
        } else {
          append(part, e);
        }
      }
    }
    parts = std::move(flat);
  }
  NumberAliasParts(parts);
  return true;
}

bool OpenQASM::ExecuteLet(QuantumCircuit* circuit, Token& token, uint64_t scope_index) {
  ReadToken(token);
  if (!IsName(token)) return Fail(QasmError::kIdentifierExpected, token);
  const std::string alias = token.text;
  if (!LookupSymbol(token, scope_index != 0, false)) return false;
  if (scope_index >= scopes.size()) scope_index = scopes.size() - 1;
  if (PlaceInScope(alias, scope_index, [](const ScopeNames::Place& p) { return !p.is_register; }))
    return Fail(QasmError::kDuplicateDefinition, token);
  ReadToken(token);
  if (token.id != tok::kEquals) return Fail(QasmError::kAssignmentExpected, token);
  ReadToken(token);
  // Which kind of alias the first source decides.
  auto find_register = [&](const std::string& name, int64_t& k, int64_t& p, int64_t& n) {
    const RegisterRef ref = FindRegister(name);
    if (ref.scope < 0) return false;
    k = ref.scope;
    p = ref.position;
    n = RegisterOf(ref).size;
    return true;
  };
  auto find_bits = [&](const std::string& name, int64_t& k, int64_t& p, int64_t& n) {
    const ClassicalVariable* bits = FindBitVariable(name);
    if (bits == nullptr) return false;
    std::tie(k, p) = LocateVariable(bits);
    n = bits->count;
    return k >= 0;
  };
  int64_t k = 0, p = 0, n = 0;
  // A physical qubit is a source as a gate call's operand is.
  const bool physical = token.id == tok::kDollar;
  if (!physical && !IsName(token)) return Fail(QasmError::kIdentifierExpected, token);
  const bool quantum = physical || find_register(token.text, k, p, n);
  if (!quantum && !find_bits(token.text, k, p, n)) return Fail(QasmError::kIdentifierExpected, token);
  std::vector<AliasPart> parts;
  int64_t total = 0;
  // An alias of one indexed bit, or of a single bit, is a single bit itself.
  bool one_bit = false;
  for (;;) {
    AliasPart part;
    if (token.id == tok::kDollar) {
      if (!ReadPhysicalQubitPart(circuit, token, part, true)) return false;
      ReadToken(token);
    } else {
      part.name = token.text;
      part.index = p;
      part.scope = k;
      ReadToken(token);
      if (!quantum && parts.empty()) {
        const ClassicalVariable* whole = FindBitVariable(part.name);
        one_bit = token.id == tok::kLeftBracket ? IndexPartIsSingle() : whole != nullptr && whole->one_bit;
      }
      if (token.id == tok::kLeftBracket) {
        IndexListResult list = ParseIndexList(
            circuit, token, n, quantum ? QasmError::kInvalidRegisterName : QasmError::kInvalidArrayIndex);
        if (!list.ok) return false;
        for (int64_t i : list.indices) part.elements.push_back(static_cast<uint64_t>(i));
        ReadToken(token);
      } else if (!ListAllElements(static_cast<uint64_t>(n), part.elements)) {
        return false;
      }
    }
    total += static_cast<int64_t>(part.elements.size());
    parts.push_back(std::move(part));
    if (token.id == tok::kSemicolon) break;
    if (token.id != tok::kIncrement) return Fail(QasmError::kConcatenationOrSemicolonExpected, token);
    ReadToken(token);
    if (quantum && token.id == tok::kDollar) continue;
    if (!IsName(token))
      return Fail(quantum ? QasmError::kQuantumRegisterExpected : QasmError::kBitRegisterExpected, token);
    if (!(quantum ? find_register(token.text, k, p, n) : find_bits(token.text, k, p, n)))
      return Fail(quantum ? QasmError::kQuantumRegisterExpected : QasmError::kBitRegisterExpected, token);
  }
  if (!FlattenAliasParts(parts, quantum)) return false;
  if (quantum) {
    RegisterEntry entry;
    entry.name = alias;
    entry.size = total;
    entry.kind = 1;
    entry.parts = std::move(parts);
    if (!HoldAlias(entry)) return false;
    AddRegister(scope_index, std::move(entry));
  } else {
    // A name for a constant's bits is no way to change them.
    bool constant = false;
    for (const AliasPart& part : parts) {
      const ClassicalVariable* target = AliasTarget(part);
      constant = constant || (target != nullptr && target->is_const);
    }
    // The alias holds the lists of the elements it names besides its own.
    auto variable = NewVariable(dtype::kBit, alias, constant, std::vector<int64_t>{total}, 0, AliasPartBytes(parts));
    if (!variable) return false;
    variable->is_alias = true;
    variable->one_bit = one_bit && total == 1;
    variable->parts = std::move(parts);
    AddVariable(scope_index, std::move(variable));
  }
  return true;
}

// Whether the bit variable named by the current token is followed by an
// index part, which selects bits of it; read ahead and given back.
static bool SelectsBits(OpenQASM& q, const ClassicalVariable& v) {
  if (v.type != dtype::kBit || v.IsArray()) return false;
  LookAhead ahead(q);
  Token next;
  q.ReadToken(next);
  return next.id == tok::kLeftBracket;
}

bool OpenQASM::ExecutePrint(QuantumCircuit* circuit, Token& token) {
  // What a print reads (its values, and what its expressions read to make
  // them) decides nothing the circuit keeps: no read of it is noted.
  struct NotNoting {
    bool& noting;
    const bool was;
    explicit NotNoting(bool& n) : noting(n), was(n) { noting = false; }
    ~NotNoting() { noting = was; }
  } not_noting(noting_reads_);
  // Before the program's first read of a measured bit no print runs the
  // circuit: in the first shot the program may yet turn out to be a circuit
  // that the backend runs whole, and each shot does as the first does.
  if (!measured_clbits.empty() && shot_settings && reads_measured_bits_) {
    try {
      RunForClassicalValues(circuit);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      if (pending_interrupt_) throw;
      return false;
    }
  }
  if (!CountValues(kPrintSteps, 0)) return false;
  ReadToken(token);
  if (token.id != tok::kLeftParen) return Fail(QasmError::kLeftParenExpected, token);
  // One stream for the whole statement: a float item switches it to
  // scientific notation with 17 digits, and numbers written after it keep
  // that format.
  std::ostringstream out;
  LocalVariables none;
  ReadToken(token);
  auto item = [&](Token& token, std::size_t) {
    if (token.id == tok::kEndOfInput) return Fail(QasmError::kUnexpectedEndOfFile, token);
    ClassicalVariable* v = IsName(token) ? LookupVariable(token.text) : nullptr;
    if (token.id == tok::kIdentifier && token.value == kStringLiteralMark) {
      // Only string literals print as text, with \n, \t and \\ read as escapes.
      const std::string& s = token.text;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          const char c = s[i + 1];
          if (c == 'n' || c == 't' || c == '\\') {
            out << (c == 'n' ? '\n' : c == 't' ? '\t' : '\\');
            ++i;
            continue;
          }
        }
        out << s[i];
      }
      ReadToken(token);
    } else if (token.id == tok::kIdentifier && v == nullptr) {
      return Fail(QasmError::kInvalidParameter, token);  // neither a string nor a variable
    } else if (v != nullptr && (v->IsArray() || v->count > 1 || SelectsBits(*this, *v))) {
      // An array or register, whole or sliced; the bits a variable of one
      // bit selects too, as `let` selects them (`b[{0, 0}]` is two bits).
      std::vector<uint64_t> elements;
      ReadToken(token);
      if (token.id == tok::kLeftBracket && !v->IsArray()) {
        // A register's bits are selected as every other road selects them.
        IndexListResult list = ParseIndexList(circuit, token, v->count);
        if (!list.ok) return false;
        elements.assign(list.indices.begin(), list.indices.end());
        ReadToken(token);
      } else if (token.id == tok::kLeftBracket) {
        try {
          current_token = token;
          elements = ParseArrayIndex(*this, circuit, *v).elements;
          token = current_token;
        } catch (const std::bad_alloc&) {
          throw;
        } catch (const std::exception&) {
          if (pending_interrupt_) throw;
          return false;
        }
      } else if (!ListAllElements(static_cast<uint64_t>(v->count), elements)) {
        return false;
      }
      if (!CountValues(elements.size() * kPrintElementSteps, kPrintElementBytes / kPrintElementSteps)) return false;
      WriteVariableElements(*this, circuit, out, *v, elements);
    } else if (v != nullptr && PrintsAsItem(*this)) {
      // A scalar on its own prints in its type's format.
      WriteVariableElements(*this, circuit, out, *v,
                            v->count > 0 ? std::vector<uint64_t>{0} : std::vector<uint64_t>{});
      ReadToken(token);
    } else {
      // Any other expression prints as a number, but for one of bits (a bit
      // variable's, or a NOT of bits such as `~c`, which as a number would be
      // negative): as bits.
      if (v != nullptr ? v->type == dtype::kBit : IsBitwiseNotOfBits(token)) {
        ArrayEvalResult<uint8_t> bits = EvaluateBitArrayExpression(circuit, token, none);
        if (!bits.ok) return false;
        const std::size_t n = v != nullptr ? std::min<std::size_t>(bits.values.size(), static_cast<std::size_t>(v->count))
                                           : bits.values.size();
        for (std::size_t i = n; i-- > 0;) out << (bits.values[i] ? '1' : '0');
      } else {
        RealResult r = EvaluateRealExpression(circuit, token, none);
        if (!r.ok) return false;
        out << r.value;
      }
      ReadToken(token);
    }
    return true;
  };
  if (!ReadList(token, tok::kRightParen, {}, item, QasmError::kRightParenExpected, QasmError::kNone)) return false;
  ReadToken(token);
  if (token.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, token);
  // Text reaches Python only from the caller's thread.
  if (!on_shot_thread) PrintLine(out.str());
  return true;
}
