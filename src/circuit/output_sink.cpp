#include "circuit/output_sink.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {
std::mutex sink_mutex;
OutputSink& CurrentSink() {
  static OutputSink sink;
  return sink;
}
}  // namespace

OutputSink SetOutputSink(OutputSink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  std::swap(CurrentSink(), sink);
  return sink;
}

void PrintLine(const std::string& text) {
  OutputSink sink;
  {
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink = CurrentSink();
  }
  if (sink) {
    sink(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  }
}
