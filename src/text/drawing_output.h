// The circuit's text drawing as it reaches the user: the header line, the
// canvas cut into segment lines, print(qc) / str(qc) and draw().
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "circuit/caller_walk.h"
#include "circuit/interruption_poll.h"

class QuantumCircuit;
class CircuitTextDrawer;

// "Circuit Name: <name> " and "Global Phase: <phase>" where they apply; empty
// when neither does. A phase other than zero is shown whatever its sign.
std::u32string DrawingHeader(const std::string& circuit_name, double global_phase);

// One line per canvas row for every segment in turn; check is polled
// between them.
std::vector<std::u32string> DrawingLines(const CircuitTextDrawer& drawer, const InterruptionCheck& check = {});

// The header's line (where there is a header) and the lines of DrawingLines,
// each ending in a line feed, as UTF-8 after prefix; check is polled
// between the lines. Reads only the drawer's canvas.
std::string DrawingText(const CircuitTextDrawer& drawer, const std::u32string& header, const std::string& prefix,
                        const InterruptionCheck& check = {});

// The drawing with barriers, folded at 80 columns, header first, every line
// ending in a line feed, as UTF-8 (QuantumCircuit.__str__ / __repr__). The
// circuit is read only while it is copied, as walk says
// (circuit/caller_walk.h); the drawing is made from the copy, and its text
// written, inside walk's section (the Python binding lets go of the
// interpreter lock there). What walk's checks throw ends the call.
std::string CircuitDrawingText(const QuantumCircuit& circuit, const CallerWalk& walk = {});

// QuantumCircuit.draw: builds the whole drawing, writes it to filename when
// that is not empty (UTF-8 with a byte-order mark, RunTimeError "Unable to
// open file for writing circuit" on any failure), then prints it line by line.
// The circuit is read as CircuitDrawingText reads it; the drawing is made,
// and the file written, inside walk's section. The file is taken as every
// file the library writes is (circuit/regular_file.h). What walk's checks
// throw ends the call (they are looked at while it prints, too), and a file
// it stops is left as it was.
void DrawCircuit(const QuantumCircuit& circuit, const std::string& filename, bool plot_barriers, bool idle_wires,
                 int32_t fold, const CallerWalk& walk = {});
