// What the expression evaluators need from the interpreter that runs them:
// the token stream, the error state, variable and register lookups, index
// parsing, mid-program measurement and subroutine calls. The interpreter
// implements it; tests implement it with a small in-memory context.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "qasm/qasm_common.h"
#include "qasm3/comma_list.h"
#include "qasm3/eval/eval_values.h"

class QuantumCircuit;

// Token.value of a word that came from a double-quoted string: a value to
// read, never the name of a variable.
constexpr int64_t kStringLiteralMark = 1;

struct IndexListResult {
  bool ok = false;
  std::vector<int64_t> indices;
  // The (last) part was one index alone (`c[1]`), not a range or a list
  // (`c[1:1]`, `c[{1}]`): it selects an element, not elements.
  bool single = false;
};

struct SubroutineCallResult {
  // 0 done, 1 failed (code stored), 2 `end` ran, 3 `continue` escaped, 4 `break` escaped.
  int code = 1;
  // The returned temporary; the evaluator that called owns and destroys it.
  std::unique_ptr<ClassicalVariable> returned;
};

// Variables bound by name ahead of the scopes: the parameters of a gate while
// a call of it runs (the interpreter's kind finds them by name, as a gate may
// have thousands); none anywhere else. A few listed ones do for a test.
class Locals {
 public:
  Locals() = default;
  Locals(std::initializer_list<const ClassicalVariable*> listed) : listed_(listed) {}
  virtual ~Locals() = default;
  virtual const ClassicalVariable* Find(const std::string& name) const {
    for (const ClassicalVariable* v : listed_)
      if (v != nullptr && v->name == name) return v;
    return nullptr;
  }

 private:
  std::vector<const ClassicalVariable*> listed_;
};

class EvalContext {
 public:
  virtual ~EvalContext() = default;

  virtual Token& CurrentToken() = 0;
  // Next token becomes current; line ends and comments are skipped unless it is ";".
  virtual void AdvanceToken() = 0;
  virtual void PushBackText(const std::string& text) = 0;

  virtual void SetErrorCode(ErrorCode code) = 0;
  virtual ErrorCode GetErrorCode() const = 0;
  // Where the report of a failure puts its caret (QASMCommon::fault_place).
  virtual SourcePlace& FaultPlace() = 0;
  // The last character of what the evaluator read last, before the token
  // it stands on: of the token it stepped past last, or of a number's whole
  // literal (its imaginary suffix too). A value that cannot be taken is
  // reported there, under its last character. Unknown where the tokens
  // record no places.
  virtual SourcePlace ValueEnd() const { return SourcePlace(); }

  // The current token starts a numeric literal; on return it is the literal's last token.
  virtual bool ParseNumber(double& value) = 0;
  // After ParseNumber: the token after the literal becomes current, as
  // AdvanceToken makes it, the literal's imaginary suffix "im" taken on the
  // way when it has one (true then). The suffix stands right after the
  // literal or after blanks on its line, never after a line end or a comment.
  virtual bool AdvancePastNumber() = 0;
  // The same, also giving the literal's text; an integer literal's text is
  // its decimal digits alone, so integer evaluators read it exactly.
  virtual bool ParseNumberText(double& value, std::string& text) {
    text = CurrentToken().text;
    return ParseNumber(value);
  }

  virtual ClassicalVariable* LookupVariable(const std::string& name) = 0;
  virtual ClassicalVariable* FindVariable(const std::string& name) = 0;
  // An array whose declaration has been read before its variable exists
  // (the interpreter's first pass): its type and dimensions alone, no
  // values, which is all sizeof reads. Null for any other name.
  virtual const ClassicalVariable* ArrayShapeAhead(const std::string&) { return nullptr; }
  virtual bool IsRegister(const std::string& name) = 0;
  virtual int64_t GetRegisterSize(const std::string& name) = 0;
  // Alias-aware bit read; stores kInvalidParameter or kOutOfRange and throws on a bad
  // variable or position.
  virtual int ReadBit(const ClassicalVariable& variable, uint64_t position) = 0;

  // The current token is "["; on success it is left on the closing "]".
  // Indices are checked against the bound (never clamped): one outside it
  // stores range_error (kInvalidRegisterName of a qubit register's,
  // kInvalidArrayIndex of bits).
  virtual IndexListResult ParseIndexList(QuantumCircuit* circuit, int64_t bound, ErrorCode range_error) = 0;
  // Flat row-major element indices of a slice; throws (with a stored code) on failure.
  virtual std::vector<uint64_t> ParseSliceIndices(QuantumCircuit* circuit, const std::vector<int64_t>& dims) = 0;
  virtual void SetLastOperand(uint32_t type, const std::vector<int64_t>& dims) = 0;
  // Shape of the slice that ParseSliceIndices parsed last: one count per
  // dimension given as a range, none when each was given a single index.
  virtual std::vector<int64_t> LastSliceShape() = 0;

  // Runs the circuit built so far when one of these bits was measured and not yet read back.
  virtual void RefreshMeasuredBits(QuantumCircuit* circuit, const ClassicalVariable& variable,
                                   const std::vector<uint64_t>& bits) = 0;
  // The same for every bit of the variable, without a list of them.
  virtual void RefreshMeasuredVariable(QuantumCircuit* circuit, const ClassicalVariable& variable) {
    std::vector<uint64_t> all(static_cast<std::size_t>(variable.count));
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
    RefreshMeasuredBits(circuit, variable, all);
  }
  // The current token is the first of a measurement's operand (a register
  // or alias, whole or with its index part, or a physical qubit "$n"): reads
  // it, measures its qubits into a new uniquely named bit variable (element
  // k the operand's k-th qubit), runs, and returns the variable, with the
  // token after the operand current. Throws, its code stored, on failure.
  virtual const ClassicalVariable& MeasureOperand(QuantumCircuit* circuit) = 0;

  // Whether the expression from the current token on, up to what closes it,
  // has a bit-string operand, as a store into bits decides it; read ahead and
  // given back. A context that cannot read ahead reads every operand as bits.
  virtual bool HasBitStringOperand(const Locals&) { return true; }
  // Whether the index part that the current "[" opens is one index alone
  // (`c[1]`, a single bit), not a range or a list (`c[1:1]`, `c[{1}]`,
  // bits of a register however few); read ahead and given back. A context
  // that cannot read ahead takes every index part for a single index.
  virtual bool IndexPartIsSingle() { return true; }
  // While a constant's initialiser, a width or a size is read: it reads
  // constants alone, so a variable, a subroutine call or a measurement there
  // is refused as an unknown name is. A context without the mode reads every
  // name (ConstantReading switches it).
  virtual bool ReadsConstantsOnly() const { return false; }
  // Whether the size of what a name names (a register, a bit variable or an
  // array) is fixed before the program runs, as a declaration writes it: an
  // alias's is not (its index parts may read variables), nor that of an
  // array parameter of `#dim` dimensions (its argument's, call by call).
  // Where constants alone are read, `sizeof` reads such sizes alone.
  virtual bool HasConstantSize(const std::string& name) {
    (void)name;
    return true;
  }
  virtual void SetConstantsOnly(bool on) { (void)on; }
  // Counts `count` values of `bytes` each that an evaluation makes towards
  // the program's bounds on work and on the memory its values hold; they are
  // held until the evaluation that made them ends. Past a bound it stores
  // the code and throws EvalFailure. A context without bounds counts nothing.
  virtual void CountMadeValues(uint64_t count, uint64_t bytes) {
    (void)count;
    (void)bytes;
  }
  // Where the held values stand, and the release of those counted after a mark.
  virtual uint64_t TemporaryMark() { return 0; }
  virtual void ReleaseTemporaries(uint64_t mark) { (void)mark; }
  // The report of an evaluation that met kLoadStackReserve.
  virtual std::string StackDepthReport() const { return kStackDepthReport; }
  // Stores the code of a bound that the program went past, with the report
  // that names it; a context without such reports keeps the code alone.
  virtual void SetLimitError(ErrorCode code, const std::string& message) {
    (void)message;
    SetErrorCode(code);
  }

  virtual bool IsSubroutineName(const std::string& name) = 0;
  // The current token is the subroutine's name; on return it is the call's last token.
  virtual SubroutineCallResult CallSubroutine(QuantumCircuit* circuit, Token& name) = 0;
};

// Names read while it lives are constants alone, when `on` or when an outer
// reading already reads constants alone.
class ConstantReading {
 public:
  ConstantReading(EvalContext& ctx, bool on) : ctx_(ctx), outer_(ctx.ReadsConstantsOnly()) {
    ctx_.SetConstantsOnly(outer_ || on);
  }
  ~ConstantReading() { ctx_.SetConstantsOnly(outer_); }
  ConstantReading(const ConstantReading&) = delete;
  ConstantReading& operator=(const ConstantReading&) = delete;

 private:
  EvalContext& ctx_;
  const bool outer_;
};

// Whether a local or a visible variable has the name.
inline bool NamesVariable(EvalContext& ctx, const Locals& locals, const std::string& name) {
  return locals.Find(name) != nullptr || ctx.LookupVariable(name) != nullptr;
}

// A failure inside an evaluator: the code is stored first, then this is thrown.
class EvalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value the evaluator cannot take (a division by zero, a value out of a
// type's range): reported under the value's last character, unless the
// fault recorded a place of its own.
[[noreturn]] inline void FailWith(EvalContext& ctx, ErrorCode code, const char* text) {
  ctx.SetErrorCode(code);
  if (!ctx.FaultPlace().Known()) ctx.FaultPlace() = ctx.ValueEnd();
  throw EvalFailure(text);
}
[[noreturn]] inline void FailKeepingCode(const char* text) { throw EvalFailure(text); }
// A failure at the token the evaluator stands on, one it cannot read there
// (a token no expression has there, a name nothing declares): the report's
// caret goes under it. `code`, when given, is stored first.
[[noreturn]] inline void FailAtToken(EvalContext& ctx, const char* text) {
  ctx.FaultPlace() = ctx.CurrentToken().place;
  throw EvalFailure(text);
}
[[noreturn]] inline void FailAtToken(EvalContext& ctx, ErrorCode code, const char* text) {
  ctx.SetErrorCode(code);
  FailAtToken(ctx, text);
}

// A built-in function's call from its word: "(" and its arguments, as many
// as the function takes, read as every list is (ReadCommaList), argument k
// by `argument(k)`, which leaves the token after it current. The ")" is
// left current for the caller to close the call.
template <typename Argument>
void ReadBuiltinArguments(EvalContext& ctx, int word, const char* missing_paren, Argument&& argument) {
  ctx.AdvanceToken();
  if (ctx.CurrentToken().id != tok::kLeftParen) FailAtToken(ctx, QasmError::kLeftParenExpected, missing_paren);
  ctx.AdvanceToken();
  ReadCommaList(
      ctx.CurrentToken(), tok::kRightParen, BuiltinArguments(word), [&ctx](Token&) { ctx.AdvanceToken(); },
      [&argument](Token&, std::size_t k) {
        argument(k);
        return true;
      },
      [&ctx](Token&, ListFault fault) -> bool {
        if (fault == ListFault::kSeparatorExpected) FailAtToken(ctx, QasmError::kCommaExpected, "Comma expected.");
        FailAtToken(ctx, QasmError::kRightParenExpected, "Missing )");
      });
}

// The token protocol of every entry that takes a token: evaluation starts at
// `token`; on success `token` becomes the token that ended the expression and
// its text is pushed back so the caller may read it again; on any failure
// nothing is handed back (the error code stays stored) and false is returned.
// The values an evaluation makes are released when it ends (its result
// goes to the caller, who stores it); running out of memory is no failure of
// the expression and leaves as itself.
template <typename Evaluate>
bool RunWithTokenProtocol(EvalContext& ctx, Token& token, Evaluate&& evaluate) {
  struct Temporaries {
    EvalContext& ctx;
    const uint64_t mark;
    ~Temporaries() { ctx.ReleaseTemporaries(mark); }
  } temporaries{ctx, ctx.TemporaryMark()};
  ctx.CurrentToken() = token;
  try {
    evaluate();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
  token = ctx.CurrentToken();
  ctx.PushBackText(token.Written());
  return true;
}

// Bounds how deeply expressions nest (parentheses, prefix operators, powers,
// function arguments) so that hostile input fails with kExpressionError, in a
// report that names the bound, instead of exhausting the stack. One counter
// per thread, shared by every evaluator; an expression's own operand is no
// nesting, so kMaxDepth levels are what a program may write. A subroutine
// call's body counts its expressions' levels from none again (a Frame):
// the bound is on the nesting an expression's text writes, and how deep
// calls go is the bound on nested calls, with the stack check behind both.
// Each level entered is work of its own, beyond the characters that open it
// (a parenthesis costs several times what reading it does), and counts
// kSteps steps of the program.
class NestingGuard {
 public:
  static constexpr int kMaxDepth = 256;
  static constexpr uint64_t kSteps = 4;
  explicit NestingGuard(EvalContext& ctx) {
    if (++Depth() > kMaxDepth + 1) {
      --Depth();
      const std::string report = "The expression exceeds " + std::to_string(kMaxDepth) + " levels of nesting.";
      ctx.SetLimitError(QasmError::kExpressionError, report);
      throw EvalFailure(report);
    }
    if (StackLeft() < kLoadStackReserve) {
      --Depth();
      // The code of every place where a program's nesting meets the stack
      // (OpenQASM::CheckStackLeft): where it runs out tells nothing of the
      // program.
      const std::string report = ctx.StackDepthReport();
      ctx.SetLimitError(QasmError::kFeatureUnsupported, report);
      throw EvalFailure(report);
    }
    try {
      ctx.CountMadeValues(kSteps, 0);
    } catch (...) {
      --Depth();
      throw;
    }
  }
  ~NestingGuard() { --Depth(); }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

  // While it lives, expressions nest from level 0 (a subroutine call's body);
  // the levels of the expression that made the call come back with its end.
  class Frame {
   public:
    Frame() : outer_(Depth()) { Depth() = 0; }
    ~Frame() { Depth() = outer_; }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

   private:
    const int outer_;
  };

 private:
  static int& Depth() {
    static thread_local int depth = 0;
    return depth;
  }
};
