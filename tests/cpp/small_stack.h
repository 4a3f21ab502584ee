// Runs a test's code on a thread of a small stack, as a Python thread
// started after threading.stack_size(32768) has: deep loads and writers
// must end with their reports there too, never run off the stack.
#pragma once
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "circuit/call_stack.h"

// Python's smallest thread stack. A sanitizer's larger frames, and its own
// work in the calls that start a thread (a stack trace at every free), get
// eight times as much, so that the test's own code before a load still fits;
// a load still needs a thread of its own there.
constexpr std::size_t kSmallStack = std::size_t{32} << 10 << (kStackScale > 1 ? 3 : 0);

// The thread-local data of the test binary and of a sanitizer's runtime
// comes out of every thread's stack: the thread is given that much more, so
// that `bytes` are the body's, as they would be a Python thread's. The stack
// is the test's own, of exactly that size, with a page that faults below it:
// the C library would hand a new thread a cached stack of up to four times
// the size asked for. A stack still refused as too small (EINVAL) is
// doubled, up to eight times.
inline void OnThreadWithStack(std::size_t bytes, const std::function<void()>& body) {
  bytes += ThreadStackOverhead();
  const std::size_t page = 4096;
  bytes = (bytes + page - 1) / page * page;
  struct Call {
    const std::function<void()>* body;
    std::exception_ptr failure;
  } call{&body, nullptr};
  int started = EINVAL;
  pthread_t thread;
  void* region = MAP_FAILED;
  std::size_t mapped = 0;
  for (std::size_t size = bytes; started == EINVAL && size <= 8 * bytes; size *= 2) {
    if (region != MAP_FAILED) munmap(region, mapped);
    mapped = size + page;
    region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (region == MAP_FAILED) throw std::runtime_error("no room for a thread's stack");
    mprotect(region, page, PROT_NONE);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, static_cast<char*>(region) + page, size);
    started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
          Call& c = *static_cast<Call*>(argument);
          try {
            (*c.body)();
          } catch (...) {
            c.failure = std::current_exception();
          }
          return nullptr;
        },
        &call);
    pthread_attr_destroy(&attributes);
  }
  if (started != 0) {
    munmap(region, mapped);
    throw std::runtime_error("no thread of a small stack: error " + std::to_string(started));
  }
  pthread_join(thread, nullptr);
  munmap(region, mapped);
  if (call.failure) std::rethrow_exception(call.failure);
}

// How a report of a load left on a stack smaller than a load is given
// begins, after its code: it names the stack, not the program's nesting.
constexpr const char kSmallLoadStackReport[] = "The stack the load was given (";

// Keeps RunWithStack on the calling thread while it lives (AllowStackThreads),
// and lets it start threads again when it goes, also where the test fails or
// throws on the way: later tests of the binary find the switch as it was.
class NoStackThreads {
 public:
  NoStackThreads() { AllowStackThreads(false); }
  ~NoStackThreads() { AllowStackThreads(true); }
  NoStackThreads(const NoStackThreads&) = delete;
  NoStackThreads& operator=(const NoStackThreads&) = delete;
};
