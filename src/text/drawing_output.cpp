#include "text/drawing_output.h"

#include <algorithm>
#include <memory>

#include "circuit/circuit_copy.h"
#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "circuit/regular_file.h"
#include "circuit/text_helpers.h"
#include "text/circuit_text_drawer.h"
#include "text/number_text.h"
#include "text/text_encoding.h"

std::u32string DrawingHeader(const std::string& circuit_name, double global_phase) {
  std::u32string header;
  if (!circuit_name.empty()) header += U"Circuit Name: " + WidenText(circuit_name) + U" ";
  if (global_phase != 0.0) {
    header += U"Global Phase: " + WidenText(FixedNumberText(global_phase, 6));
  }
  return header;
}

namespace {

// The lines of a drawing, each as a range of a canvas row (empty where the
// segment lies past the row's end): one for every row of every fold.
template <typename Line>
void ForEachDrawingLine(const CircuitTextDrawer& drawer, const InterruptionCheck& check, Line&& line) {
  uint64_t first = 0;
  for (uint64_t last : drawer.fold_breaks) {
    for (uint64_t row = 0; row < drawer.row_count && row < drawer.canvas.size(); ++row) {
      PollInterruption(check);
      const std::u32string& cells = drawer.canvas[row];
      if (first >= cells.size() || last < first) {
        line(cells.data(), cells.data());
        continue;
      }
      const uint64_t end = std::min<uint64_t>(last + 1, cells.size());
      line(cells.data() + first, cells.data() + end);
    }
    first = last + 1;
  }
}

}  // namespace

std::vector<std::u32string> DrawingLines(const CircuitTextDrawer& drawer, const InterruptionCheck& check) {
  std::vector<std::u32string> lines;
  ForEachDrawingLine(drawer, check,
                     [&](const char32_t* begin, const char32_t* end) { lines.emplace_back(begin, end); });
  return lines;
}

std::string DrawingText(const CircuitTextDrawer& drawer, const std::u32string& header, const std::string& prefix,
                        const InterruptionCheck& check) {
  // Sized first: the drawing of a long circuit takes hundreds of megabytes,
  // and growing the text as it is written would hold twice that.
  uint64_t bytes = prefix.size();
  if (!header.empty()) bytes += Utf8Length(header.data(), header.data() + header.size()) + 1;
  ForEachDrawingLine(drawer, check, [&](const char32_t* begin, const char32_t* end) {
    bytes += Utf8Length(begin, end) + 1;
  });
  std::string text;
  text.reserve(bytes);
  text += prefix;
  if (!header.empty()) {
    AppendUtf8(header.data(), header.data() + header.size(), text);
    text += '\n';
  }
  ForEachDrawingLine(drawer, check, [&](const char32_t* begin, const char32_t* end) {
    AppendUtf8(begin, end, text);
    text += '\n';
  });
  return text;
}

namespace {

// The circuit as walk reads it (see caller_walk.h).
std::unique_ptr<CircuitCopy> StillCopy(const QuantumCircuit& circuit, const CallerWalk& walk) {
  return std::make_unique<CircuitCopy>(
      ReadStill(walk, [&](const InterruptionCheck& still) { return CopyCircuit(circuit, still); }));
}

// The drawing's text, made from the copy, which goes once it is drawn.
std::string DrawnText(std::unique_ptr<CircuitCopy>& copy, bool idle_wires, bool plot_barriers, int32_t fold,
                      const std::string& prefix, const InterruptionCheck& check) {
  const CircuitTextDrawer drawer(*copy, idle_wires, plot_barriers, fold, check);
  const std::u32string header = DrawingHeader(copy->name, drawer.global_phase);
  copy.reset();
  return DrawingText(drawer, header, prefix, check);
}

}  // namespace

std::string CircuitDrawingText(const QuantumCircuit& circuit, const CallerWalk& walk) {
  std::unique_ptr<CircuitCopy> copy = StillCopy(circuit, walk);
  std::string text;
  RunUnlocked(walk.unlocked, [&] { text = DrawnText(copy, true, true, 80, "", walk.check); });
  return text;
}

void DrawCircuit(const QuantumCircuit& circuit, const std::string& filename, bool plot_barriers, bool idle_wires,
                 int32_t fold, const CallerWalk& walk) {
  std::unique_ptr<CircuitCopy> copy = StillCopy(circuit, walk);
  // One text serves the file (after its byte-order mark) and the printing,
  // line by line. The file is written whole before the printing and takes
  // the old one's place only after it: a drawing that ends in an exception
  // (Ctrl-C while it prints too) leaves the old file.
  const std::string mark = filename.empty() ? "" : "\xEF\xBB\xBF";
  std::string text;
  std::unique_ptr<WritableRegularFile> file;
  const auto refuse = [] { throw RunTimeError("Unable to open file for writing circuit"); };
  // A file opened and then not written (a full disk, a file-size limit) is
  // named, as the OpenQASM writers name theirs.
  const auto failed = [&filename] {
    throw RunTimeError("Unable to write the drawing file: " + ValidUtf8Text(filename));
  };
  RunUnlocked(walk.unlocked, [&] {
    text = DrawnText(copy, idle_wires, plot_barriers, fold, mark, walk.check);
    if (filename.empty()) return;
    file = std::make_unique<WritableRegularFile>(filename, WritableRegularFile::Mode::kReplace);
    if (!file->IsOpen()) refuse();
    if (!WriteInPieces(*file, text, walk.check) || !file->Finish()) failed();
  });
  for (std::size_t at = mark.size(); at < text.size();) {
    PollInterruption(walk.check);
    const std::size_t end = text.find('\n', at);
    PrintLine(text.substr(at, end - at));
    at = end + 1;
  }
  // In place with the caller's lock held (see WritableRegularFile::Close).
  if (file && !file->Close(walk.check)) failed();
}
