/*
 * Routes printed text to the first taker: the thread's innermost hold, then its innermost
 * forwarding, then the installed sink, then standard output. Holds, forwardings and watches form
 * per-thread stacks, linked through outer_ and headed by thread-local pointers, while the two
 * sinks are shared by the whole process behind mutexes. An exception from a sink or a forwarding
 * is noted in the thread's watches before it travels on.
 */
#include "circuit/output_sink.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "circuit/fork_handlers.h"

namespace {

// One installable sink; the call itself runs outside the lock so that a sink
// may print again or be replaced while it runs.
class SinkSlot {
 public:
  // Around a fork (fork_handlers.h): the child prints through the slot too.
  void Hold() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }

  OutputSink Set(OutputSink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(sink_, sink);
    return sink;
  }
  OutputSink Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can run the sink after the lock is gone; a sink that prints or
    // installs another would otherwise deadlock on this mutex.
    return sink_;
  }

 private:
  std::mutex mutex_;
  OutputSink sink_;
};

// Never destroyed: a program on another thread may still print while the
// process's exit handlers run.
struct SinkSlots {
  SinkSlot line;
  SinkSlot text;
};

SinkSlots& Slots();

void HoldSlots() {
  Slots().line.Hold();
  Slots().text.Hold();
}

void ReleaseSlots() {
  Slots().text.Release();
  Slots().line.Release();
}

SinkSlots& Slots() { return MadeWithForkHandler<SinkSlots>({HoldSlots, ReleaseSlots, ReleaseSlots}); }
const MadeAtImport sink_slots_made_at_import([] { Slots(); });

SinkSlot& LineSlot() { return Slots().line; }

SinkSlot& TextSlot() { return Slots().text; }

thread_local HeldOutput* current_hold = nullptr;
thread_local SinkFailureWatch* current_watch = nullptr;
thread_local PrintForwarding* current_forwarding = nullptr;

// Calls the sink; what it throws is noted by the thread's watches on its way out.
void CallSink(const OutputSink& sink, const std::string& text) {
  try {
    sink(text);
  } catch (...) {
    SinkFailureWatch::NoteCurrentException();
    throw;
  }
}

}  // namespace

HeldOutput::HeldOutput() : outer_(current_hold) { current_hold = this; }

void HeldOutput::Stop() {
  // Lets the destructor run after an explicit Stop or a Replay without touching the stack again.
  if (!holding_) return;
  holding_ = false;
  if (current_hold == this) current_hold = outer_;
}

void HeldOutput::Replay() {
  // Must come first: with this hold still current, the prints below would land back in held_. An
  // outer hold, if there is one, receives them instead.
  Stop();
  std::vector<std::pair<bool, std::string>> held;
  // Emptied before printing, so a print that throws leaves nothing to be replayed twice.
  held.swap(held_);
  for (const auto& [line, text] : held) {
    if (line) {
      PrintLine(text);
    } else {
      PrintText(text);
    }
  }
}

bool HeldOutput::Keep(bool line, const std::string& text) {
  if (!current_hold) return false;
  current_hold->held_.emplace_back(line, text);
  return true;
}

HeldOutput* HeldOutput::Current() { return current_hold; }

// A null hold is allowed and turns holding off on this thread until the destructor restores the
// earlier one.
HeldOutput::Shared::Shared(HeldOutput* hold) : before_(current_hold) { current_hold = hold; }

HeldOutput::Shared::~Shared() { current_hold = before_; }

OutputSink SetOutputSink(OutputSink sink) { return LineSlot().Set(std::move(sink)); }

PrintForwarding::PrintForwarding(Forward forward) : forward_(std::move(forward)), outer_(current_forwarding) {
  current_forwarding = this;
}

PrintForwarding::~PrintForwarding() {
  if (current_forwarding == this) current_forwarding = outer_;
}

bool PrintForwarding::Forwarded(bool line, const std::string& text) {
  if (!current_forwarding) return false;
  try {
    current_forwarding->forward_(line, text);
  } catch (...) {
    SinkFailureWatch::NoteCurrentException();
    throw;
  }
  return true;
}

void PrintLine(const std::string& text) {
  if (HeldOutput::Keep(true, text)) return;
  if (PrintForwarding::Forwarded(true, text)) return;
  if (OutputSink sink = LineSlot().Get()) {
    CallSink(sink, text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

OutputSink SetTextSink(OutputSink sink) { return TextSlot().Set(std::move(sink)); }

void PrintText(const std::string& text) {
  if (HeldOutput::Keep(false, text)) return;
  if (PrintForwarding::Forwarded(false, text)) return;
  if (OutputSink sink = TextSlot().Get()) {
    CallSink(sink, text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The text may lack a line feed, so a buffered stream could keep a progress line unseen without
  // this flush.
  std::fflush(stdout);
}

SinkFailureWatch::SinkFailureWatch(std::exception_ptr& thrown) : thrown_(thrown), outer_(current_watch) {
  current_watch = this;
}

SinkFailureWatch::~SinkFailureWatch() {
  if (current_watch == this) current_watch = outer_;
}

void SinkFailureWatch::NoteCurrentException() {
  // Needs a handler in progress, as std::current_exception is null outside one; a watch that
  // already has an exception keeps that first one.
  for (SinkFailureWatch* watch = current_watch; watch != nullptr; watch = watch->outer_)
    if (!watch->thrown_) watch->thrown_ = std::current_exception();
}

SinkFailureWatch* SinkFailureWatch::Current() { return current_watch; }

SinkFailureWatch::Shared::Shared(SinkFailureWatch* watch) : before_(current_watch) { current_watch = watch; }

SinkFailureWatch::Shared::~Shared() { current_watch = before_; }
