#include "circuit/output_sink.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

// One installable sink; the call itself runs outside the lock so that a sink
// may print again or be replaced while it runs.
class SinkSlot {
 public:
  OutputSink Set(OutputSink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(sink_, sink);
    return sink;
  }
  OutputSink Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_;
  }

 private:
  std::mutex mutex_;
  OutputSink sink_;
};

// Never destroyed: a program on another thread may still print while the
// process's exit handlers run.
SinkSlot& LineSlot() {
  static SinkSlot& slot = *new SinkSlot;
  return slot;
}

SinkSlot& TextSlot() {
  static SinkSlot& slot = *new SinkSlot;
  return slot;
}

}  // namespace

OutputSink SetOutputSink(OutputSink sink) { return LineSlot().Set(std::move(sink)); }

void PrintLine(const std::string& text) {
  if (OutputSink sink = LineSlot().Get()) {
    sink(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

OutputSink SetTextSink(OutputSink sink) { return TextSlot().Set(std::move(sink)); }

void PrintText(const std::string& text) {
  if (OutputSink sink = TextSlot().Get()) {
    sink(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
