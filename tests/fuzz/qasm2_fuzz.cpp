// libFuzzer target over the OpenQASM 2.0 text loader: every input either
// loads or fails with a std::exception; anything else (a crash, a sanitizer
// report, a hang, a foreign exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "circuit/output_sink.h"
#include "fuzz_deadline.h"
#include "qasm/qasm2_loader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_deadline::TheWatchdog().Start(fuzz_deadline::TimeoutSeconds(*argc, *argv));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool silenced = [] {
    SetTextSink([](const std::string&) {});
    SetOutputSink([](const std::string&) {});
    return true;
  }();
  (void)silenced;
  fuzz_deadline::InputDeadline deadline;
  const std::string text(reinterpret_cast<const char*>(data), size);
  qasm2 loader;
  // Gate definitions that multiply end at these bounds instead of the time-out
  // (a call takes about a microsecond under the sanitizers).
  loader.gate_call_limit = 1'000'000;
  loader.instruction_limit = 100'000;
  try {
    loader.loads(text);
  } catch (const std::exception&) {
  }
  // A loader object must load again after whatever happened.
  try {
    loader.loads("OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[1];\nh q[0];\n");
  } catch (const std::exception&) {
    __builtin_trap();
  }
  return 0;
}
