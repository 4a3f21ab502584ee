// Records of user-defined gates and of gate statements, shared by both QASM
// front ends. In a stored gate body, a qubit entry k >= 0 is a circuit-wide
// qubit and -k-1 stands for the definition's qubit argument k.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qasm/qasm_tables.h"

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
};

struct GateDefinition {
  std::string name;
  std::vector<std::string> parameter_names;
  std::vector<std::string> qubit_names;
  std::vector<GateCallRecord> body;  // empty for an opaque declaration
};
