/*
 * Supplies the pieces that turn a caller's option values into a RunOptions or a refusal. Mode
 * names resolve to their index in one table, and that index is the number BondLimitForMode later
 * switches on. A guide is checked string by string and refused by exception. The message texts are
 * constants, except two that are prefixes completed by the functions at the end, one of them with
 * a bound computed from the host's processor count.
 */
#include "execution/run_options.h"

#include <algorithm>
#include <cctype>

#include "circuit/errors.h"
#include "circuit/processors.h"
#include "execution/run_settings.h"

// Position is meaning here: AUTOMATIC at 3 matches the default of RunOptions::performance, and
// CUSTOM at 11 is the one mode whose limit is the caller's threshold. Reordering the names would
// silently select other bond limits.
const std::array<const char*, 12> RunModeNames = {
    "HIGHESTEFFICIENCY", "BALANCEDACCURACY", "HIGHESTACCURACY", "AUTOMATIC", "LIBERAL",    "STANDARD",
    "FIXED_128",         "FIXED_256",        "FIXED_512",       "FIXED_1024", "FIXED_2048", "CUSTOM",
};

RunOptions RunOptions::Defaults() {
  RunOptions options;
  // The one field whose default is not fixed in the struct. It is read at this call, so options
  // made earlier keep the precision they were given.
  options.is_double_precision = UseDoublePrecision();
  return options;
}

// The comparison is exact and case-sensitive: "automatic" gives -1, while its UpperCaseAscii form
// gives 3. Test for -1 before storing the result in the unsigned performance field, where it would
// become 4294967295 and select the default bond table.
int32_t FindRunMode(const std::string& name) {
  for (std::size_t i = 0; i < RunModeNames.size(); ++i) {
    if (name == RunModeNames[i]) return static_cast<int32_t>(i);
  }
  return -1;
}

std::string UpperCaseAscii(const std::string& text) {
  std::string upper(text);
  // toupper is undefined for negative values other than EOF, and a plain char above 127 can be
  // negative, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

void RequireGuideBitStrings(const std::vector<std::string>& guide) {
  for (const std::string& bits : guide) {
    // An empty string holds no wrong character and passes, as does an empty guide.
    if (bits.find_first_not_of("01") != std::string::npos) throw RunTimeError(run_option_messages::kGuide);
  }
}

int64_t MaxThreadsMessageBound(uint64_t processor_count) {
  // Converted to signed before subtracting, so 0 or 1 processors give a negative number instead of
  // wrapping to a huge one. 8 processors give 6, 64 are capped to 10, and 3 fall to 1.
  int64_t m = static_cast<int64_t>(processor_count) - 2;
  m = std::min<int64_t>(m, 10);
  return m >= 2 ? m : 1;
}

namespace run_option_messages {
const char* const kShots = "Invalid input for \"shots\". Try with an integer > 1.";
const char* const kSyncModePositional =
    "Invalid input for \"sync_mode\" of operation. Try with \"True\" or \"False\" value.";
const char* const kPerformancePositional =
    "Invalid input for \"Performance\". Try with an integer value between 0 and ";
const char* const kQuietPositional = "Invalid input for \"quiet\". Try either \"True\" or \"False\".";
const char* const kDefaultsPositional = "Invalid input for \"defaults\". Try either \"True\" or \"False\".";
const char* const kGenerateAmplitudePositional =
    "Invalid input for \"generate_amplitude\". Try either \"True\" or \"False\".";
const char* const kFile = "Invalid input for \"file\". Try with a filename.";
const char* const kTransferToCpuPositional =
    "Invalid input for \"transfer_to_cpu\". Try either \"True\" or \"False\".";
const char* const kThresholdPositional = "Invalid input for \"threshold\". Try a value greater than 2.";
const char* const kMaxThreadsPositional = "Invalid input for \"max_threads\". Try a value greater than 1.";
const char* const kDoublePrecisionPositional =
    "Invalid input for \"is_double_precision\". Try either \"True\" or \"False\".";
const char* const kMode = "Invalid input for \"mode\". Try either \"async\" or \"sync\".";
const char* const kPerformanceKeyword =
    "Invalid input for \"performance\". Try one of - \"HighestEfficiency\", \"BalancedAccuracy\", "
    "\"HighestAccuracy\", or , \"Automatic\".";
const char* const kQuietKeyword = "Invalid input for \"quiet\". Try either True or False.";
const char* const kDefaultsKeyword = "Invalid input for \"defaults\". Try either True or False.";
const char* const kGenerateAmplitudeKeyword = "Invalid input for \"generate_amplitude\". Try either True or False.";
const char* const kTransferToCpuKeyword = "Invalid input for \"transfer_to_cpu\". Try either True or False.";
const char* const kThresholdKeyword = "Invalid input for \"threshold\". Try with an integer > 8.";
// Ends in a space because KeywordMaxThreadsMessage appends the number.
const char* const kMaxThreadsKeyword = "Invalid input for \"max_threads\". Try with an integer 1 or an integer less than ";
const char* const kPrecision = "Invalid input for \"precision\". Try either \"single\" or \"double\".";
const char* const kGlobalPhase = "Invalid input for \"global_phase\". Try with a floating point value.";
const char* const kFinalLayout = "Invalid input for \"final_layout\". Try with an integer vector.";
const char* const kGuide = "Invalid input for \"guide\". Try bitstrings of 0s and 1s.";
const char* const kOpenQASM = "Invalid input for \"OpenQASM\".";
const char* const kInputsFormat = "Unable to process \"inputs\". Please check format.";
const char* const kInputsParamKey = "Key value \"param\" not found in \"inputs\".";
const char* const kInputsData = "Unable to parse the contained data in \"inputs\". Please check format.";
}  // namespace run_option_messages

std::string PositionalPerformanceMessage() {
  return std::string(run_option_messages::kPerformancePositional) + "10.";
}

std::string KeywordMaxThreadsMessage() {
  return std::string(run_option_messages::kMaxThreadsKeyword) +
         std::to_string(MaxThreadsMessageBound(HostProcessors()));
}
