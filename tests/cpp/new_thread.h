// Runs a test's code on a thread of its own, whose first look at an
// interruption check (PollInterruption) is due at once: a test that needs the
// check looked at now waits for nothing, where on a thread that has looked
// already the next look is due only 50 ms later.
#pragma once
#include <exception>
#include <functional>
#include <thread>

inline void OnNewThread(const std::function<void()>& body) {
  std::exception_ptr failure;
  std::thread thread([&] {
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  thread.join();
  if (failure) std::rethrow_exception(failure);
}
