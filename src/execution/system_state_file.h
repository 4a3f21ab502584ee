// The system-state file: a header describing the circuit (name, global phase,
// counts, registers, final layout, precision) followed by the engine's payload.
// A circuit that marks its classical bits (an output register, a register
// that discards, a stored value: circuit/shown_clbits.h) is written as
// version "00.03.000", whose header holds those marks after the classical
// registers, with the bits that store 1; one that stores a 0 too as version
// "00.04.000", whose header then lists the bits that store 0; any other as
// version "00.02.000", which has no room for them and is what a reader of
// that version takes. Each is the oldest version that says all the circuit
// holds. "00.01.000" (always double precision, no precision field and no end
// mark) is also read.
#pragma once
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "circuit/caller_walk.h"
#include "circuit/regular_file.h"
#include "engine/system_state_file_io.h"
#include "execution/state_description.h"

class QuantumCircuit;
namespace HalcyonForge {
class Result;
}

extern const char* const kSystemStateVersionStoredZeros;  // "00.04.000"
extern const char* const kSystemStateVersionMarked;  // "00.03.000"
extern const char* const kSystemStateVersion;        // "00.02.000"
extern const char* const kSystemStateVersionLegacy;  // "00.01.000"

// Limits a restored circuit must respect. The qubit range is the circuit's; the
// classical-bit cap keeps a few bytes of file from asking for gigabytes of
// per-bit storage.
constexpr int64_t kStateFileMaxQubits = 1000;
constexpr int64_t kStateFileMaxClbits = int64_t{1} << 20;

struct SystemStateHeader {
  int version = 2;  // 1 to 4; the writer chooses 2, 3 or 4 itself (see above)
  std::string date;
  std::string time;
  uint64_t header_size = 0;  // as read; the writer computes its own
  std::string circuit_name;
  double global_phase = 0.0;
  int64_t qubit_count = 0;
  int64_t clbit_count = 0;
  std::vector<SystemStateRegister> quantum_registers;
  std::vector<SystemStateRegister> ancilla_registers;
  std::vector<SystemStateRegister> classical_registers;  // with their marks (versions 3 and 4)
  std::vector<uint64_t> clbits_holding_one;               // versions 3 and 4
  std::vector<uint64_t> clbits_storing_zero;              // version 4 only
  std::vector<uint64_t> final_layout;
  uint64_t precision = 1;  // versions 2 to 4
  uint64_t end_mark = 4;   // versions 2 to 4
};

// The version a header of these contents is written in: 4 when it stores a
// 0, else 3 when it marks a classical register or stores a 1, else 2.
int SystemStateVersionFor(const SystemStateHeader& header);

// Bytes of the header written for these contents, from its signature to its
// end mark.
uint64_t SystemStateHeaderSize(const SystemStateHeader& header);

// Writes a header of the version SystemStateVersionFor chooses; the version
// and the header size are computed, not taken from the argument. Raises
// "Error writing to file." when a write fails.
void WriteSystemStateHeader(std::ostream& out, const SystemStateHeader& header);

// Reads and checks a header while the process-wide precision is double or not.
// Every count is checked against the bytes that remain; on return the header
// describes a circuit of 1 to 1000 qubits whose register sizes add up to its
// counts, whose final layout is empty or a permutation of its qubits, whose
// stored values lie in its classical bits, one value to a bit, and whose
// precision matches.
SystemStateHeader ReadSystemStateHeader(StateFileReader& reader, bool double_precision);

// The circuit and simulation state stored in the file at path; every run of
// the circuit starts from that state (its core keeps it as the start state)
// and applies the circuit's instructions. The circuit shows the classical
// bits the saved one showed: its registers keep their marks and its bits
// their stored values (none in a file of an earlier version). A non-empty name replaces the
// stored one. Nothing outside the new circuit changes unless the whole file
// is valid. The file is read as circuit/regular_file.h reads files; anything
// but a regular file is "Unable to open the file: " + path. The file is read
// and its state checked inside section, with check looked at along the way;
// what it throws ends the restore, which then changes nothing.
std::shared_ptr<QuantumCircuit> RestoreCircuitFromStateFile(const std::string& path, const std::string& name,
                                                           const UnlockedSection& section = {},
                                                           const InterruptionCheck& check = {});

// Writes the state of the result's finished run to path, creating missing
// directories. The header describes the circuit as that run saw it (kept
// with the run's engine core, see StateDescription), so the file restores to
// the run's state whatever the circuit did since; a header that would not
// match the state is refused before anything is written. A result whose job
// failed or was cancelled is refused with "Job failed: " and why. The file is
// taken as every file the library writes is (circuit/regular_file.h):
// anything but a regular file or a new one is "Unable to open the file: " +
// path, and a save that fails leaves the file at path as it was.
// Directories, file and engine payload are handled inside section; the
// engine's mutex is held while the header is made and the state written. A
// circuit or register name holding a NUL, which no restore reads back whole,
// is refused with "Error writing to file." before the file is touched. check
// is looked at while the state is made ready and written; what it throws
// ends the save, and leaves the file at path as it was.
void SaveSystemStateToDiskFile(HalcyonForge::Result& result, const std::string& path,
                               const UnlockedSection& section = {}, const InterruptionCheck& check = {});
