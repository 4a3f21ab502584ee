// Where every shot's outcome goes: the job's result and, when the run was
// given one, the amplitude output file.
#pragma once
#include <complex>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace HalcyonForge {
class Result;
}
class EngineClass;
class OutputFile;

struct MeasurementStore {
  HalcyonForge::Result* result = nullptr;
  // The backend's output mutex: one line at a time, whatever thread writes it.
  std::mutex* output_mutex = nullptr;
  OutputFile* file = nullptr;  // null or not open: no file
  bool write_amplitude = false;
  // What a shot stores instead of its measured bits (a program's output bits).
  const std::function<std::string(const std::string&)>* shot_output = nullptr;
};

// Why a string of bits names no basis state of an engine of num_qubits
// qubits, or null when it names one: it must hold one 0 or 1 per qubit. The
// engine would answer either fault with an amplitude of 0 that no state has.
const char* AmplitudeBitstringFault(const std::string& bits, uint64_t num_qubits);

// The amplitude a shot's line carries: that of the basis state its stored
// bits name (what a run shows, not every bit the engine holds), as
// get_amplitude names each stored string. RunTimeError with the fault when
// they name none; a run that writes amplitudes is refused before it starts
// unless its stored strings name basis states (RequireBitPerQubit).
std::complex<double> StoredBitsAmplitude(EngineClass& engine, const std::string& stored);

// The file line of one shot, without its line end: the bits alone, or the
// bits, the real and the imaginary part in "%.8e", separated by one blank.
std::string FormatMeasurementLine(const std::string& bitstring, std::complex<double> amplitude, bool write_amplitude);

// Writes the shot's line when the store writes a file, then stores the bit
// string in the result (up to its limit): a shot is in the result only once
// its line is in the file, and its line is written only once the result has
// room for it. A failed write ends the run with RunTimeError "Error writing
// to file: <path>", the file left at its last whole line and the shot not
// stored; running out of memory for the bit strings ends it with
// std::bad_alloc before the line is written.
void StoreMeasurement(const MeasurementStore& store, const std::string& bitstring, std::complex<double> amplitude);

// Reorders bits by layout: character i takes the character at the first
// position j whose entry equals i; characters without such an entry stay. A
// layout shorter than bits (or empty) leaves them unchanged.
void ApplyFinalLayout(const std::vector<uint64_t>& layout, std::string& bits);
