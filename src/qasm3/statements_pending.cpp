// Statements still to come; each refuses with "Feature not supported.".
#include "circuit/errors.h"
#include "qasm3/openqasm.h"

bool OpenQASM::ExecuteLet(QuantumCircuit*, Token& token, uint64_t) { return Fail(48, token); }
bool OpenQASM::ExecutePrint(QuantumCircuit*, Token& token) { return Fail(48, token); }
StatementResult OpenQASM::CallSubroutine(QuantumCircuit*, Token& token, std::unique_ptr<ClassicalVariable>&) {
  Fail(48, token);
  return kStatementFailed;
}
