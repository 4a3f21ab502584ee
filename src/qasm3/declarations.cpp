// Declarations of scalars, arrays and bit registers, initializer lists,
// dimension lists, and the measurement and reset statements.

#include "circuit/quantum_circuit.h"
#include "gates/gate_methods.h"
#include "qasm3/eval/value_encodings.h"
#include "qasm3/look_ahead.h"
#include "qasm3/openqasm.h"

namespace {

// Width picks between the two sizes of float and complex alone: 32 gives the 32-bit type, any
// other width the 64-bit one, so callers refuse other widths before they come here. A keyword
// outside the list gives kNone.
DataType ScalarType(TokenId keyword, int64_t width) {
  switch (keyword) {
    case tok::kInt: return dtype::kInt;
    case tok::kUint: return dtype::kUint;
    case tok::kFloat: return width == 32 ? dtype::kFloat32 : dtype::kFloat64;
    case tok::kAngle: return dtype::kAngle;
    case tok::kComplex: return width == 32 ? dtype::kComplex32 : dtype::kComplex64;
    case tok::kBool: return dtype::kBool;
    default: return dtype::kNone;
  }
}

// Product of the dimensions: {2, 3} gives 6, and an empty list gives 1, the count of a scalar. The
// product has no bound of its own; ReadArrayType keeps an array's sizes within kMaxArrayElements
// before they reach it.
int64_t ElementCount(const std::vector<int64_t>& dims) {
  int64_t n = 1;
  for (int64_t d : dims) n *= d;
  return n;
}

}  // namespace

// Reads "[" width "]" after int, uint, float or angle (the "[" is current);
// the identifier after it is left in token.
static bool ReadScalarWidth(OpenQASM& q, QuantumCircuit* circuit, TokenId keyword, Token& token, int64_t& width) {
  q.ReadToken(token);
  IntegerResult e = q.EvaluateSize(circuit, token);
  if (!e.ok) return q.FailEvaluation(QasmError::kNonNegativeIntegerExpected);
  // Written as a negated comparison so that a NaN is refused along with the negative numbers.
  if (e.real || !(e.value >= 0)) return q.Fail(QasmError::kNonNegativeIntegerExpected, e.place);
  // The cut to 4096 comes before the cast, since a double too large for int64_t can't be
  // converted. 4096 is itself no valid width for any of these types, so a size of 1e30 becomes
  // 4096 and is still refused by the checks below.
  width = e.value > 4096 ? 4096 : static_cast<int64_t>(e.value);
  if (keyword == tok::kFloat && width != 32 && width != 64) return q.Fail(QasmError::kUnsupportedFloatWidth, e.place);
  // A width of 0 passes the sign check above and is refused here, so it gets kOutOfRange where a
  // negative one gets kNonNegativeIntegerExpected.
  if ((keyword == tok::kAngle || keyword == tok::kInt || keyword == tok::kUint) && (width < 1 || width > 64))
    return q.Fail(QasmError::kOutOfRange, e.place);
  q.ReadToken(token);
  if (token.id != tok::kRightBracket) return q.Fail(QasmError::kRightBracketExpected, token);
  q.ReadToken(token);
  if (!IsName(token)) return q.Fail(QasmError::kIdentifierExpected, token);
  return true;
}

// "[float]" or "[float[w]]" after complex (the "[" is current).
static bool ReadComplexWidth(OpenQASM& q, QuantumCircuit* circuit, Token& token, int64_t& width) {
  q.ReadToken(token);
  if (token.id != tok::kFloat) return q.Fail(QasmError::kFloatKeywordExpected, token);
  q.ReadToken(token);
  // Without an inner designator, as in `complex[float]`, width keeps the value the caller put
  // there. On success the current token is the outer "]", and the caller reads on from it.
  if (token.id == tok::kLeftBracket) {
    DesignatorResult d = q.ParseDesignator(circuit, token);
    // A missing "]" inside the designator is already stored as the fault and stays; every other
    // failure is reported as a bad size at the designator's place.
    if (!d.ok)
      return q.error_code == QasmError::kRightBracketExpected ? false
                                                              : q.Fail(QasmError::kNonNegativeIntegerExpected, d.place);
    if (d.value != 32 && d.value != 64) return q.Fail(QasmError::kUnsupportedFloatWidth, d.place);
    width = static_cast<int64_t>(d.value);
    q.ReadToken(token, true);
    if (token.id != tok::kRightBracket) return q.Fail(QasmError::kRightBracketExpected, token);
  } else if (token.id != tok::kRightBracket) {
    return q.Fail(QasmError::kBracketExpected, token);
  }
  return true;
}

// Declares one scalar, or with element_mode an array whose type DeclareArray has already read, so
// that only the name and what follows it are left. The steps run in a fixed order: width, name,
// initialiser, flags, input values, and last AddVariable, so a declaration that fails on the way
// leaves no variable in the scope. For `int[8] x = 3;` the width becomes 8, the value is evaluated
// as an exact integer, and the variable is added after the semicolon is seen.
bool OpenQASM::DeclareScalar(QuantumCircuit* circuit, TokenId keyword, bool is_input, bool is_const,
                             bool element_mode, const std::vector<int64_t>& dims, uint64_t default_width,
                             uint64_t scope_index) {
  int64_t width = static_cast<int64_t>(default_width);
  Token t;
  ReadToken(t);
  if (!element_mode && t.id == tok::kLeftBracket && keyword != tok::kBool) {
    if (keyword == tok::kComplex) {
      if (!ReadComplexWidth(*this, circuit, t, width)) return false;
      ReadToken(t);
      if (!IsName(t)) return Fail(QasmError::kIdentifierExpected, t);
    } else if (!ReadScalarWidth(*this, circuit, keyword, t, width)) {
      return false;
    }
  } else if (!IsName(t)) {
    // Only int, uint, float and angle may have had a "[" here, so only their report names the
    // bracket as an alternative. An array's width was read with its type, and a bool has none.
    const bool wants_bracket = !element_mode && keyword != tok::kBool && keyword != tok::kComplex;
    return Fail(wants_bracket ? QasmError::kIdentifierOrLeftBracketExpected : QasmError::kIdentifierExpected, t);
  }
  // The caller's default width doesn't apply to a bool; it is stored with width 0, as
  // ReadArrayType does for an array of bool.
  if (keyword == tok::kBool) width = 0;
  const std::string name = t.text;
  if (!DeclareIdentifier(t)) return false;
  const DataType type = ScalarType(keyword, width);
  const int64_t count = ElementCount(dims);

  ReadToken(t);
  if (t.id != tok::kSemicolon && t.id != tok::kEquals) return Fail(QasmError::kIdentifierOrLeftBracketExpected, t);
  std::unique_ptr<ClassicalVariable> variable;
  if (t.id == tok::kEquals) {
    if (is_input) return Fail(QasmError::kInputAssigned, t);
    // Built before the first token of the initialiser is read and alive to the end of this branch,
    // so it spans the whole evaluation.
    const ConstantReading initialiser(*this, is_const);
    ReadToken(t);
    if (!element_mode) {
      // Each type has its own evaluator and its own carrier: angle for angles, exact for int and
      // uint, and value for the rest, where a real or a bool is a complex number with no imaginary
      // part. The store below has to take the carrier that was filled.
      bool ok = false;
      std::complex<double> value;
      LocalVariables none;
      // int and uint keep all 64 bits: a double would round 2^64 - 1 up and wrap it to 0.
      NumericValue exact;
      const bool integer = type == dtype::kInt || type == dtype::kUint;
      // An angle keeps the bits of an expression of angles, at its own width.
      AngleValue angle;
      if (type == dtype::kAngle) {
        ok = EvaluateAngle(circuit, t, none, static_cast<uint64_t>(width), angle);
      } else if (type == dtype::kComplex32 || type == dtype::kComplex64) {
        ComplexResult c = TryEvaluateComplex(circuit, t, none);
        ok = c.ok;
        value = c.value;
      } else if (integer) {
        NumericResult n = EvaluateNumericExpression(circuit, t, none);
        ok = n.ok;
        exact = n.value;
      } else if (type == dtype::kBool) {
        BoolResult b = EvaluateBoolExpression(circuit, t, none);
        ok = b.ok;
        value = b.value ? 1.0 : 0.0;
      } else {
        RealResult r = EvaluateRealExpression(circuit, t, none);
        ok = r.ok;
        value = r.value;
      }
      if (!ok) {
        // Pass 1 has no circuit: a constant that needs one waits for pass 2,
        // with nothing of this look left recorded.
        if (error_code == QasmError::kQuantumRegisterExpected && circuit == nullptr) {
          // True without a variable: the statement is passed over to its end and nothing is added
          // to the scope in this pass.
          ClearFault();
          SkipToStatementEnd(t);
          return true;
        }
        return false;
      }
      // Made only once the value is known, so an initialiser that fails or is put off creates no
      // variable.
      variable = NewVariable(type, name, is_const, dims, width);
      if (!variable) return false;
      if (type == dtype::kAngle)
        variable->storage.SetAngle(0, angle);
      else if (integer ? !StoreNumeric(*variable, 0, exact) : !StoreComplex(*variable, 0, value))
        return false;
    } else if (t.id == tok::kLeftBrace) {
      variable = StoreTypedValue(circuit, t, type, name, is_const, dims, width);
      // A list of another shape has its own report, and so has a value that
      // needs a run of the circuit.
      if (!variable) return limit_message_.empty() ? ListValueFailed(t) : false;
    } else {
      variable = NewVariable(type, name, is_const, dims, width);
      // The index list below takes eight bytes an element, so it is counted before it is
      // allocated.
      if (!variable || !CountValues(static_cast<uint64_t>(count), sizeof(uint64_t))) return false;
      std::vector<uint64_t> all(static_cast<uint64_t>(count));
      // The whole array is the target: for dims {2, 3} the elements are 0 to 5 and the expression
      // must have the shape {2, 3}.
      for (uint64_t i = 0; i < all.size(); ++i) all[i] = i;
      if (!StoreArrayExpression(circuit, t, *variable, all, {dims.begin(), dims.end()})) return false;
    }
    // Each of the three ways above ends with the semicolon still to be read: the evaluators stop
    // on the expression's last token, and StoreTypedValue pushes back the token it has gone past.
    ReadToken(t);
    if (t.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, t);
  } else {
    variable = NewVariable(type, name, is_const, dims, width);
    if (!variable) return false;
    // An angle carries its width with its bits, so each element is given a zero of the declared
    // width rather than a default AngleValue.
    if (type == dtype::kAngle)
      for (int64_t i = 0; i < count; ++i) variable->storage.SetAngle(static_cast<uint64_t>(i), AngleToWidth(AngleValue{}, static_cast<uint64_t>(width)));
  }
  variable->is_array = element_mode;
  variable->is_input = is_input;
  variable->declared_const = is_const;
  // An input can't have an initialiser, so it arrives here with the default values, which are
  // filled in after the flags above are set.
  if (is_input && !FillInputValues(*variable)) return false;
  AddVariable(scope_index, std::move(variable));
  return true;
}

// An array expression (another array, a slice, a concatenation) stored into
// the listed elements of v, which must have the expression's shape; an int
// array also takes the bits of a bit register.
bool OpenQASM::StoreArrayExpression(QuantumCircuit* circuit, Token& t, ClassicalVariable& v,
                                    const std::vector<uint64_t>& elements, const std::vector<uint64_t>& shape) {
  // Each branch checks in the same order: the evaluation, then the shape, then the number of
  // values, and only then stores. A mismatch therefore leaves v as it was. last_array_shape and
  // last_array_type are set by the latest evaluation, so they must be read before anything else is
  // evaluated.
  LocalVariables none;
  const uint64_t n = elements.size();
  const uint64_t width = static_cast<uint64_t>(v.width);
  if (v.type == dtype::kAngle) {
    ArrayEvalResult<AngleValue> r = EvaluateAngleArrayExpression(circuit, t, none, width);
    if (!r.ok) return false;
    if (last_array_shape != shape) return Fail(QasmError::kDataSizeMismatch, t);
    if (r.values.size() != n) return Fail(QasmError::kInsufficientData, t);
    // Value i goes to elements[i], not to element i: for a slice with elements {4, 5}, value 0
    // lands in element 4 and value 1 in element 5.
    for (uint64_t i = 0; i < n; ++i) v.storage.SetAngle(elements[i], r.values[i]);
  } else if (v.type == dtype::kComplex32 || v.type == dtype::kComplex64 || v.type == dtype::kBool) {
    // A bool takes the truth of both parts of a complex element.
    ArrayEvalResult<std::complex<double>> r = EvaluateComplexArrayExpression(circuit, t, none);
    if (!r.ok) return false;
    if (last_array_shape != shape) return Fail(QasmError::kDataSizeMismatch, t);
    if (r.values.size() != n) return Fail(QasmError::kInsufficientData, t);
    for (uint64_t i = 0; i < n; ++i) StoreComplex(v, elements[i], r.values[i]);
  } else if (v.type == dtype::kInt || v.type == dtype::kUint) {
    ArrayEvalResult<NumericValue> r = ::EvaluateIntegerArrayExpression(*this, circuit, t, none);
    if (!r.ok) return false;
    // Bits stored into an int array skip the shape check but not the count below: four elements
    // take a register of four bits and refuse one of three. A uint array has no such exception.
    if (!(v.type == dtype::kInt && last_array_type == dtype::kBit) && last_array_shape != shape)
      return Fail(QasmError::kDataSizeMismatch, t);
    if (r.values.size() != n) return Fail(QasmError::kInsufficientData, t);
    for (uint64_t i = 0; i < n; ++i)
      if (!StoreNumeric(v, elements[i], r.values[i])) return false;
  } else {
    ArrayEvalResult<double> r = EvaluateRealArrayExpression(circuit, t, none);
    if (!r.ok) return false;
    if (last_array_shape != shape) return Fail(QasmError::kDataSizeMismatch, t);
    if (r.values.size() != n) return Fail(QasmError::kInsufficientData, t);
    for (uint64_t i = 0; i < n; ++i)
      if (!StoreDouble(v, elements[i], r.values[i])) return false;
  }
  return true;
}

// Builds the variable first and lets ReadShapedInitializer walk the nested braces, with store as
// the callback that evaluates one value into element i. A null result stands for a variable that
// couldn't be made as well as for a list that failed; the half-filled variable is then dropped
// with its owner.
std::unique_ptr<ClassicalVariable> OpenQASM::StoreTypedValue(QuantumCircuit* circuit, Token& token, DataType type,
                                                             const std::string& name, bool is_const,
                                                             const std::vector<int64_t>& dims, int64_t width) {
  auto variable = NewVariable(type, name, is_const, dims, width);
  if (!variable) return nullptr;
  LocalVariables none;
  auto store = [&](Token& t, uint64_t i) {
    try {
      return EvaluateAndStore(circuit, t, *variable, i, none);
    } catch (const std::bad_alloc&) {
      // std::bad_alloc is a std::exception too, so its handler has to stand first; otherwise
      // running out of memory would be turned into an ordinary failed value by the handler below.
      throw;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (!ReadShapedInitializer(token, dims, store)) return nullptr;
  // The list reader has gone one token past the closing brace. That token is put back so the
  // caller can read it as it does after any other initialiser.
  PushBackText(token.Written());
  return variable;
}

// Appends the sizes of an array type to out, so the caller passes it empty; after a failure it may
// hold the sizes read so far. At least one size is required. On success the current token is the
// "]".
bool OpenQASM::EvaluateIndexList(QuantumCircuit* circuit, Token& token, std::vector<uint64_t>& out) {
  auto size = [&](Token& t, std::size_t) {
    IntegerResult e = EvaluateSize(circuit, t);
    if (!e.ok) return false;
    // Refuses 0, negative sizes and NaN in one test, so every dimension that is kept is at least
    // 1.
    if (e.real || !(e.value >= 1)) return Fail(QasmError::kArrayDimensionExpected, e.place);
    // Compared as a double, before the cast, so that only a value known to fit is converted to an
    // integer.
    if (e.value > static_cast<double>(InterpreterLimits::kMaxArrayElements)) return FailElementCount(e.place);
    out.push_back(static_cast<uint64_t>(e.value));
    ReadToken(t);
    return true;
  };
  return ReadList(token, tok::kRightBracket, {1}, size, QasmError::kCommaExpected, QasmError::kNone);
}

// Reads everything up to the "]" of the type and leaves the name, the initialiser and the
// semicolon to DeclareScalar in its element mode, which then skips its own reading of a width.
bool OpenQASM::DeclareArray(QuantumCircuit* circuit, bool is_input, bool is_const, uint64_t scope_index) {
  TokenId keyword = tok::kNoToken;
  int64_t width = 64;
  std::vector<int64_t> dims;
  if (!ReadArrayType(circuit, keyword, width, dims)) return false;
  return DeclareScalar(circuit, keyword, is_input, is_const, true, dims, static_cast<uint64_t>(width), scope_index);
}

// Notes the shape of an array by name before the declaration is run, for ArrayShapeAhead to find.
// The type is read with no circuit inside a look-ahead, whose scope closes before SkipToSemicolon
// so that the skip starts from the declaration's own tokens. A type that can't be read here is no
// failure by itself.
bool OpenQASM::PrescanArrayDeclaration(Token& token) {
  {
    LookAhead restore(*this);
    TokenId keyword = tok::kNoToken;
    int64_t width = 64;
    std::vector<int64_t> dims;
    Token t;
    if (ReadArrayType(nullptr, keyword, width, dims) && (ReadToken(t), IsName(t))) {
      auto shape = std::make_unique<ClassicalVariable>(ScalarType(keyword, width), t.text, true, std::vector<int64_t>{},
                                                       width);
      // The count must be taken before dims is moved from on the next line. The variable was built
      // without dimensions, and only its count and dims describe the array.
      shape->count = ElementCount(dims);
      shape->dims = std::move(dims);
      shape->is_array = true;
      array_shapes_[t.text] = std::move(shape);
    }
  }
  // Sizes that read what pass 1 does not know (a variable) leave no shape,
  // and pass 2 reads them again; a bound met on the way ends the load here.
  if (!limit_message_.empty()) return Fail(limit_code_);
  return SkipToSemicolon(token);
}

// Null when no shape was noted for the name. The pointer belongs to array_shapes_, and a later
// prescan of the same name replaces the entry and ends the object it points to.
const ClassicalVariable* OpenQASM::ArrayShapeAhead(const std::string& name) {
  const auto found = array_shapes_.find(name);
  return found == array_shapes_.end() ? nullptr : found->second.get();
}

// From the "[" after "array" to the "]" that closes its dimensions.
bool OpenQASM::ReadArrayType(QuantumCircuit* circuit, TokenId& keyword, int64_t& width, std::vector<int64_t>& dims) {
  Token t;
  ReadToken(t);
  if (t.id != tok::kLeftBracket) return Fail(QasmError::kLeftBracketExpected, t);
  ReadToken(t, true);
  keyword = t.id;
  width = 64;
  switch (keyword) {
    case tok::kInt:
    case tok::kUint:
    case tok::kFloat:
    case tok::kAngle:
      ReadToken(t);
      if (t.id == tok::kLeftBracket) {
        ReadToken(t);
        IntegerResult e = EvaluateSize(circuit, t);
        if (!e.ok) return FailEvaluation(QasmError::kNonNegativeIntegerExpected);
        if (e.real || !(e.value >= 0)) return Fail(QasmError::kNonNegativeIntegerExpected, e.place);
        // Cut before the cast for the same reason as in ReadScalarWidth: 4096 fails both of the
        // width checks that follow.
        width = e.value > 4096 ? 4096 : static_cast<int64_t>(e.value);
        if (keyword == tok::kFloat && width != 32 && width != 64)
          return Fail(QasmError::kUnsupportedFloatWidth, e.place);
        if (keyword != tok::kFloat && (width < 1 || width > 64)) return Fail(QasmError::kOutOfRange, e.place);
        ReadToken(t, true);
        if (t.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, t);
        ReadToken(t, true);
      }
      if (t.id != tok::kComma) return Fail(QasmError::kCommaExpected, t);
      break;
    case tok::kComplex:
      ReadToken(t);
      if (t.id == tok::kLeftBracket) {
        if (!ReadComplexWidth(*this, circuit, t, width)) return false;
        // ReadComplexWidth stops on the outer "]", so one more token is read to reach the comma.
        // For int, uint, float and angle the same step is taken inside their own bracket branch.
        ReadToken(t, true);
      }
      if (t.id != tok::kComma) return Fail(QasmError::kCommaExpected, t);
      break;
    case tok::kBool:
      width = 0;
      ReadToken(t);
      if (t.id != tok::kComma) return Fail(QasmError::kCommaExpected, t);
      break;
    default:
      return Fail(QasmError::kInvalidDataType, t);
  }
  ReadToken(t);
  std::vector<uint64_t> sizes;
  if (!EvaluateIndexList(circuit, t, sizes)) return false;
  uint64_t total = 1;
  for (uint64_t s : sizes) {
    total *= s;
    // Checked after each factor, not at the end: every size is already at most the bound, so the
    // product can't grow past the bound's square before it is refused. For `array[int, 2, 3]` the
    // total goes 1, 2, 6 and dims becomes {2, 3}.
    if (total > InterpreterLimits::kMaxArrayElements) return FailElementCount(t.place);
    dims.push_back(static_cast<int64_t>(s));
  }
  return true;
}

// Brings the name index up to date with the circuit, and returns at once when the circuit's
// address and its three register counts are those of the last look. A change that leaves all of
// these alike isn't noticed, so registers may be added behind the index but not renamed or
// exchanged.
void OpenQASM::IndexCircuitRegisters(const QuantumCircuit& circuit) {
  if (&circuit == indexed_circuit_ && circuit.quantum_registers.size() == indexed_quantum_ &&
      circuit.ancilla_registers.size() == indexed_ancilla_ && circuit.classical_registers.size() == indexed_classical_)
    return;
  // A circuit the index has not seen, or registers added behind its back.
  circuit_names_.clear();
  circuit_classical_.clear();
  // emplace keeps the first entry of a name, so a quantum or ancilla register wins over a
  // classical one of the same name. The null value marks the name as taken by something that holds
  // no classical bits.
  for (const auto& r : circuit.quantum_registers) circuit_names_.emplace(r->name, nullptr);
  for (const auto& r : circuit.ancilla_registers) circuit_names_.emplace(r->name, nullptr);
  for (const auto& r : circuit.classical_registers) {
    circuit_names_.emplace(r->name, r);
    circuit_classical_.insert(r.get());
  }
  CountScanned(circuit_names_.size());
  indexed_circuit_ = &circuit;
  indexed_quantum_ = circuit.quantum_registers.size();
  indexed_ancilla_ = circuit.ancilla_registers.size();
  indexed_classical_ = circuit.classical_registers.size();
}

// True for a name of any kind of register: quantum, ancilla or classical. This is the test to use
// before a new register is named.
bool OpenQASM::CircuitNameTaken(const QuantumCircuit& circuit, const std::string& name) {
  IndexCircuitRegisters(circuit);
  return circuit_names_.count(name) > 0;
}

// Null has two meanings here: no register has the name, or a quantum or ancilla register has it.
// CircuitNameTaken tells the two apart.
std::shared_ptr<ClassicalRegister> OpenQASM::FindCircuitRegister(const QuantumCircuit& circuit,
                                                                 const std::string& name) {
  IndexCircuitRegisters(circuit);
  auto found = circuit_names_.find(name);
  return found == circuit_names_.end() ? nullptr : found->second;
}

// Looks for the object itself, not for its name, so a register of the same name in another circuit
// doesn't count.
bool OpenQASM::CircuitHoldsRegister(const QuantumCircuit& circuit, const ClassicalRegister* reg) {
  IndexCircuitRegisters(circuit);
  return circuit_classical_.count(reg) > 0;
}

// Adds a register and enters it in the index by hand. The index is brought up to date first and
// its classical count moved on afterwards, so the next lookup sees matching counts and doesn't
// rebuild; without that, each added register would cost a walk over all of them. The name must be
// free, since emplace would leave an older entry in place.
std::shared_ptr<ClassicalRegister> OpenQASM::AddCircuitRegister(QuantumCircuit& circuit, int64_t size,
                                                                const std::string& name) {
  IndexCircuitRegisters(circuit);
  circuit.AddClBitsUnderNewName(static_cast<int32_t>(size), name);
  std::shared_ptr<ClassicalRegister> reg = circuit.classical_registers.back();
  circuit_names_.emplace(name, reg);
  circuit_classical_.insert(reg.get());
  indexed_classical_ = circuit.classical_registers.size();
  return reg;
}

std::shared_ptr<ClassicalRegister> OpenQASM::InnerScopeRegister(QuantumCircuit& circuit, const std::string& name,
                                                                uint64_t scope_index, int64_t size) {
  // The register made for this name and scope depth with this size, else a
  // new one under the first of stem, stem_1, stem_2, ... that no register
  // carries. The names before the next one to try are all taken for good
  // (the circuit keeps its registers until the load ends), so each is looked
  // at once in the whole load. A register the program declared under such a
  // name is its own: it is passed over, never shared.
  constexpr int64_t kNames = 10000;
  // For `c` in scope 2 the stem is `c___2`. A first `bit[2] c` gets that name, a later `bit[3] c`
  // at the same depth gets `c___2_1`, and another `bit[2] c` there finds the first register again
  // by its size.
  const std::string stem = name + "___" + std::to_string(scope_index);
  StemRegisters& made = stem_registers_[stem];
  auto found = made.by_size.find(size);
  if (found != made.by_size.end()) return found->second;
  for (; made.next < kNames; ++made.next) {
    const std::string candidate = made.next == 0 ? stem : stem + "_" + std::to_string(made.next);
    CountScanned(1);
    if (CircuitNameTaken(circuit, candidate)) continue;
    // Asked before the register is added. When it is refused, made.next stays where it is, and the
    // null result leaves the report to the caller.
    if (!HoldCircuitClbits(static_cast<uint64_t>(size))) return nullptr;
    std::shared_ptr<ClassicalRegister> reg = AddCircuitRegister(circuit, size, candidate);
    made.by_size.emplace(size, reg);
    // The return skips the loop's own increment, so the name just used is stepped over here.
    ++made.next;
    return reg;
  }
  return nullptr;
}

// Declares a bit or a bit register. Unless it is a constant, the variable is tied to a register of
// the circuit: a global one must already be there under its own name, while one in an inner scope
// gets its register from InnerScopeRegister. An initialiser then either measures into that
// register or stores values in the variable, and the variable enters its scope last.
bool OpenQASM::DeclareBit(QuantumCircuit* circuit, bool is_input, bool is_output, uint64_t scope_index,
                          bool is_const) {
  Token t;
  ReadToken(t);
  uint64_t n = 1;
  // `bit c` and `bit[1] c` both hold one bit, but only the first is a scalar; a for loop, for one,
  // refuses to walk over it and accepts the second.
  const bool one_bit = t.id != tok::kLeftBracket;
  if (!one_bit) {
    ReadToken(t);
    IntegerResult e = EvaluateSize(circuit, t);
    if (!e.ok) return FailEvaluation(QasmError::kNonNegativeIntegerExpected);
    if (e.real || !(e.value >= 0)) return Fail(QasmError::kNonNegativeIntegerExpected, e.place);
    if (e.value > static_cast<double>(InterpreterLimits::kMaxClassicalBits)) return FailBitCount(e.place);
    n = static_cast<uint64_t>(e.value);
    ReadToken(t, true);
    if (t.id != tok::kRightBracket) return Fail(QasmError::kRightBracketExpected, t);
    ReadToken(t, true);
    if (!IsName(t)) return Fail(QasmError::kIdentifierExpected, t);
  } else if (!IsName(t)) {
    return Fail(QasmError::kIdentifierOrLeftBracketExpected, t);
  }
  const std::string name = t.text;
  if (!DeclareIdentifier(t)) return false;
  if (is_output && scope_index != 0) return Fail(QasmError::kOutputNotGlobal, t);
  std::shared_ptr<ClassicalRegister> reg;
  // A constant is its value alone: nothing measures into it or assigns it.
  if (!is_const) {
    if (circuit == nullptr) return Fail(QasmError::kQuantumRegisterExpected, t);
    try {
      reg = scope_index == 0 ? FindCircuitRegister(*circuit, name)
                             : InnerScopeRegister(*circuit, name, scope_index, static_cast<int64_t>(n));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      return Fail(QasmError::kBitRegisterInternal, t);
    }
    // Looked at before the null test below, which would otherwise cover the report of the bound
    // with kBitRegisterInternal.
    if (!limit_message_.empty()) return false;  // the circuit would hold more bits than the bound lets it
    // Also catches a global name whose register in the circuit has another size than this
    // declaration gives.
    if (!reg || reg->size != static_cast<int32_t>(n)) return Fail(QasmError::kBitRegisterInternal, t);
    if (is_output) reg->is_output = true;
    // A block that runs again declares its variable anew, over the register
    // an earlier turn measured into: the new variable holds its own value,
    // and reading it needs no run. The earlier measurements still write the
    // register, whose bits are the circuit's, not the variable's.
    if (scope_index != 0) ForgetPendingBits(*reg);
  }

  auto variable = NewVariable(dtype::kBit, name, is_const, std::vector<int64_t>{static_cast<int64_t>(n)}, 0);
  if (!variable) return false;
  variable->classical_register = reg;
  variable->is_output = is_output;
  variable->one_bit = one_bit;
  ReadToken(t);
  if (t.id != tok::kSemicolon && t.id != tok::kEquals) return Fail(QasmError::kIdentifierOrLeftBracketExpected, t);
  if (t.id == tok::kEquals) {
    const ConstantReading initialiser(*this, is_const);
    ReadToken(t);
    // A constant has no register to measure into: its measurement is an
    // operand, whose bits it takes.
    if (t.id == tok::kMeasure && !is_const) {
      // The circuit can't be null here: a declaration that isn't constant was refused above
      // without one.
      ReadToken(t);
      std::vector<int64_t> qubits;
      if (!ResolveQuantumRegister(circuit, t, qubits)) return false;
      if (qubits.size() != n) return Fail(QasmError::kInsufficientData, t);
      for (uint64_t i = 0; i < n; ++i) {
        // Bits of the circuit are numbered across all its registers: with a register that starts
        // at 4, bits 0 and 1 are clbits 4 and 5.
        const uint64_t clbit = static_cast<uint64_t>(reg->start) + i;
        try {
          MeasureIntoBit(*circuit, static_cast<uint64_t>(qubits[i]), clbit);
        } catch (const std::bad_alloc&) {
          throw;
        } catch (const std::exception&) {
          return Fail(QasmError::kInvalidInstruction, t);
        }
      }
    } else {
      LocalVariables none;
      ArrayEvalResult<uint8_t> bits = EvaluateBitStore(circuit, t, n, none);
      if (!bits.ok) {
        // Pass 1 has no circuit: a constant that needs one waits for pass 2.
        if (is_const && circuit == nullptr && error_code == QasmError::kQuantumRegisterExpected) {
          ClearFault();
          SkipToStatementEnd(t);
          return true;
        }
        return false;
      }
      // Bounded by both sizes, so bits the expression gives no value for keep what NewVariable put
      // there. Each stored bit is noted along with its value.
      for (uint64_t i = 0; i < n && i < bits.values.size(); ++i) {
        variable->storage.SetBit(i, bits.values[i] ? 1 : 0);
        NoteStoredBit(*variable, i, bits.values[i] != 0);
      }
      // Needed in this branch only: ResolveQuantumRegister already leaves the token after its
      // operand current, while the evaluator stops on the expression's last token.
      ReadToken(t, true);
    }
  }
  if (t.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, t);
  variable->is_input = is_input;
  variable->declared_const = is_const;
  if (is_input) {
    if (!FillInputValues(*variable)) return false;
    // An input is a value the program holds from its start, as a stored one.
    for (uint64_t i = 0; i < n; ++i) NoteStoredBit(*variable, i, variable->storage.GetBit(i) != 0);
  }
  AddVariable(scope_index, std::move(variable));
  return true;
}

// Runs a measurement written as a statement, with or without a target after an arrow. On entry
// token is the first token of the qubit operand; the work is done on a copy, so the caller's token
// isn't moved.
bool OpenQASM::ExecuteMeasureArrow(QuantumCircuit* circuit, Token& token) {
  std::vector<int64_t> qubits;
  Token t = token;
  if (!ResolveQuantumRegister(circuit, t, qubits)) return false;
  if (t.id == tok::kSemicolon) {
    // No target: each qubit is measured and its outcome goes nowhere the
    // program or its outputs can see. The state collapses all the same.
    if (circuit == nullptr) return Fail(QasmError::kInvalidInstruction, t);
    const std::shared_ptr<ClassicalRegister> discard = DiscardRegister(*circuit);
    // DiscardRegister gives null both with a fault stored, when the bound on bits is met, and
    // without one, when it finds no free name. Only the second case needs a report from here.
    if (!discard) return error_code != QasmError::kNone ? false : Fail(QasmError::kInvalidInstruction, t);
    for (int64_t qubit : qubits) {
      try {
        // All the qubits share the one discarding bit. The gate is called directly rather than
        // through MeasureIntoBit, so these outcomes aren't recorded as a value some variable is
        // waiting for.
        gates::measure(*circuit, static_cast<uint64_t>(qubit), static_cast<uint64_t>(discard->start), "");
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        return Fail(QasmError::kInvalidInstruction, t);
      }
    }
    return true;
  }
  if (t.id != tok::kRightArrow) return Fail(QasmError::kArrowExpected, t);
  ReadToken(t);
  if (!IsName(t)) return Fail(QasmError::kClassicalRegisterExpected, t);
  ClassicalVariable* target = FindBitVariable(t.text);
  if (target == nullptr) return Fail(QasmError::kClassicalRegisterExpected, t);
  if (target->is_const) return Fail(QasmError::kAssignToConstant, t);
  std::vector<int64_t> bits;
  ReadToken(t);
  if (t.id == tok::kLeftBracket) {
    IndexListResult list = ParseIndexList(circuit, t, target->count);
    if (!list.ok) return false;
    bits = list.indices;
  } else {
    // Put back so that both branches meet again at the same read below: after an index the next
    // token is the one past the "]", and here it is the one past the name.
    PushBackText(t.Written());
    for (int64_t i = 0; i < target->count; ++i) bits.push_back(i);
  }
  // Qubits and bits are paired by position: qubits {3, 4} into bits {1, 2} measure 3 into bit 1
  // and 4 into bit 2. One qubit is never spread over several bits.
  if (bits.size() != qubits.size()) return Fail(QasmError::kRegisterSizeMismatch, t);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    ClassicalBitRef c = ResolveVariableBit(circuit, target, static_cast<uint64_t>(bits[i]));
    if (!c.ok) return Fail(QasmError::kInvalidInstruction, t);
    try {
      MeasureIntoBit(*circuit, static_cast<uint64_t>(qubits[i]), static_cast<uint64_t>(c.clbit));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      return Fail(QasmError::kInvalidInstruction, t);
    }
  }
  ReadToken(t);
  if (t.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, t);
  return true;
}

// Gives the one-bit register that unwanted outcomes go to, the same one for as long as this
// circuit holds it. A kept register that belongs to another circuit is left and a new one made.
// Names the program has used are passed over: `discarded`, then `discarded_1`, and so on.
std::shared_ptr<ClassicalRegister> OpenQASM::DiscardRegister(QuantumCircuit& circuit) {
  if (discard_register_ && CircuitHoldsRegister(circuit, discard_register_.get())) return discard_register_;
  constexpr int64_t kNames = 10000;
  for (int64_t k = 0; k < kNames; ++k) {
    const std::string name = k == 0 ? "discarded" : "discarded_" + std::to_string(k);
    CountScanned(1);
    if (CircuitNameTaken(circuit, name)) continue;
    if (!HoldCircuitClbits(1)) return nullptr;
    discard_register_ = AddCircuitRegister(circuit, 1, name);
    discard_register_->discards = true;
    return discard_register_;
  }
  return nullptr;
}

// Measures one qubit and remembers the instruction under its bit, so that SupersedeMeasurements
// can later redirect it. The gate holds its instructions weakly, so lock may give null; then
// nothing is recorded, but the bit is still noted as written.
void OpenQASM::MeasureIntoBit(QuantumCircuit& circuit, uint64_t qubit, uint64_t clbit) {
  const std::shared_ptr<MeasGate> gate = gates::measure(circuit, qubit, clbit, "");
  InstructionPtr record = gate->instructions.empty() ? nullptr : gate->instructions.front().lock();
  if (record) measured_clbits.Record(clbit, record);
  NoteWrittenBit(clbit);
}

// Called when a stored value takes the place of measured ones. A bit without recorded measurements
// needs nothing and makes no discarding register. Otherwise a measurement into clbit 5 has its
// target list {5} replaced by the discarding bit.
bool OpenQASM::SupersedeMeasurements(QuantumCircuit& circuit, uint64_t clbit) {
  std::vector<InstructionPtr> records = measured_clbits.Supersede(clbit);
  if (records.empty()) return true;
  // What the program stored is the bit's from here on, in the circuit as in
  // the program: the measurements no longer write it, and measure into the
  // bit that discards instead (their collapse of the state stays). The
  // circuit's slot for the bit takes the stored value when the load ends.
  const std::shared_ptr<ClassicalRegister> discard = DiscardRegister(circuit);
  if (!discard) return error_code != QasmError::kNone ? false : Fail(QasmError::kInvalidInstruction, current_token);
  for (const InstructionPtr& record : records) record->clbits.assign(1, static_cast<uint64_t>(discard->start));
  // The records were changed in place, behind the circuit's back, so it has to be told.
  circuit.RecordsChanged();
  return true;
}

// Drops the recorded measurements of a register's bits without redirecting them, unlike
// SupersedeMeasurements: the instructions keep their clbits. A negative start is turned away
// before the cast, which would make a huge index of it.
void OpenQASM::ForgetPendingBits(const ClassicalRegister& reg) {
  if (measured_clbits.empty() || reg.start < 0) return;
  const uint64_t first = static_cast<uint64_t>(reg.start);
  for (int32_t i = 0; i < reg.size; ++i) measured_clbits.Supersede(first + static_cast<uint64_t>(i));
}

// Resets each qubit of the operand. The semicolon is checked before the first reset is added, so a
// statement that doesn't end properly leaves the circuit unchanged; a gate call that throws midway
// leaves the resets before it in place.
bool OpenQASM::ExecuteReset(QuantumCircuit* circuit, Token& token) {
  if (token.id != tok::kReset) return Fail(QasmError::kInvalidInstruction, token);
  Token t;
  ReadToken(t);
  std::vector<int64_t> qubits;
  if (!ResolveQuantumRegister(circuit, t, qubits)) return false;
  if (t.id != tok::kSemicolon) return Fail(QasmError::kSemicolonExpected, t);
  for (int64_t qubit : qubits) {
    try {
      gates::reset(*circuit, static_cast<uint64_t>(qubit), "");
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      return Fail(QasmError::kInvalidInstruction, t);
    }
  }
  return true;
}
