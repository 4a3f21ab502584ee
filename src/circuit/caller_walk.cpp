/*
 * Tests section before calling it, since calling an empty std::function throws
 * std::bad_function_call.
 */
#include "circuit/caller_walk.h"

void RunUnlocked(const UnlockedSection& section, const std::function<void()>& work) {
  if (section) {
    section(work);
  } else {
    work();
  }
}
