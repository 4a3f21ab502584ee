// One instruction of a circuit as a line in the manner of an OpenQASM
// statement, for progress display.
#pragma once
#include <string>

#include "circuit/instruction.h"

class QuantumCircuit;
struct CircuitCopy;

// Writes into text; qubits and bits are named through the circuit's registers
// (RunTimeError "Invalid Qubit Index: ..." / "Invalid Classical Bit Index: ..."
// for an index no register holds, text then unchanged).
void InstructionToText(std::string& text, const Instruction& instruction, const QuantumCircuit& circuit);
// The same through the registers of a copy (CopyCircuitRegisters).
void InstructionToText(std::string& text, const Instruction& instruction, const CircuitCopy& circuit);
