// Records of the OpenQASM 3 interpreter: scopes, the results of its index
// parsers and lookups, and the subroutine table entry.
#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qasm/classical_value.h"
#include "qasm/qasm_source.h"
#include "qasm3/eval/array_evaluator.h"
#include "qasm3/eval/eval_context.h"
#include "qasm3/eval/numeric_value.h"

class ClassicalRegister;

// Variables that a subroutine call binds before the scopes are searched.
using LocalVariables = std::vector<ClassicalVariable*>;

// A classical register known to a loader by name ("creg" of OpenQASM 2.0);
// the OpenQASM 3 interpreter only carries the list along.
struct ScopeClassicalRegister {
  std::string name;
  int64_t size = 0;
  std::shared_ptr<ClassicalRegister> reg;
};

// One level of the scope stack. The scope owns its variables: popping the
// scope (or destroying the interpreter) frees each exactly once, and a
// variable's address stays the same while it lives, which aliases rely on.
struct Scope {
  std::vector<RegisterEntry> registers;
  std::vector<ScopeClassicalRegister> classical_registers;
  std::vector<std::unique_ptr<ClassicalVariable>> variables;
  bool is_subroutine_scope = false;

  ClassicalVariable* Find(const std::string& name) const {
    for (const auto& v : variables)
      if (v->name == name) return v.get();
    return nullptr;
  }
  int64_t IndexOf(const ClassicalVariable* variable) const {
    for (std::size_t i = 0; i < variables.size(); ++i)
      if (variables[i].get() == variable) return static_cast<int64_t>(i);
    return -1;
  }
};

// Result codes of blocks, control flow and subroutine calls.
enum StatementResult : int32_t {
  kStatementDone = 0,
  kStatementFailed = 1,
  kStatementEnd = 2,
  kStatementContinue = 3,
  kStatementBreak = 4,
  kStatementBlockEnd = 5,  // a "}" met as a statement: the enclosing block ends
  kStatementReturn = 6,    // "return" ran: the subroutine call ends
};

struct SliceComponent {
  bool is_range = false;
  int64_t index = 0;
  bool has_start = false, has_stop = false, has_step = false;
  int64_t start = 0, stop = 0, step = 0;
};

struct AliasElementRef {
  int64_t index = 0;     // position of the target in its scope's list
  int64_t position = 0;  // element of the target
  int64_t scope = 0;     // the target's scope
};

struct QubitRef {
  bool ok = false;
  int64_t qubit = -1;
};

struct ClassicalBitRef {
  bool ok = false;
  int64_t clbit = -1;
};

struct DesignatorResult {
  bool ok = false;
  uint64_t value = 0;
};

struct NumberResult {
  bool ok = false;
  double value = 0.0;
};

struct RealResult {
  bool ok = false;
  double value = 0.0;
};

struct BoolResult {
  bool ok = false;
  bool value = false;
};

struct ComplexResult {
  bool ok = false;
  std::complex<double> value{0.0, 0.0};
};

struct ComplexFloatResult {
  bool ok = false;
  std::complex<float> value{0.0f, 0.0f};
};

struct NumericResult {
  bool ok = false;
  NumericValue value;
};

struct UnsignedResult {
  bool ok = false;
  uint64_t value = 0;
};

// A quantum operand of a statement: register (or alias) name and the selected elements.
struct RegisterOperand {
  std::string name;
  std::vector<uint64_t> indices;
};

// One parameter of a subroutine: a qubit register (kind 0) or a classical
// variable template (kind 1), owned by the definition.
struct SubroutineParameter {
  int32_t kind = 1;
  RegisterEntry qubits;                          // kind 0: name and size
  std::unique_ptr<ClassicalVariable> variable;   // kind 1
  const std::string& Name() const { return kind == 0 ? qubits.name : variable->name; }
};

struct SubroutineDefinition {
  std::string name;
  std::vector<SubroutineParameter> parameters;
  std::unique_ptr<ReaderPosition> body_position;
  int32_t return_type = 9;
  int64_t return_width = 64;
};

bool IsSubroutineName(const std::vector<SubroutineDefinition>& table, const std::string& name);

// One running subroutine call: what "return" hands back to it.
struct SubroutineFrame {
  const SubroutineDefinition* definition = nullptr;
  std::unique_ptr<ClassicalVariable> returned;
};

// A switch value or case label, exactly: a 64-bit integer (a negative int,
// or one from 0 to 2^64 - 1), or the bits of a bit string past 64 bits,
// without its high zeros.
struct SwitchValue {
  bool negative = false;
  uint64_t word = 0;  // two's complement when negative
  std::vector<uint8_t> wide_bits;
  bool operator==(const SwitchValue& other) const {
    return negative == other.negative && word == other.word && wide_bits == other.wide_bits;
  }
};

// The values a for loop visits: a range, whose value of turn k is worked
// out on that turn (exactly for integers), or a list held as a constant
// variable of the loop's type.
struct LoopValues {
  uint64_t count = 0;
  bool is_range = false;
  bool is_integer_range = false;
  __int128 integer_start = 0, integer_step = 1;
  double real_start = 0.0, real_step = 1.0;
  std::unique_ptr<ClassicalVariable> list;
};

// A mutable array argument: its elements are copied back after the call.
struct ArrayBinding {
  ClassicalVariable* argument = nullptr;
  std::vector<uint64_t> elements;
  const ClassicalVariable* local = nullptr;
};

// The program's output of one shot: bit string and amplitude.
struct ShotOutputBits {
  std::string bits;
  std::complex<double> amplitude{0.0, 0.0};
};
