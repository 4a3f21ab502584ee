// The warnings of a file run, which interprets its program once per shot.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

// A warning that a shot on a shot thread held for the run to print: its text
// (with its line end) and the place of the statement in its input's text.
struct HeldWarning {
  std::string text;
  uint64_t place = 0;
};

// A statement warns once per run, in whichever shot first meets it, as it
// warns once per load however often it runs there. The run's shots share one
// record, on every thread; it holds one entry per statement that warned.
class RunWarnings {
 public:
  // Whether the warning is new to the run, which from now on has given it:
  // its text, which names the input and the line, and the offset of the
  // statement in that input's text (which, unlike its column, needs no look
  // for where the line starts).
  bool Give(const std::string& text, uint64_t place);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> given_;
};
