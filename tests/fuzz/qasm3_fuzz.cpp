// libFuzzer target over the OpenQASM 3 interpreter (OpenQASM.loads): every
// input either loads or fails with a std::exception; anything else (a crash,
// a sanitizer report, a hang, a foreign exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "circuit/output_sink.h"
#include "circuit/quantum_circuit.h"
#include "fuzz_deadline.h"
#include "qasm3/openqasm.h"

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
  {
    OpenQASM loader;
    loader.quiet = true;
    // Endless loops, huge programs and gate calls that multiply end at these
    // bounds instead of the time-out.
    loader.loop_iteration_limit = 10000;
    loader.instruction_limit = 100000;
    loader.pow_limit = 1000;
    loader.step_limit = 5'000'000;
    loader.classical_memory_limit = uint64_t{64} << 20;
    try {
      loader.LoadString(text, "", false, 0.0);
    } catch (const std::exception&) {
    }
  }
  // A fresh interpreter loads a plain program after whatever happened.
  OpenQASM loader;
  loader.quiet = true;
  try {
    loader.LoadString("OPENQASM 3;\ninclude \"stdgates.inc\";\nqubit[2] q;\nh q;\n", "", false, 0.0);
  } catch (const std::exception&) {
    __builtin_trap();
  }
  return 0;
}
