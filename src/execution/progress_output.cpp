/*
 * Passes text to a replaceable sink, or to stdout when none is set.
 */
#include "execution/progress_output.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {
std::mutex sink_mutex;
TextSink& CurrentSink() {
  static TextSink sink;
  return sink;
}
}  // namespace

TextSink SetProgressSink(TextSink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  std::swap(CurrentSink(), sink);
  return sink;
}

void PrintText(const std::string& text) {
  TextSink sink;
  {
    std::lock_guard<std::mutex> lock(sink_mutex);
    // Copied so the call runs unlocked; a sink that itself calls PrintText would otherwise block
    // on sink_mutex.
    sink = CurrentSink();
  }
  if (sink) {
    sink(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}
