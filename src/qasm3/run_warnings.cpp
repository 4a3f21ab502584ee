#include "qasm3/run_warnings.h"

#include <utility>

bool RunWarnings::Give(const std::string& text, uint64_t column) {
  std::string place = text;
  place += '\0';
  place += std::to_string(column);
  std::lock_guard<std::mutex> lock(mutex_);
  return given_.insert(std::move(place)).second;
}
