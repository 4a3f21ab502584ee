// Records of the OpenQASM 3 interpreter: scopes, the results of its index
// parsers and lookups, and the subroutine table entry.
#pragma once
#include <complex>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qasm/classical_value.h"
#include "qasm/qasm_source.h"
#include "qasm3/eval/array_evaluator.h"
#include "qasm3/eval/eval_context.h"
#include "qasm3/eval/numeric_value.h"

class ClassicalRegister;

// Variables found ahead of the scopes (a gate's parameters during a call).
using LocalVariables = Locals;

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
// Its names are found through the interpreter's ScopeNames, not by walking it.
struct Scope {
  std::vector<RegisterEntry> registers;
  std::vector<ScopeClassicalRegister> classical_registers;
  std::vector<std::unique_ptr<ClassicalVariable>> variables;
  bool is_subroutine_scope = false;
};

// Where the names of the scope stack are declared, found through an index: for
// each name, the places of its variables and registers, outermost scope first
// and, within a scope, in the order of their declarations. A program may
// declare a hundred thousand names, nest its blocks a thousand deep and look
// names up on every statement; a lookup looks at the places of its own name.
class ScopeNames {
 public:
  struct Place {
    std::size_t scope = 0;
    bool is_register = false;
    std::size_t position = 0;  // in the scope's variables, or registers
  };
  using Places = std::vector<Place>;

  // The places of a name; null when it has none.
  const Places* Find(const std::string& name) const {
    auto found = places_.find(name);
    return found == places_.end() || found->second.empty() ? nullptr : &found->second;
  }
  // A place after those of its scope and the scopes below it.
  void Add(const std::string& name, const Place& place) {
    Places& places = places_[name];
    auto at = places.end();
    while (at != places.begin() && std::prev(at)->scope > place.scope) --at;
    places.insert(at, place);
  }
  // Takes a place away; the variables after it in its scope move one down.
  void Remove(const std::string& name, const Place& place) {
    auto found = places_.find(name);
    if (found == places_.end()) return;
    Places& places = found->second;
    for (auto at = places.end(); at != places.begin();) {
      --at;
      if (at->scope == place.scope && at->is_register == place.is_register && at->position == place.position) {
        places.erase(at);
        return;
      }
    }
  }
  // A variable of `scope` that was after a removed one is now one place down.
  void MoveDown(const std::string& name, std::size_t scope, std::size_t position) {
    auto found = places_.find(name);
    if (found == places_.end()) return;
    for (Place& place : found->second)
      if (place.scope == scope && !place.is_register && place.position == position) {
        --place.position;
        return;
      }
  }
  void Clear() { places_.clear(); }

 private:
  // Names keep their (emptied) lists when their scopes end: a loop declares
  // the same names again on every turn.
  std::unordered_map<std::string, Places> places_;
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

// Where a statement stands: the program's own statements, those of a
// block, and the one statement that is the body of an `if`, an `else` or a
// loop.
enum class StatementPlace { kTopLevel, kBlock, kBody };

struct SliceComponent {
  bool is_range = false;
  int64_t index = 0;
  bool has_start = false, has_stop = false, has_step = false;
  int64_t start = 0, stop = 0, step = 0;
  SourcePlace index_at, start_at, stop_at;  // the last characters of the values written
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

// `place`, of these and IntegerResult: where the value ends (its last
// character), which a value the statement may not take is reported at.
struct DesignatorResult {
  bool ok = false;
  uint64_t value = 0;
  SourcePlace place;
};

struct NumberResult {
  bool ok = false;
  double value = 0.0;
};

struct RealResult {
  bool ok = false;
  double value = 0.0;
};

// A value read where an integer stands: `real` tells that it is of a real
// type (a float operand, a literal with a fraction or an exponent, a real
// division), whatever its value.
struct IntegerResult {
  bool ok = false;
  double value = 0.0;
  bool real = false;
  bool complex = false;  // a complex value, whose real part is `value`
  SourcePlace place;
};

struct BoolResult {
  bool ok = false;
  bool value = false;
};

struct ComplexResult {
  bool ok = false;
  std::complex<double> value{0.0, 0.0};
};

struct NumericResult {
  bool ok = false;
  NumericValue value;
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
  // Its opening brace, in the file that defines it: a call reads the body
  // there, wherever the call stands.
  std::unique_ptr<AnchoredPlace> body_place;
  int32_t return_type = 9;
  int64_t return_width = 64;
};

// One running subroutine call: what "return" hands back to it, and the first
// of its scopes (that of its body), from which its blocks count their nesting.
struct SubroutineFrame {
  const SubroutineDefinition* definition = nullptr;
  std::unique_ptr<ClassicalVariable> returned;
  std::size_t first_scope = 0;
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
