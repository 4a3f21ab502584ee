// OpenQASM 2.0 and OpenQASM 3 writers: a header, the register declarations,
// gate definitions for what the standard include file lacks (gates of this
// system and composite instructions) and one line per instruction.
//
// The text is always valid in its dialect. Composite instructions that a
// gate definition cannot hold (measurements, resets, barriers, delays or
// conditions inside, or records on qubits outside the composite) are written
// inline where they are used; what OpenQASM 2.0 cannot express at all (a
// condition on one bit of a wider register, a free parameter) is refused with
// a RunTimeError that says so.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "circuit/caller_walk.h"
#include "text/qasm_gate_library.h"

class QuantumCircuit;

// One distinct custom gate of an export, in collection order.
struct CustomGateRecord {
  std::string name;  // the composite's lower-cased gate name
  std::vector<double> params;
  int32_t id = 0;
  // Two composites share a definition only when, besides name and
  // parameters, their qubit count and their bodies (written relative to their
  // own qubits) agree; a label alone never makes two different gates one.
  std::size_t num_qubits = 0;
  std::string body_signature;
  std::string label;                         // label of the instance that is defined
  std::vector<std::string> parameter_names;  // free parameters of the body: the definition's formals
  std::string identifier;                    // name written in definition and calls
  bool defined = false;
};

struct QasmExportContext {
  bool definitions_started = false;
  int32_t next_id = 1;
  std::vector<CustomGateRecord> records;
};

// Equal lengths and every pair within 1e-9, or within 2^-52 of the larger magnitude.
bool CustomGateParamsEqual(const std::vector<double>& a, const std::vector<double>& b);

// The whole OpenQASM text of the circuit. Reads the circuit only, copying it
// first as walk says (circuit/caller_walk.h); the text is made from the copy
// inside walk's section, looking at walk's check.
std::string CircuitToQasm(const QuantumCircuit& circuit, QasmDialect dialect, const CallerWalk& walk = {});

// QuantumCircuit.qasm / qasm3. The text is built first; then it is written to
// filename when that is not empty (RunTimeError naming the file when it
// cannot be written), and printed when formatted is true. Returns the text,
// or an empty string when it was printed. The circuit is read only while it
// is copied; the text is made from the copy, and the file written, inside
// walk's section (the Python binding lets go of the interpreter lock there).
// The file is taken as every file the library writes is
// (circuit/regular_file.h). What walk's checks throw ends the call, and a
// file it stops is left as it was.
std::string ExportQasm(const QuantumCircuit& circuit, QasmDialect dialect, bool formatted,
                       const std::string& filename, const CallerWalk& walk = {});
