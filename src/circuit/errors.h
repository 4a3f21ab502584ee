// Exception classes of the system. Python sees them through pybind11's
// standard translation: RunTimeError -> RuntimeError, NotImplemented -> RuntimeError,
// OutOfMemory (a std::bad_alloc with a message) -> MemoryError.
#pragma once
#include <new>
#include <stdexcept>
#include <string>

class RunTimeError : public std::runtime_error {
 public:
  explicit RunTimeError(const std::string& message) : std::runtime_error(message) {}
};

// A run option that the run cannot take. Some are found only once the run
// has begun (a program interpreted once per shot has its qubits once its
// first shot has read it): the run then ends with this as the caller's
// error, as a run that refuses the option at its call does, never as a
// fault of the program or of a shot.
class RunOptionRefusal : public RunTimeError {
 public:
  explicit RunOptionRefusal(const std::string& message) : RunTimeError(message) {}
};

class NotImplemented : public std::logic_error {
 public:
  explicit NotImplemented(const std::string& function_name)
      : std::logic_error("Function '" + function_name + "' is not implemented.") {}
};

// Refuses a request whose size is known to exceed the memory that can be had,
// naming what was asked for; seen from Python as MemoryError.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(const std::string& message) : message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};
