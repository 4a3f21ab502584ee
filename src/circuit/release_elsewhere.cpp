#include "circuit/release_elsewhere.h"

#include <exception>
#include <new>
#include <utility>

#include "circuit/give_back.h"
#include "circuit/thread_data.h"

void ReleaseElsewhere(std::shared_ptr<void> object) {
  if (!object) return;
  try {
    // The thread holds the last reference: the object goes when it has run.
    StartThread(nullptr, [](std::shared_ptr<void> held) { held.reset(); }, std::move(object)).detach();
  } catch (const std::exception&) {
    // No thread: the object goes with the copy that did not reach one, here.
  }
}

void RethrowOutOfMemory(std::exception_ptr failure) {
  try {
    ModuleThread thread = StartThread(nullptr, [](std::exception_ptr held) { held = nullptr; }, std::move(failure));
    thread.join();
  } catch (const std::exception&) {
    // No thread: the exception goes here, with the copy that did not reach
    // one. (A thread's end wakes the give-back itself.)
    failure = nullptr;
    GiveBackSoon();
  }
  throw std::bad_alloc();
}
