// Runs a test's code on a thread of a small stack, as a Python thread
// started after threading.stack_size(32768) has: deep loads and writers
// must end with their reports there too, never run off the stack.
#pragma once
#include <pthread.h>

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
// that `bytes` are the body's, as they would be a Python thread's. A stack
// still refused as too small (EINVAL) is doubled, up to eight times.
inline void OnThreadWithStack(std::size_t bytes, const std::function<void()>& body) {
  bytes += ThreadStackOverhead();
  struct Call {
    const std::function<void()>* body;
    std::exception_ptr failure;
  } call{&body, nullptr};
  int started = EINVAL;
  pthread_t thread;
  for (std::size_t size = bytes; started == EINVAL && size <= 8 * bytes; size *= 2) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size);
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
  if (started != 0) throw std::runtime_error("no thread of a small stack: error " + std::to_string(started));
  pthread_join(thread, nullptr);
  if (call.failure) std::rethrow_exception(call.failure);
}
