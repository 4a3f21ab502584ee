// A small in-memory interpreter context for the expression evaluators: a
// tokenizer for expression text, named variables and registers, scripted
// measurement outcomes and subroutines.
#pragma once
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qasm3/eval/eval_context.h"
#include "qasm3/eval/expression_evaluator.h"

// Evaluators pull tokens through AdvanceToken, look names up in the maps, and leave traces in
// public fields for tests to inspect. Variables, registers, outcomes and subroutines are set up by
// the test beforehand.
class TestEvalContext : public EvalContext {
 public:
  explicit TestEvalContext(const std::string& text = "") { SetText(text); }

  // Resets only the reading state. Pushed-back text must go before Lex or a later AdvanceToken
  // would serve leftovers; variables, counters and error_code survive the change of text.
  void SetText(const std::string& text) {
    text_ = text;
    pos_ = 0;
    pushed_.clear();
    current_ = Lex();
  }

  // --- variables -----------------------------------------------------------
  ClassicalVariable& Add(DataType type, const std::string& name, std::vector<int64_t> dims, int64_t width) {
    auto v = std::make_unique<ClassicalVariable>(type, name, false, std::move(dims), width);
    ClassicalVariable& ref = *v;
    // The map owns the variable on the heap, so the returned reference survives later additions.
    // Adding the same name again destroys the earlier variable and leaves old references to it
    // dangling.
    vars_[name] = std::move(v);
    return ref;
  }
  // Bits written as a literal: the last character is element 0.
  ClassicalVariable& AddBits(const std::string& name, const std::string& literal) {
    ClassicalVariable& v = Add(dtype::kBit, name, {static_cast<int64_t>(literal.size())}, 0);
    auto& bits = std::get<8>(v.storage.values);
    // Reads the literal from its end: "1011" fills elements 0 to 3 with 1, 1, 0, 1. Any character
    // other than '1' counts as 0.
    for (size_t k = 0; k < literal.size(); ++k) bits[k] = literal[literal.size() - 1 - k] == '1';
    return v;
  }
  ClassicalVariable& AddInt(const std::string& name, int64_t value, int64_t width) {
    ClassicalVariable& v = Add(dtype::kInt, name, {1}, width);
    std::get<0>(v.storage.values)[0] = value;
    return v;
  }
  ClassicalVariable& AddUint(const std::string& name, uint64_t value, int64_t width) {
    ClassicalVariable& v = Add(dtype::kUint, name, {1}, width);
    std::get<1>(v.storage.values)[0] = value;
    return v;
  }
  ClassicalVariable& AddAngle(const std::string& name, uint64_t value, uint64_t width) {
    ClassicalVariable& v = Add(dtype::kAngle, name, {1}, static_cast<int64_t>(width));
    std::get<7>(v.storage.values)[0].value = value;
    // The width is kept in the element as well as in the variable, so both must be set to the same
    // value.
    std::get<7>(v.storage.values)[0].width = width;
    return v;
  }
  void AddRegister(const std::string& name, int64_t size) { registers_[name] = size; }

  // --- scripted effects ----------------------------------------------------
  std::map<int64_t, int> outcomes;           // measured value of qubit i of any register
  std::vector<std::string> measured_vars;    // bit variables with un-run measurements
  // Counts the simulated circuit runs, both from MeasureOperand and from RefreshMeasuredBits when
  // it finds a variable with a pending measurement.
  int runs = 0;
  std::vector<std::vector<int64_t>> measure_calls;
  // Owns the results of MeasureOperand, so the references it returned stay valid while the vector
  // grows.
  std::vector<std::unique_ptr<ClassicalVariable>> measurement_vars;
  // Each function supplies the result of a call by name; the arguments written in the text are
  // skipped and never reach it.
  std::map<std::string, std::function<SubroutineCallResult()>> subroutines;

  // --- EvalContext ---------------------------------------------------------
  Token& CurrentToken() override { return current_; }
  // Pushed-back text comes first, newest first, and only the first token of each piece is used.
  // With ")" pushed back before "+ 1", successive calls give ")", "+" and "1".
  void AdvanceToken() override {
    if (!pushed_.empty()) {
      const std::string t = pushed_.back();
      pushed_.pop_back();
      // Lex reads only from text_ and pos_, so the pushed piece is swapped in for one token and
      // the main text is restored to where it stood.
      std::string saved = text_;
      size_t saved_pos = pos_;
      text_ = t;
      pos_ = 0;
      current_ = Lex();
      text_ = saved;
      pos_ = saved_pos;
      return;
    }
    current_ = Lex();
  }
  // The current token stays as it is; the text is seen only at the next AdvanceToken.
  void PushBackText(const std::string& text) override { pushed_.push_back(text); }
  void SetErrorCode(ErrorCode code) override { error_code = code; }
  ErrorCode GetErrorCode() const override { return error_code; }
  SourcePlace& FaultPlace() override { return fault_place; }
  bool ParseNumber(double& value) override {
    char* end = nullptr;
    value = std::strtod(current_.text.c_str(), &end);
    // The whole token must be a number: Lex reads "1.2.3" as one token, and strtod stops at ".3",
    // so it is refused. An empty token needs its own test, since strtod stops at its terminator
    // too.
    return end && *end == '\0' && !current_.text.empty();
  }
  // The suffix "im" stands after the number or after blanks on its line.
  bool AdvancePastNumber() override {
    std::size_t p = pos_;
    while (pushed_.empty() && p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
    // Looks ahead in the main text only when nothing is pushed back, since otherwise the next
    // token comes from elsewhere. The check on the following character keeps "2 image" from being
    // read as 2 im followed by "age".
    const bool imaginary = pushed_.empty() && text_.compare(p, 2, "im") == 0 &&
                           (p + 2 == text_.size() || !(std::isalnum(static_cast<unsigned char>(text_[p + 2])) ||
                                                       text_[p + 2] == '_'));
    if (imaginary) pos_ = p + 2;
    AdvanceToken();
    return imaginary;
  }
  ClassicalVariable* LookupVariable(const std::string& name) override {
    auto it = vars_.find(name);
    return it == vars_.end() ? nullptr : it->second.get();
  }
  ClassicalVariable* FindVariable(const std::string& name) override { return LookupVariable(name); }
  bool IsRegister(const std::string& name) override { return registers_.count(name) != 0; }
  int64_t GetRegisterSize(const std::string& name) override { return registers_.at(name); }
  int ReadBit(const ClassicalVariable& v, uint64_t position) override {
    if (v.type != dtype::kBit) {
      // The code is stored before the throw, so a caller that catches the exception can still read
      // the reason from GetErrorCode.
      error_code = QasmError::kInvalidParameter;
      throw std::runtime_error("Error in the parameter name.\n");
    }
    if (position >= static_cast<uint64_t>(v.count)) {
      error_code = QasmError::kOutOfRange;
      throw std::runtime_error("Error in the parameter name.\n");
    }
    return std::get<8>(v.storage.values).at(position) ? 1 : 0;
  }
  // Expects the current token to be "[" and on success leaves it on "]", which the caller must
  // step past. Takes a set {a, b}, a single index, or a range a:b or a:step:b; ok is set only
  // after every check has passed.
  IndexListResult ParseIndexList(QuantumCircuit* circuit, int64_t bound, ErrorCode range_error) override {
    IndexListResult r;
    AdvanceToken();  // past "["
    std::vector<int64_t> values;
    auto value = [&](int64_t& out) {
      EvalResult<double> e = EvaluateRealExpression(*this, circuit, current_, {});
      if (!e.ok) return false;
      AdvanceToken();  // read the pushed-back ending token again
      // The cast truncates toward zero, so an index of 2.7 becomes 2.
      out = static_cast<int64_t>(e.value);
      return true;
    };
    if (current_.id == tok::kLeftBrace) {
      do {
        AdvanceToken();
        int64_t v = 0;
        if (!value(v)) return r;
        values.push_back(v);
      } while (current_.id == tok::kComma);
      if (current_.id != tok::kRightBrace) return r;
      AdvanceToken();
    } else {
      int64_t a = 0;
      if (!value(a)) return r;
      if (current_.id == tok::kColon) {
        AdvanceToken();
        int64_t b = 0, s = 1;
        if (!value(b)) return r;
        if (current_.id == tok::kColon) {
          AdvanceToken();
          // The middle value turns out to be the step only once a second colon follows, so b is
          // moved to s and the real end is read next.
          s = b;
          if (!value(b)) return r;
        }
        // A step of zero would never reach the end of the range, so it is refused before the loop.
        if (s == 0) {
          error_code = QasmError::kOutOfRange;
          return r;
        }
        // Both ends are included and the sign of the step gives the direction: 0:2:5 yields 0, 2,
        // 4, and 6:-2:1 yields 6, 4, 2.
        for (int64_t i = a; s > 0 ? i <= b : i >= b; i += s) values.push_back(i);
      } else {
        values.push_back(a);
      }
    }
    if (current_.id != tok::kRightBracket) {
      error_code = QasmError::kRightBracketExpected;
      return r;
    }
    // Negative indices are refused, not counted from the end. The caller chooses the error code,
    // so the same parser can report a fault in its caller's terms.
    for (int64_t v : values)
      if (v < 0 || v >= bound) {
        error_code = range_error;
        return r;
      }
    // A range that runs the wrong way, such as 3:1 with the default step, selects nothing and is
    // an error.
    if (values.empty()) {
      error_code = QasmError::kOutOfRange;
      return r;
    }
    r.ok = true;
    r.indices = values;
    return r;
  }
  // Returns flat row-major positions and records the shape for LastSliceShape. Unlike
  // ParseIndexList it reports failure by throwing, and ranges here have no step. It ends on "]"
  // without stepping past it.
  std::vector<uint64_t> ParseSliceIndices(QuantumCircuit* circuit, const std::vector<int64_t>& dims) override {
    std::vector<std::vector<int64_t>> comps;
    last_shape_.clear();
    do {
      AdvanceToken();
      std::vector<int64_t> c;
      EvalResult<double> a = EvaluateRealExpression(*this, circuit, current_, {});
      if (!a.ok) throw std::runtime_error("Error in index format.\n");
      AdvanceToken();
      c.push_back(static_cast<int64_t>(a.value));
      if (current_.id == tok::kColon) {
        AdvanceToken();
        EvalResult<double> b = EvaluateRealExpression(*this, circuit, current_, {});
        if (!b.ok) throw std::runtime_error("Error in index format.\n");
        AdvanceToken();
        for (int64_t i = c[0] + 1; i <= static_cast<int64_t>(b.value); ++i) c.push_back(i);
        // Only a range adds a dimension to the shape; a plain index drops its dimension from the
        // result.
        last_shape_.push_back(static_cast<int64_t>(c.size()));
      }
      comps.push_back(c);
    } while (current_.id == tok::kComma);
    if (current_.id != tok::kRightBracket) {
      error_code = QasmError::kRightBracketExpected;
      throw std::runtime_error("Error right square bracket expected.\n");
    }
    if (comps.size() > dims.size()) {
      error_code = QasmError::kTooManySliceIndices;
      throw std::runtime_error("Too many slice indices");
    }
    // Dimensions without an index are taken whole. For dims {2, 3}, the slice [1] selects 0, 1, 2
    // in the second dimension and leaves the shape {3}.
    for (size_t d = comps.size(); d < dims.size(); ++d) {
      last_shape_.push_back(dims[d]);
      std::vector<int64_t> all;
      for (int64_t i = 0; i < dims[d]; ++i) all.push_back(i);
      comps.push_back(all);
    }
    // The single 0 is the empty prefix that each dimension extends by base * size + i. For [1] on
    // dims {2, 3} the list goes from 0 to 1 and then to 3, 4, 5.
    std::vector<uint64_t> flat{0};
    for (size_t d = 0; d < dims.size(); ++d) {
      std::vector<uint64_t> next;
      for (uint64_t base : flat)
        for (int64_t i : comps[d]) {
          if (i < 0 || i >= dims[d]) {
            error_code = QasmError::kInvalidArrayIndex;
            throw std::runtime_error("Slice index is out of range.");
          }
          next.push_back(base * static_cast<uint64_t>(dims[d]) + static_cast<uint64_t>(i));
        }
      flat = next;
    }
    return flat;
  }
  std::vector<int64_t> LastSliceShape() override { return last_shape_; }
  void SetLastOperand(uint32_t type, const std::vector<int64_t>& dims) override {
    last_type = type;
    last_dims = dims;
  }
  void RefreshMeasuredBits(QuantumCircuit*, const ClassicalVariable& v, const std::vector<uint64_t>&) override {
    for (auto it = measured_vars.begin(); it != measured_vars.end(); ++it)
      if (*it == v.name) {
        ++runs;
        // Removing the name makes the measurement run once: a second read of the same variable no
        // longer counts. The return must follow, because erasing invalidates the iterator.
        measured_vars.erase(it);
        return;
      }
  }
  // A register, whole or with its index part, as the interpreter reads one.
  const ClassicalVariable& MeasureOperand(QuantumCircuit* circuit) override {
    // The name is copied because AdvanceToken overwrites the current token.
    const std::string reg = current_.text;
    if (current_.id != tok::kIdentifier || !IsRegister(reg)) {
      error_code = QasmError::kQuantumRegisterExpected;
      throw std::runtime_error("Quantum register expected.");
    }
    const int64_t size = GetRegisterSize(reg);
    AdvanceToken();
    std::vector<int64_t> qubits;
    if (current_.id == tok::kLeftBracket) {
      IndexListResult r = ParseIndexList(circuit, size, QasmError::kInvalidRegisterName);
      if (!r.ok) throw std::runtime_error("Unable to get register slice.");
      qubits = std::move(r.indices);
      AdvanceToken();
    } else {
      for (int64_t i = 0; i < size; ++i) qubits.push_back(i);
    }
    measure_calls.push_back(qubits);
    auto v = std::make_unique<ClassicalVariable>(dtype::kBit, "meas_" + std::to_string(measure_calls.size()), false,
                                                 std::vector<int64_t>{static_cast<int64_t>(qubits.size())}, 0);
    // Bit k takes the outcome of the k-th qubit listed, in the order written. A qubit without a
    // scripted outcome measures 0, since the map's operator[] creates a zero entry.
    for (size_t k = 0; k < qubits.size(); ++k) std::get<8>(v->storage.values)[k] = static_cast<uint8_t>(outcomes[qubits[k]]);
    ++runs;
    measurement_vars.push_back(std::move(v));
    return *measurement_vars.back();
  }
  bool IsSubroutineName(const std::string& name) override { return subroutines.count(name) != 0; }
  SubroutineCallResult CallSubroutine(QuantumCircuit*, Token& name) override {
    // The function is fetched before any token is read, because the name passed in may be the
    // current token itself, which AdvanceToken replaces.
    auto fn = subroutines.at(name.text);
    int depth = 0;
    // For f(g(1), 2) the depth goes 1, 2, 1, 0, and the loop stops with the outer ")" as the
    // current token. The end of input also stops it if the list is never closed.
    do {  // skip the argument list to its closing parenthesis
      AdvanceToken();
      if (current_.id == tok::kLeftParen) ++depth;
      if (current_.id == tok::kRightParen) --depth;
    } while (depth > 0 && current_.id != tok::kEndOfInput);
    return fn();
  }

  ErrorCode error_code = QasmError::kNone;
  SourcePlace fault_place;
  uint32_t last_type = 99;
  std::vector<int64_t> last_dims;

 private:
  // Turns the text at pos_ into one token and moves pos_ past it. At the end it gives kEndOfInput
  // again on each further call.
  Token Lex() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t')) ++pos_;
    Token t;
    if (pos_ >= text_.size()) {
      t.id = tok::kEndOfInput;
      return t;
    }
    const char c = text_[pos_];
    auto is_word = [](char x) { return std::isalnum(static_cast<unsigned char>(x)) || x == '_'; };
    if (c == '"') {
      size_t end = text_.find('"', pos_ + 1);
      // An unclosed string runs to the end of the text.
      if (end == std::string::npos) end = text_.size();
      t.text = text_.substr(pos_ + 1, end - pos_ - 1);
      t.id = tok::kIdentifier;
      // A string shares its id with identifiers and loses its quotes, so this mark is what tells
      // "101" in quotes from a name.
      t.value = kStringLiteralMark;
      pos_ = end + 1;
      return t;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && pos_ + 1 < text_.size() &&
                                                       std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
      size_t p = pos_;
      while (p < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[p])) || text_[p] == '.')) ++p;
      if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
        size_t q = p + 1;
        if (q < text_.size() && (text_[q] == '+' || text_[q] == '-')) ++q;
        // An exponent counts only if a digit follows: "1e-2" is one token, while "2e" gives the
        // number 2 and then the word e.
        if (q < text_.size() && std::isdigit(static_cast<unsigned char>(text_[q]))) {
          p = q;
          while (p < text_.size() && std::isdigit(static_cast<unsigned char>(text_[p]))) ++p;
        }
      }
      t.text = text_.substr(pos_, p - pos_);
      t.id = tok::kNumber;
      pos_ = p;
      return t;
    }
    if (is_word(c)) {
      size_t p = pos_;
      while (p < text_.size() && is_word(text_[p])) ++p;
      t.text = text_.substr(pos_, p - pos_);
      pos_ = p;
      static const std::map<std::string, int> keywords = {
          {"pi", 112},       {"PI", 112},     {"Pi", 112},      {"tau", 140},    {"euler", 141},
          {"true", 150},     {"false", 149},  {"sin", 113},     {"cos", 114},    {"tan", 115},
          {"ln", 116},       {"exp", 117},    {"sqrt", 118},    {"cbrt", 119},   {"asin", 120},
          {"arcsin", 120},   {"acos", 121},   {"arccos", 121},  {"atan", 122},   {"arctan", 122},
          {"ceiling", 123},  {"floor", 124},  {"log", 125},     {"mod", 126},    {"popcount", 127},
          {"rotr", 128},     {"rotl", 129},   {"bit", 132},     {"uint", 134},   {"int", 135},
          {"float", 136},    {"angle", 137},  {"complex", 138}, {"bool", 139},   {"real", 146},
          {"imag", 147},     {"sizeof", 188}, {"measure", 72},  {"e", 38},       {"E", 38}};
      auto it = keywords.find(t.text);
      t.id = it == keywords.end() ? tok::kIdentifier : it->second;
      return t;
    }
    // Tried before single characters, or "**" would be read as two separate "*" tokens.
    static const std::vector<std::pair<std::string, int>> ops = {
        {"**", 153}, {"||", 154}, {"&&", 155}, {"==", 156}, {"!=", 157}, {">=", 169}, {"<=", 170},
        {">>", 171}, {"<<", 172}, {"++", 151}};
    for (const auto& op : ops)
      if (text_.compare(pos_, op.first.size(), op.first) == 0) {
        t.text = op.first;
        t.id = op.second;
        pos_ += op.first.size();
        return t;
      }
    static const std::string punct = "\t\r\n !\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~";
    t.text = std::string(1, c);
    // The token id is the character's position in punct, so "!" gets 4. Reordering or inserting
    // characters would change the ids of all that follow.
    const size_t k = punct.find(c);
    t.id = k == std::string::npos ? 208 : static_cast<int>(k);
    ++pos_;
    return t;
  }

  std::string text_;
  size_t pos_ = 0;
  Token current_;
  // A stack: AdvanceToken takes from the back, so the last text pushed is read first.
  std::vector<std::string> pushed_;
  std::vector<int64_t> last_shape_;
  std::map<std::string, std::unique_ptr<ClassicalVariable>> vars_;
  std::map<std::string, int64_t> registers_;
};
