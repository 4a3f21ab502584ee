// Exception classes of the system. Python sees them through pybind11's
// standard translation: RunTimeError -> RuntimeError, NotImplemented -> RuntimeError.
#pragma once
#include <stdexcept>
#include <string>

class RunTimeError : public std::runtime_error {
 public:
  explicit RunTimeError(const std::string& message) : std::runtime_error(message) {}
};

class NotImplemented : public std::logic_error {
 public:
  explicit NotImplemented(const std::string& function_name)
      : std::logic_error("Function '" + function_name + "' is not implemented.") {}
};
