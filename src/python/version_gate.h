// The interpreter-version test of the module entry; free of Python headers so
// the C++ tests can exercise it.
#pragma once
#include <cstring>

// True when runtime_version starts with compiled_version and the next character
// is not a decimal digit ("3.11.9 ..." passes for "3.11", "3.110" does not).
inline bool InterpreterVersionAccepted(const char* runtime_version, const char* compiled_version) {
  const std::size_t len = std::strlen(compiled_version);
  if (std::strncmp(runtime_version, compiled_version, len) != 0) return false;
  const char next = runtime_version[len];
  return !(next >= '0' && next <= '9');
}
