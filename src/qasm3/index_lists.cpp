// Index parts of operands (single indices, ranges, brace lists, array
// slices), designators, and the resolvers that map register and bit-variable
// elements to the circuit's global qubit and classical-bit indices.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "qasm3/look_ahead.h"
#include "qasm3/openqasm.h"

// An index part "[...]" of a register, bit variable or scalar. With size >= 0
// every selected index must lie inside the object (a negative one counts from
// its end); out of range is `range_error` (kInvalidArrayIndex, or
// kInvalidRegisterName for qubits), never clamped. With size < 0 the
// values are taken as written. A part that selects nothing and a step of 0
// are kOutOfRange, whichever statement reads the part.
IndexListResult OpenQASM::ParseIndexList(QuantumCircuit* circuit, Token& token, int64_t size) {
  return ParseIndexList(circuit, token, size, QasmError::kInvalidArrayIndex);
}

namespace {

// The values start, start + step, ... of a range that go no further than
// stop, worked out without overflow whatever the step (the largest too).
__int128 RangeCount(int64_t start, int64_t stop, int64_t step) {
  const __int128 span = static_cast<__int128>(stop) - start;
  return (span < 0) != (step < 0) && span != 0 ? 0 : span / step + 1;
}

// Moves v by step to the range's next value: false when it has none.
bool StepWithin(int64_t& v, int64_t step, int64_t stop) {
  const __int128 next = static_cast<__int128>(v) + step;
  if (step > 0 ? next > stop : next < stop) return false;
  v = static_cast<int64_t>(next);
  return true;
}

}  // namespace

IndexListResult OpenQASM::ParseIndexList(QuantumCircuit* circuit, Token& token, int64_t size, ErrorCode range_error) {
  IndexListResult r = ParseIndexPart(circuit, token, size, range_error);
  while (r.ok) {
    // Read ahead only where a further part may follow: a "[" itself, or a
    // comment or a line end before one (the rest of the statement as a rule
    // follows right away).
    const int next = PeekPastBlanks();
    if (next != '[' && next != '/' && next != '\n' && next != '\r') break;
    {
      LookAhead ahead(*this);
      Token next;
      ReadToken(next);
      if (next.id != tok::kLeftBracket) break;
    }
    ReadToken(token);
    const IndexListResult further =
        ParseIndexPart(circuit, token, static_cast<int64_t>(r.indices.size()), range_error);
    if (!further.ok) return further;
    std::vector<int64_t> selected;
    selected.reserve(further.indices.size());
    for (int64_t k : further.indices) selected.push_back(r.indices[static_cast<std::size_t>(k)]);
    r.indices = std::move(selected);
    r.single = further.single;
  }
  return r;
}

IndexListResult OpenQASM::ParseIndexPart(QuantumCircuit* circuit, Token& token, int64_t size, ErrorCode range_error) {
  IndexListResult r;
  if (token.id != tok::kLeftBracket) {
    Fail(QasmError::kLeftBracketExpected, token);
    return r;
  }
  ReadToken(token);
  const bool bounded = size >= 0;
  // Where an index is outside the object, under the index (a range's end
  // left out stands where the reader does).
  auto place = [&](int64_t& v, const SourcePlace& at) { return !bounded || PlaceIndex(v, size, at, range_error); };
  if (token.id == tok::kLeftBrace) {
    ReadToken(token);
    auto index = [&](Token& t, std::size_t) {
      if (t.id == tok::kEndOfInput || t.id == tok::kSemicolon) return Fail(QasmError::kRightBraceExpected, t);
      // A value that cannot be read fails the list where it stands: left
      // out, the list would select other elements than those written.
      int64_t v = 0;
      SourcePlace at;
      if (!EvaluateIndex(circuit, t, v, &at)) return false;
      if (!place(v, at)) return false;
      // A long brace list is held as a range's list is.
      if (!CountValues(1, sizeof(int64_t))) return false;
      r.indices.push_back(v);
      ReadToken(t);
      return true;
    };
    if (!ReadList(token, tok::kRightBrace, {}, index, QasmError::kRightBraceExpected, QasmError::kNone)) {
      r.indices.clear();
      return r;
    }
    ReadToken(token);
  } else {
    // One index or range, which a comma may end as it ends every list.
    auto range = [&](Token& token, std::size_t) {
      // start:stop or start:step:stop. A range may leave out its start, and
      // its stop where no step is written (b[2:], b[:1], b[:], b[::2], whose 2
      // is the stop): they are then the first and the last element the step
      // walks from and to, as in a slice of an array.
      int64_t start = 0, step = 1, stop = 0;
      SourcePlace start_at, stop_at;
      const bool has_start = token.id != tok::kColon;
      bool has_stop = true;
      if (has_start) {
        if (!EvaluateIndex(circuit, token, start, &start_at)) return false;
        ReadToken(token);
      }
      stop = start;
      stop_at = start_at;
      bool is_range = false;
      if (token.id == tok::kColon) {
        is_range = true;
        ReadToken(token);
        const bool has_middle =
            token.id != tok::kColon && token.id != tok::kRightBracket && token.id != tok::kComma;
        int64_t b = 0;
        SourcePlace b_at;
        if (has_middle) {
          if (!EvaluateIndex(circuit, token, b, &b_at)) return false;
          ReadToken(token);
        }
        if (token.id == tok::kColon) {
          ReadToken(token);
          if (!EvaluateIndex(circuit, token, stop, &stop_at)) return false;
          ReadToken(token);
          if (has_middle) step = b;
        } else {
          stop = b;
          stop_at = b_at;
          has_stop = has_middle;
        }
      }
      // A step of 0 walks nowhere: it is refused as a range of nothing is.
      if (step == 0) {
        Fail(QasmError::kOutOfRange, token);
        return false;
      }
      if (!has_start || !has_stop) {
        // An end left out is known only against the object's size.
        if (!bounded) {
          Fail(range_error, token);
          return false;
        }
        if (!has_start) start = step > 0 ? 0 : size - 1;
        if (!has_stop) stop = step > 0 ? size - 1 : 0;
      }
      if (!has_start) start_at = token.place;
      if (!has_stop) stop_at = token.place;
      if (!place(start, start_at) || !place(stop, stop_at)) return false;
      const __int128 count = !is_range ? 1 : RangeCount(start, stop, step);
      if (!CountValues(static_cast<uint64_t>(std::min<__int128>(count, InterpreterLimits::kMaxArrayElements + 1)),
                       sizeof(int64_t)))
        return false;
      if (!is_range) {
        r.indices.push_back(start);
        r.single = true;
      } else if (count > 0) {
        for (int64_t v = start;;) {
          r.indices.push_back(v);
          if (r.indices.size() > InterpreterLimits::kMaxArrayElements || !StepWithin(v, step, stop)) break;
        }
      }
      return true;
    };
    if (!ReadList(token, tok::kRightBracket, {1, 1}, range, QasmError::kRightBracketExpected, QasmError::kNone)) {
      r.indices.clear();
      return r;
    }
  }
  if (token.id != tok::kRightBracket) {
    Fail(QasmError::kRightBracketExpected, token);
    r.indices.clear();
    return r;
  }
  // A selection of nothing is no operand: every road that reads the part
  // (a value, a store, an alias, a gate's qubits) would do nothing with it
  // silently, or read the whole object in its place.
  if (r.indices.empty()) {
    Fail(QasmError::kOutOfRange, token);
    return r;
  }
  r.ok = true;
  return r;
}

namespace {

[[noreturn]] void ThrowWithCode(OpenQASM& q, ErrorCode code, const char* text) {
  q.error_code = code;
  throw std::runtime_error(text);
}

struct SliceParse {
  bool ok = false;
  SliceComponent c;
};

void EnumerateSliceElements(const std::vector<SliceComponent>& comps, const std::vector<uint64_t>& strides,
                            std::size_t d, uint64_t offset, std::vector<uint64_t>& out) {
  for (; d < comps.size(); ++d) {
    const SliceComponent& c = comps[d];
    if (!c.is_range) {
      offset += static_cast<uint64_t>(c.index) * strides[d];
      continue;
    }
    // The shape check has made the range select something.
    for (int64_t b = c.start;;) {
      EnumerateSliceElements(comps, strides, d + 1, offset + static_cast<uint64_t>(b) * strides[d], out);
      if (!StepWithin(b, c.step, c.stop)) break;
    }
    return;
  }
  out.push_back(offset);
}

}  // namespace

// One comma-separated component of an array index part: start:stop:step.
static SliceParse ParseSliceComponent(OpenQASM& q, QuantumCircuit* circuit) {
  SliceParse r;
  Token& t = q.current_token;
  auto value = [&](int64_t& out, SourcePlace* at = nullptr) { return q.EvaluateIndex(circuit, t, out, at); };
  auto parse_step = [&]() {
    q.ReadToken(t);
    r.c.has_step = value(r.c.step);
    q.ReadToken(t);
  };
  // After the first ":": an optional stop, then an optional ":" and step.
  auto rest_of_range = [&]() {
    r.c.is_range = true;
    q.ReadToken(t);
    if (t.id == tok::kRightBracket || t.id == tok::kComma) {
      r.ok = true;
      return r;
    }
    if (t.id == tok::kColon) {
      parse_step();
      r.ok = r.c.has_step;
      return r;
    }
    if (!value(r.c.stop, &r.c.stop_at)) return r;
    r.c.has_stop = true;
    q.ReadToken(t);
    if (t.id == tok::kColon) {
      parse_step();
      if (!r.c.has_step) return r;
    }
    r.ok = true;
    return r;
  };
  // An array is sliced, never indexed by a set of indices as registers and
  // bits are: the set is refused where it opens.
  if (t.id == tok::kLeftBrace) {
    q.Fail(QasmError::kNumberFormat, t);
    return r;
  }
  if (t.id == tok::kColon) return rest_of_range();
  int64_t first = 0;
  SourcePlace first_at;
  if (!value(first, &first_at)) return r;
  q.ReadToken(t);
  if (t.id != tok::kColon) {
    r.c.index = first;
    r.c.index_at = first_at;
    r.ok = true;
    return r;
  }
  r.c.has_start = true;
  r.c.start = first;
  r.c.start_at = first_at;
  return rest_of_range();
}

std::vector<uint64_t> OpenQASM::ParseSliceIndices(QuantumCircuit* circuit, const std::vector<int64_t>& dims) {
  if (current_token.id != tok::kLeftBracket)
    ThrowWithCode(*this, QasmError::kLeftBracketExpected, "Error left square bracket expected.\n");
  ReadToken(current_token);
  std::vector<SliceComponent> comps;
  ReadCommaList(
      current_token, tok::kRightBracket, {1}, [this](Token& t) { ReadToken(t); },
      [&](Token&, std::size_t) {
        // A component that cannot be read keeps the report of what failed
        // in it, at its place.
        SliceParse p = ParseSliceComponent(*this, circuit);
        if (!p.ok) throw std::runtime_error("Error in index format.\n");
        comps.push_back(p.c);
        return true;
      },
      [this](Token& t, ListFault) -> bool {
        Fail(QasmError::kRightBracketExpected, t);
        throw std::runtime_error("Error right square bracket expected.\n");
      });
  if (comps.size() > dims.size()) ThrowWithCode(*this, QasmError::kTooManySliceIndices, "Too many slice indices");
  while (comps.size() < dims.size()) {
    SliceComponent full;
    full.is_range = true;
    comps.push_back(full);
  }
  std::vector<uint64_t> shape;
  for (std::size_t d = 0; d < comps.size(); ++d) {
    SliceComponent& c = comps[d];
    const int64_t e = dims[d];
    if (!c.is_range) {
      if (!PlaceIndex(c.index, e, c.index_at, QasmError::kInvalidArrayIndex))
        throw std::runtime_error("Error in array index.\n");
      continue;
    }
    const int64_t step = c.has_step ? c.step : 1;
    // A step of 0 walks nowhere, as in an index list of a register.
    if (step == 0) ThrowWithCode(*this, QasmError::kOutOfRange, "A slice's step is 0.");
    c.step = step;
    if (e == 0) {  // nothing to select in an empty dimension
      c.start = 0;
      c.stop = -1;
      c.step = 1;
      shape.push_back(0);
      continue;
    }
    // The ends left out are the object's first and last elements.
    if ((c.has_start && !PlaceIndex(c.start, e, c.start_at, QasmError::kInvalidArrayIndex)) ||
        (c.has_stop && !PlaceIndex(c.stop, e, c.stop_at, QasmError::kInvalidArrayIndex)))
      throw std::runtime_error("Error in array index.\n");
    if (!c.has_start) c.start = step > 0 ? 0 : e - 1;
    if (!c.has_stop) c.stop = step > 0 ? e - 1 : 0;
    const uint64_t n = static_cast<uint64_t>(RangeCount(c.start, c.stop, step));
    // A slice of nothing is refused as an index list of nothing is: a loop,
    // a store or an argument would do nothing with it without a word.
    if (n == 0) ThrowWithCode(*this, QasmError::kOutOfRange, "A slice selects nothing.");
    shape.push_back(n);
  }
  uint64_t total = 1;
  for (uint64_t n : shape) total *= n;  // at most the array's own element count
  if (!CountValues(total, sizeof(uint64_t))) throw std::runtime_error("The program exceeds a bound.");
  std::vector<uint64_t> strides(dims.size(), 1);
  for (std::size_t d = dims.size(); d-- > 1;) strides[d - 1] = strides[d] * static_cast<uint64_t>(dims[d]);
  std::vector<uint64_t> out;
  EnumerateSliceElements(comps, strides, 0, 0, out);
  last_array_shape = shape;
  return out;
}

DesignatorResult OpenQASM::ParseDesignator(QuantumCircuit* circuit, Token& token) {
  DesignatorResult r;
  if (token.id != tok::kLeftBracket) {
    Fail(QasmError::kLeftBracketExpected, token);
    return r;
  }
  ReadToken(token);
  IntegerResult e = EvaluateSize(circuit, token);
  if (!e.ok) return r;
  r.place = e.place;
  if (e.real || e.value < 0) return r;
  r.value = e.value >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(e.value);
  ReadToken(token);
  if (token.id != tok::kRightBracket) {
    Fail(QasmError::kRightBracketExpected, token);
    r.value = 0;
    return r;
  }
  r.ok = true;
  return r;
}

// Element `position` of register entry `entry` of scope `scope`, followed
// through aliases to a declared register.
AliasElementRef OpenQASM::ResolveRegisterAliasElement(int64_t entry, uint64_t position, int64_t scope) const {
  for (int depth = 0; depth < 1000; ++depth) {
    if (scope < 0 || static_cast<std::size_t>(scope) >= scopes.size()) break;
    const Scope& s = scopes[static_cast<std::size_t>(scope)];
    if (entry < 0 || static_cast<std::size_t>(entry) >= s.registers.size()) break;
    const RegisterEntry& reg = s.registers[static_cast<std::size_t>(entry)];
    if (reg.kind == 0) return {entry, static_cast<int64_t>(position), scope};
    if (!StepThroughAlias(reg.parts, position, entry, scope)) break;
  }
  throw std::runtime_error("out of index");
}

AliasElementRef OpenQASM::ResolveAliasElement(int64_t variable_index, uint64_t position, int64_t scope) const {
  for (int depth = 0; depth < 1000; ++depth) {
    if (scope < 0 || static_cast<std::size_t>(scope) >= scopes.size()) break;
    const Scope& s = scopes[static_cast<std::size_t>(scope)];
    if (variable_index < 0 || static_cast<std::size_t>(variable_index) >= s.variables.size()) break;
    const ClassicalVariable& v = *s.variables[static_cast<std::size_t>(variable_index)];
    if (!v.is_alias) return {variable_index, static_cast<int64_t>(position), scope};
    if (!StepThroughAlias(v.parts, position, variable_index, scope)) break;
  }
  throw std::runtime_error("out of index");
}

QubitRef OpenQASM::ResolveQubit(QuantumCircuit* circuit, const RegisterRef& ref, uint64_t index) {
  QubitRef r;
  if (ref.scope < 0) {
    error_code = QasmError::kQuantumRegisterExpected;
    return r;
  }
  const RegisterEntry& reg = RegisterOf(ref);
  if (index >= static_cast<uint64_t>(reg.size)) {
    error_code = QasmError::kInvalidRegisterName;
    return r;
  }
  const RegisterEntry* target = &reg;
  uint64_t element = index;
  if (reg.kind != 0) {
    try {
      AliasElementRef a = ResolveRegisterAliasElement(ref.position, index, ref.scope);
      const RegisterEntry& t = scopes[static_cast<std::size_t>(a.scope)].registers[static_cast<std::size_t>(a.index)];
      if (a.position < 0 || a.position >= t.size) {
        error_code = QasmError::kInvalidRegisterName;
        return r;
      }
      target = &t;
      element = static_cast<uint64_t>(a.position);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      error_code = QasmError::kInvalidRegisterName;
      return r;
    }
  }
  if (circuit == nullptr) {
    error_code = QasmError::kQuantumRegisterExpected;
    return r;
  }
  // The circuit was laid out from the global scope's registers, each of
  // which keeps its record (none is found by its name again per qubit).
  r.qubit = target->quantum_register ? target->quantum_register->start + static_cast<int64_t>(element)
                                     : circuit->GetQubitIndex(target->name, static_cast<int64_t>(element));
  if (r.qubit < 0) {
    error_code = QasmError::kInvalidRegisterName;
    return r;
  }
  r.ok = true;
  return r;
}

// The circuit's classical bit of element `index` of a bit variable, through
// aliases. Registers of inner-scope variables carry "___" and the scope index.
ClassicalBitRef OpenQASM::ResolveVariableBit(QuantumCircuit* circuit, const ClassicalVariable* variable,
                                             uint64_t index) {
  ClassicalBitRef r;
  auto [scope, position] = LocateVariable(variable);
  if (scope < 0) {
    error_code = QasmError::kClassicalRegisterExpected;
    return r;
  }
  const ClassicalVariable* target = variable;
  uint64_t element = index;
  if (variable->is_alias) {
    try {
      AliasElementRef a = ResolveAliasElement(position, index, scope);
      scope = a.scope;
      target = scopes[static_cast<std::size_t>(a.scope)].variables[static_cast<std::size_t>(a.index)].get();
      element = static_cast<uint64_t>(a.position);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      error_code = QasmError::kInvalidRegisterName;
      return r;
    }
  }
  if (element >= static_cast<uint64_t>(target->count)) {
    error_code = QasmError::kInvalidRegisterName;
    return r;
  }
  if (circuit == nullptr) {
    error_code = QasmError::kQuantumRegisterExpected;
    return r;
  }
  // The register made for the variable itself comes first, so a shadowed
  // global of the same name never receives an inner variable's bits.
  int64_t clbit = -1;
  const ClassicalRegister* own = target->classical_register.get();
  if (own != nullptr && element < static_cast<uint64_t>(own->size) && CircuitHoldsRegister(*circuit, own))
    clbit = own->start + static_cast<int64_t>(element);
  auto clbit_of = [&](const std::string& name) -> int64_t {
    std::shared_ptr<ClassicalRegister> reg = FindCircuitRegister(*circuit, name);
    return reg ? reg->start + static_cast<int64_t>(element) : -1;
  };
  if (clbit < 0 && scope != 0) clbit = clbit_of(target->name + "___" + std::to_string(scope));
  if (clbit < 0) clbit = clbit_of(target->name);
  if (clbit < 0) {
    error_code = QasmError::kBitRegisterInternal;
    return r;
  }
  r.ok = true;
  r.clbit = clbit;
  return r;
}

bool OpenQASM::ResolveQuantumRegister(QuantumCircuit* circuit, Token& token, std::vector<int64_t>& qubits,
                                      bool number_only, SourcePlace* end) {
  if (token.id == tok::kDollar) {
    int64_t qubit = 0;
    if (!ReadPhysicalQubit(circuit, token, qubit, number_only)) return false;
    qubits.push_back(qubit);
    if (end != nullptr) *end = token.EndPlace();
    ReadToken(token);
    return true;
  }
  const RegisterRef found = IsName(token) ? FindRegister(token.text) : RegisterRef{};
  if (found.scope < 0) return Fail(QasmError::kQuantumRegisterExpected, token);
  const int64_t size = RegisterOf(found).size;
  const SourcePlace name_place = token.place;
  SourcePlace last = token.EndPlace();
  std::vector<int64_t> indices;
  ReadToken(token);
  if (token.id == tok::kLeftBracket) {
    IndexListResult list = ParseIndexList(circuit, token, size, QasmError::kInvalidRegisterName);
    if (!list.ok) return false;
    indices = std::move(list.indices);
    last = token.EndPlace();
    ReadToken(token);
  } else {
    for (int64_t i = 0; i < size; ++i) indices.push_back(i);
  }
  for (int64_t i : indices) {
    const QubitRef q = ResolveQubit(circuit, found, static_cast<uint64_t>(i));
    if (!q.ok) return Fail(error_code, name_place);
    qubits.push_back(q.qubit);
  }
  if (end != nullptr) *end = last;
  return true;
}
