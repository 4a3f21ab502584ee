// Records of user-defined gates and of gate statements, shared by both QASM
// front ends. In a stored gate body, a qubit entry k >= 0 is a circuit-wide
// qubit and -k-1 stands for the definition's qubit argument k.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "qasm/qasm_tables.h"

// Where a call's count (of parameters or of operands) that its gate does not
// take is reported, in both dialects: a part past the `expected` ones under
// its first character (`extra`), a missing one where the reader finds it
// lacking (`missing`: the parameter list's ")", the call's ";"); no place
// where the count is the gate's.
inline SourcePlace MiscountPlace(int64_t expected, std::size_t read, const SourcePlace& extra,
                                 const SourcePlace& missing) {
  if (expected < 0 || static_cast<int64_t>(read) == expected) return SourcePlace();
  return static_cast<int64_t>(read) > expected ? extra : missing;
}

// One addressed qubit element of a gate call.
struct GateOperand {
  std::string register_name;
  uint64_t index = 0;
  bool indexed = false;  // false: the bare register, and index means nothing
};

// One ctrl / negctrl / inv / pow modifier of an OpenQASM 3 gate call.
struct GateModifier {
  int32_t kind = 0;   // tok::kCtrl, kNegctrl, kInv or kPow
  int64_t count = 1;  // the argument in parentheses, 1 when none is written
};

struct GateCallRecord {
  std::string register_name;
  std::vector<int64_t> qubits;
  std::vector<double> parameters;
  TokenId token = tok::kNoToken;
  std::string parameter_text;  // stored bodies: the raw parameter tokens, each followed by a blank
  std::string name;
  std::vector<int64_t> operand_sizes;
  std::vector<GateOperand> operands;
  std::vector<uint64_t> operand_expanded;
  std::vector<GateModifier> modifiers;
  bool inverse = false;
  // A call of a user gate: the definition's position in its loader's table,
  // resolved once (when a body is read, or a statement's call is), so that
  // every later call finds it without its name; -1 when not resolved.
  int64_t definition = -1;
};

struct GateDefinition {
  std::string name;
  std::vector<std::string> parameter_names;
  std::vector<std::string> qubit_names;
  std::vector<GateCallRecord> body;  // empty for an opaque declaration
  // The gate word of a definition named like a built-in gate whose text is
  // the one the writers give that gate (IsLibraryDefinition); tok::kNoToken
  // for any other. Such a definition is the built-in gate only while the
  // gates its body calls are (MeansBuiltinGate): the text alone says nothing
  // of what its calls mean.
  TokenId library_word = tok::kNoToken;

  // The names are added through these, which keep them found by name (a
  // signature may hold thousands): false, and nothing added, for a name the
  // list already holds.
  bool AddParameterName(const std::string& name) {
    if (!parameter_positions_.emplace(name, parameter_names.size()).second) return false;
    parameter_names.push_back(name);
    return true;
  }
  bool AddQubitName(const std::string& name) {
    if (!qubit_positions_.emplace(name, qubit_names.size()).second) return false;
    qubit_names.push_back(name);
    return true;
  }
  // Position of a parameter or qubit argument by name; -1 when none.
  int64_t ParameterPosition(const std::string& name) const { return Position(parameter_positions_, name); }
  int64_t QubitPosition(const std::string& name) const { return Position(qubit_positions_, name); }

 private:
  static int64_t Position(const std::unordered_map<std::string, std::size_t>& positions, const std::string& name) {
    auto found = positions.find(name);
    return found == positions.end() ? -1 : static_cast<int64_t>(found->second);
  }
  std::unordered_map<std::string, std::size_t> parameter_positions_;
  std::unordered_map<std::string, std::size_t> qubit_positions_;
};
