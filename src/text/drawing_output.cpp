#include "text/drawing_output.h"

#include <algorithm>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "text/circuit_text_drawer.h"
#include "text/number_text.h"
#include "text/text_encoding.h"

std::u32string DrawingHeader(const QuantumCircuit& circuit, double global_phase) {
  std::u32string header;
  if (!circuit.name.empty()) header += U"Circuit Name: " + WidenText(circuit.name) + U" ";
  if (global_phase != 0.0) {
    header += U"Global Phase: " + WidenText(FixedNumberText(global_phase, 6));
  }
  return header;
}

std::vector<std::u32string> DrawingLines(const CircuitTextDrawer& drawer, const InterruptionCheck& check) {
  std::vector<std::u32string> lines;
  uint64_t first = 0;
  for (uint64_t last : drawer.fold_breaks) {
    for (uint64_t row = 0; row < drawer.row_count && row < drawer.canvas.size(); ++row) {
      PollInterruption(check);
      const std::u32string& cells = drawer.canvas[row];
      if (first >= cells.size() || last < first) {
        lines.emplace_back();
        continue;
      }
      const uint64_t end = std::min<uint64_t>(last + 1, cells.size());
      lines.push_back(cells.substr(first, end - first));
    }
    first = last + 1;
  }
  return lines;
}

std::string CircuitDrawingText(const QuantumCircuit& circuit) {
  const CircuitTextDrawer drawer(circuit, true, true, 80);
  std::u32string text = DrawingHeader(circuit, drawer.global_phase);
  if (!text.empty()) text += U'\n';
  for (const std::u32string& line : DrawingLines(drawer)) {
    text += line;
    text += U'\n';
  }
  return EncodeUtf8(text);
}

void DrawCircuit(const QuantumCircuit& circuit, const std::string& filename, bool plot_barriers, bool idle_wires,
                 int32_t fold, const FileSection& section, const InterruptionCheck& check) {
  const CircuitTextDrawer drawer(circuit, idle_wires, plot_barriers, fold, check);
  std::vector<std::string> lines;
  const std::u32string header = DrawingHeader(circuit, drawer.global_phase);
  if (!header.empty()) lines.push_back(EncodeUtf8(header));
  for (const std::u32string& line : DrawingLines(drawer, check)) {
    lines.push_back(EncodeUtf8(line));
    PollInterruption(check);
  }

  if (!filename.empty()) {
    std::string bytes = "\xEF\xBB\xBF";
    for (const std::string& line : lines) {
      bytes += line;
      bytes += '\n';
      PollInterruption(check);
    }
    bool written = false;
    RunFileSection(section, [&] { written = ReplaceRegularFile(filename, bytes, check); });
    if (!written) throw RunTimeError("Unable to open file for writing circuit");
  }
  for (const std::string& line : lines) {
    PollInterruption(check);
    PrintLine(line);
  }
}
