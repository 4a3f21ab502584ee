// The options of one run of BackendV2.run, the twelve performance-mode names
// and the messages with which bad option values are refused. The Python
// argument parsing itself lives in the binding layer.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "circuit/parameter_input.h"

class OpenQASM;

struct RunOptions {
  int64_t shots = 1;
  bool sync_mode = true;
  uint32_t performance = 3;  // AUTOMATIC
  bool quiet = true;
  bool defaults = true;
  bool generate_amplitude = false;
  std::string file;
  // Where `file` was found at the run's call (NameOutputFile), which the run
  // opens whatever directory the process has moved to since; empty before.
  std::string file_named;
  bool transfer_to_cpu = true;
  int64_t threshold = 64;
  int64_t max_threads = 10;
  bool is_double_precision = false;
  // The run chose its precision (positional is_double_precision or keyword
  // precision); otherwise it took the current run setting.
  bool precision_given = false;
  // Given only with the keyword global_phase; a run without it keeps the
  // circuit's own phase.
  bool global_phase_given = false;
  double global_phase = 0.0;
  std::vector<int64_t> final_layout;
  std::vector<std::string> guide;
  std::vector<ParameterInput> inputs;
  std::shared_ptr<OpenQASM> OpenQASM_program;
  // Maps each shot's measured bits to what the result stores (a program's
  // output bits); empty: the measured bits themselves.
  std::function<std::string(const std::string&)> shot_output;

  // Defaults, with the precision taken from the current run setting.
  static RunOptions Defaults();
};

// Index = performance mode.
extern const std::array<const char*, 12> RunModeNames;

// Index of name among RunModeNames; -1 when it is none of them.
int32_t FindRunMode(const std::string& name);

// Upper-cases byte by byte with the default locale's mapping.
std::string UpperCaseAscii(const std::string& text);

// Refuses, with the guide message, a guide whose strings hold any character
// but '0' and '1': the engine would read every other byte as outcome 1, and
// each byte of a multi-byte character as a qubit of its own.
void RequireGuideBitStrings(const std::vector<std::string>& guide);

// N of the keyword max_threads message: min(processors - 2, 10) when that is
// at least 2, else 1.
int64_t MaxThreadsMessageBound(uint64_t processor_count);

// Messages of refused options.
namespace run_option_messages {
extern const char* const kShots;
extern const char* const kSyncModePositional;
extern const char* const kPerformancePositional;  // followed by "10."
extern const char* const kQuietPositional;
extern const char* const kDefaultsPositional;
extern const char* const kGenerateAmplitudePositional;
extern const char* const kFile;
extern const char* const kTransferToCpuPositional;
extern const char* const kThresholdPositional;
extern const char* const kMaxThreadsPositional;
extern const char* const kDoublePrecisionPositional;
extern const char* const kMode;
extern const char* const kPerformanceKeyword;
extern const char* const kQuietKeyword;
extern const char* const kDefaultsKeyword;
extern const char* const kGenerateAmplitudeKeyword;
extern const char* const kTransferToCpuKeyword;
extern const char* const kThresholdKeyword;
extern const char* const kMaxThreadsKeyword;  // followed by the bound
extern const char* const kPrecision;
extern const char* const kGlobalPhase;
extern const char* const kFinalLayout;
extern const char* const kGuide;
extern const char* const kOpenQASM;
extern const char* const kInputsFormat;
extern const char* const kInputsParamKey;
extern const char* const kInputsData;
}  // namespace run_option_messages

// The full text of the positional performance refusal.
std::string PositionalPerformanceMessage();
// The full text of the keyword max_threads refusal on this host.
std::string KeywordMaxThreadsMessage();
