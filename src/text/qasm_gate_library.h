// What the two OpenQASM dialects offer the writers beside the words of
// circuit/qasm_words.h (the gates of the standard include files, the words an
// identifier must not take): definitions for the gates of this system that
// those files lack, and the Euler angles that write a 2x2 matrix as the
// built-in U gate.
#pragma once
#include <complex>
#include <string>

#include "circuit/qasm_words.h"

// A gate definition for a gate that the include file lacks, written in terms
// of the include file's gates ("gate dcx a, b {\n...}\n\n"); nullptr when the
// library has none for the name.
const char* LibraryGateDefinition(QasmDialect dialect, const std::string& name);

// Every gate name that LibraryGateDefinition knows, in the order its
// definitions are written.
const char* const* LibraryGateNames(std::size_t* count);

// Composite labels that are written as calls of the include file's gate of
// that name, never defined: the number of parameters and qubits the gate
// takes, or false when the name is not one of them.
bool StandardCompositeSignature(QasmDialect dialect, const std::string& lower_name, std::size_t* num_params,
                                std::size_t* num_qubits);

// A 2x2 unitary as e^{i phase} U(theta, phi, lambda), the phase stored when
// phase is not null; false when the matrix is not unitary (IsTypedUnitary)
// or holds a value that is not finite.
bool UnitaryToEulerAngles(const std::complex<double> m[2][2], double* theta, double* phi, double* lambda,
                          double* phase = nullptr);
