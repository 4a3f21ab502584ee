/*
 * Turns each warning into one key of a mutex-guarded set.
 */
#include "qasm3/run_warnings.h"

#include <utility>

bool RunWarnings::Give(const std::string& text, uint64_t place) {
  std::string key = text;
  // Keeps "a1" at 2 apart from "a" at 12.
  key += '\0';
  key += std::to_string(place);
  std::lock_guard<std::mutex> lock(mutex_);
  return given_.insert(std::move(key)).second;
}
