// The run options of BackendV2.run as one table: a row for each way an option
// can be given, by its place among the values after the circuit or by
// keyword, with the Python objects it takes, how it converts into its member
// of RunOptions, and the message that refuses it. Both kinds of argument are
// parsed from it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "circuit/errors.h"
#include "circuit/global_phase.h"
#include "execution/run_options.h"
#include "python/bind_execution_support.h"
#include "python/file_name.h"
#include "python/parameter_inputs.h"

namespace hfl_python {

namespace {

namespace msg = run_option_messages;

// What a value must be before it converts.
enum class Takes {
  kInt,          // an int, bool included
  kExactBool,    // True or False and nothing else
  kText,         // a str or a bytes object
  kNone,         // None, which stands for the option left out
  kConvertible,  // whatever the conversion takes
};

bool Accepts(Takes takes, py::handle value) {
  switch (takes) {
    case Takes::kInt:
      return PyLong_Check(value.ptr()) != 0;
    case Takes::kExactBool:
      return PyBool_Check(value.ptr()) != 0;
    case Takes::kText:
      return PyUnicode_Check(value.ptr()) != 0 || PyBytes_Check(value.ptr()) != 0;
    case Takes::kNone:
      return value.is_none();
    case Takes::kConvertible:
      return true;
  }
  return false;
}

// Converts an accepted value into its member; `refusal` is the row's message,
// for a value that converts but lies outside what the option allows.
using Conversion = void (*)(py::handle value, RunOptions& options, const std::string& refusal);

template <auto Member>
using MemberType = std::remove_reference_t<decltype(std::declval<RunOptions&>().*Member)>;

// The value as a C++ `Wire` (an int32_t sign-extends into a 64-bit member).
template <auto Member, typename Wire>
void As(py::handle value, RunOptions& options, const std::string&) {
  options.*Member = value.cast<Wire>();
}

template <auto Member, int32_t Lowest, int32_t Highest>
void InRange(py::handle value, RunOptions& options, const std::string& refusal) {
  const auto v = value.cast<int32_t>();
  if (v < Lowest || v > Highest) throw RunTimeError(refusal);
  options.*Member = static_cast<MemberType<Member>>(v);
}

// Text upper-cased byte by byte, stored as its index among Words.
template <auto Member, const auto& Words>
void WordOf(py::handle value, RunOptions& options, const std::string& refusal) {
  const std::string word = UpperCaseAscii(value.cast<std::string>());
  for (std::size_t i = 0; i < Words.size(); ++i) {
    if (word == Words[i]) {
      options.*Member = static_cast<MemberType<Member>>(i);
      return;
    }
  }
  throw RunTimeError(refusal);
}

const std::array<const char*, 2> kModeWords = {"ASYNC", "SYNC"};
const std::array<const char*, 2> kPrecisionWords = {"SINGLE", "DOUBLE"};

// The precision, remembered as chosen by the run.
void PrecisionFlag(py::handle value, RunOptions& options, const std::string& refusal) {
  As<&RunOptions::is_double_precision, bool>(value, options, refusal);
  options.precision_given = true;
}

void PrecisionWord(py::handle value, RunOptions& options, const std::string& refusal) {
  WordOf<&RunOptions::is_double_precision, kPrecisionWords>(value, options, refusal);
  options.precision_given = true;
}

void GlobalPhase(py::handle value, RunOptions& options, const std::string&) {
  options.global_phase = value.cast<double>();
  options.global_phase_given = true;
}

void Nothing(py::handle, RunOptions&, const std::string&) {}

// A file name as every other call that names a file takes it, and refused
// as they refuse it.
void FileOption(py::handle value, RunOptions& options, const std::string&) {
  options.file = FileName::From(value).path;
}

// Refused here, before a file run loads its program or anything changes.
void GuideStrings(py::handle value, RunOptions& options, const std::string&) {
  std::vector<std::string> guide = value.cast<std::vector<std::string>>();
  RequireGuideBitStrings(guide);
  options.guide = std::move(guide);
}

void ProgramInputs(py::handle value, RunOptions& options, const std::string&) {
  ReadParameterInputs(value, options.inputs);
}

// The two messages whose text is worked out: the positional performance's
// upper value, and the keyword max_threads's bound on this host.
const std::string kPerformancePositionalText = PositionalPerformanceMessage();
const std::string kMaxThreadsKeywordText = KeywordMaxThreadsMessage();

constexpr int kKeyword = -1;

struct OptionRow {
  const char* name;  // the keyword, or the option a positional value gives
  int position;      // among the values after the circuit; kKeyword for a keyword
  Takes takes;
  Conversion convert;
  // Null: the conversion refuses with messages of its own, unguarded.
  const char* message;
  // A file name: the Python errors of its conversion (TypeError for what is
  // no name, ValueError for a NUL in it, UnicodeEncodeError for a str with
  // no bytes, what an __fspath__ raises) reach the caller as open() raises
  // them, not as the option's message.
  bool as_open = false;
};

// Positional rows in the order of their places, then the keywords in the
// order they are looked up (and so refused). A positional value is first
// tested for its type; every value then converts inside a guard that turns a
// failure (an int beyond the option's width, a str that is not UTF-8) into
// its option's message, whichever way it was given; a file name's own
// errors are the exception (as_open). A keyword wins over the
// positional value of its option; keywords not in the table are ignored.
const OptionRow kRunOptionTable[] = {
    {"shots", 0, Takes::kInt, As<&RunOptions::shots, int32_t>, msg::kShots},
    {"sync_mode", 1, Takes::kExactBool, As<&RunOptions::sync_mode, bool>, msg::kSyncModePositional},
    {"performance", 2, Takes::kInt, InRange<&RunOptions::performance, 0, 11>,
     kPerformancePositionalText.c_str()},
    {"quiet", 3, Takes::kExactBool, As<&RunOptions::quiet, bool>, msg::kQuietPositional},
    {"defaults", 4, Takes::kExactBool, As<&RunOptions::defaults, bool>, msg::kDefaultsPositional},
    {"generate_amplitude", 5, Takes::kExactBool, As<&RunOptions::generate_amplitude, bool>,
     msg::kGenerateAmplitudePositional},
    {"file", 6, Takes::kConvertible, FileOption, msg::kFile, true},
    {"transfer_to_cpu", 7, Takes::kExactBool, As<&RunOptions::transfer_to_cpu, bool>,
     msg::kTransferToCpuPositional},
    {"threshold", 8, Takes::kInt, As<&RunOptions::threshold, int32_t>, msg::kThresholdPositional},
    {"max_threads", 9, Takes::kInt, As<&RunOptions::max_threads, int32_t>, msg::kMaxThreadsPositional},
    {"is_double_precision", 10, Takes::kExactBool, PrecisionFlag, msg::kDoublePrecisionPositional},

    {"shots", kKeyword, Takes::kConvertible, As<&RunOptions::shots, int32_t>, msg::kShots},
    {"mode", kKeyword, Takes::kText, WordOf<&RunOptions::sync_mode, kModeWords>, msg::kMode},
    {"performance", kKeyword, Takes::kText, WordOf<&RunOptions::performance, RunModeNames>,
     msg::kPerformanceKeyword},
    {"quiet", kKeyword, Takes::kConvertible, As<&RunOptions::quiet, bool>, msg::kQuietKeyword},
    {"defaults", kKeyword, Takes::kConvertible, As<&RunOptions::defaults, bool>, msg::kDefaultsKeyword},
    {"generate_amplitude", kKeyword, Takes::kConvertible, As<&RunOptions::generate_amplitude, bool>,
     msg::kGenerateAmplitudeKeyword},
    {"file", kKeyword, Takes::kConvertible, FileOption, msg::kFile, true},
    {"transfer_to_cpu", kKeyword, Takes::kConvertible, As<&RunOptions::transfer_to_cpu, bool>,
     msg::kTransferToCpuKeyword},
    {"threshold", kKeyword, Takes::kConvertible, As<&RunOptions::threshold, int64_t>, msg::kThresholdKeyword},
    {"max_threads", kKeyword, Takes::kConvertible, As<&RunOptions::max_threads, int32_t>,
     kMaxThreadsKeywordText.c_str()},
    {"precision", kKeyword, Takes::kText, PrecisionWord, msg::kPrecision},
    {"global_phase", kKeyword, Takes::kConvertible, GlobalPhase, msg::kGlobalPhase},
    {"final_layout", kKeyword, Takes::kConvertible, As<&RunOptions::final_layout, std::vector<int64_t>>,
     msg::kFinalLayout},
    {"guide", kKeyword, Takes::kConvertible, GuideStrings, msg::kGuide},
    // No program type can be passed yet.
    {"OpenQASM", kKeyword, Takes::kNone, Nothing, msg::kOpenQASM},
    {"inputs", kKeyword, Takes::kConvertible, ProgramInputs, nullptr},
};

void Apply(const OptionRow& row, py::handle value, RunOptions& options) {
  if (row.message == nullptr) {
    row.convert(value, options, std::string());
    return;
  }
  const std::string message = row.message;
  if (!Accepts(row.takes, value)) throw RunTimeError(message);
  try {
    row.convert(value, options, message);
  } catch (const py::error_already_set&) {
    if (row.as_open) throw;
    throw RunTimeError(message);
  } catch (const py::builtin_exception&) {
    if (row.as_open) throw;
    throw RunTimeError(message);
  } catch (const std::exception&) {
    throw RunTimeError(message);
  }
}

}  // namespace

RunOptions ParseRunOptions(const py::args& args, const py::kwargs& kwargs) {
  RunOptions options = RunOptions::Defaults();
  for (const OptionRow& row : kRunOptionTable) {
    if (row.position != kKeyword && static_cast<std::size_t>(row.position) < args.size()) {
      Apply(row, args[static_cast<std::size_t>(row.position)], options);
    }
  }
  for (const OptionRow& row : kRunOptionTable) {
    if (row.position == kKeyword && kwargs.contains(row.name)) Apply(row, py::object(kwargs[row.name]), options);
  }
  // A phase is an angle: NaN and infinity are refused here, before a file
  // run loads its program, as every other entry point of a phase refuses them.
  if (options.global_phase_given) RequireFinitePhase(options.global_phase);
  return options;
}

}  // namespace hfl_python
