/*
 * Rate-limits interruption checks with a separate steady-clock deadline per thread, moved on only
 * when due.
 */
#include "circuit/interruption_poll.h"

#include <chrono>

bool InterruptionPollDue() {
  thread_local std::chrono::steady_clock::time_point next_check{};
  const auto now = std::chrono::steady_clock::now();
  if (now < next_check) return false;
  next_check = now + std::chrono::milliseconds(50);
  return true;
}
