// What the tests of random runaway program shapes share: a seeded source of
// choices, and the judgement of a load's outcome. A program either loads or
// is refused with a report that names the bound it met ("... exceeds <n>
// ..."), or runs out of memory; any other refusal means the shape got past
// the bounds into something else (or that the builder wrote a program the
// language refuses, which is a fault of the builder to mend).
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <new>
#include <regex>
#include <string>

#include "circuit/errors.h"
#include "runaway_guard.h"

namespace runaway_shapes {

// splitmix64: the same choices from a seed on every platform and library.
class Choices {
 public:
  explicit Choices(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  bool OneIn(int n) { return Below(n) == 0; }
  template <typename T>
  T Pick(std::initializer_list<T> options) {
    return options.begin()[Below(static_cast<int>(options.size()))];
  }
  const char* Pick(std::initializer_list<const char*> options) {
    return options.begin()[Below(static_cast<int>(options.size()))];
  }

 private:
  uint64_t state_;
};

inline std::string Repeated(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// "<stem><k>" for k = 0 .. count - 1, each followed by `separator`.
inline std::string Numbered(const std::string& stem, int count, const std::string& separator) {
  std::string out;
  for (int k = 0; k < count; ++k) out += stem + std::to_string(k) + separator;
  return out;
}

// The first line of a report names a bound: "Error E23: The program exceeds
// 2000000 steps.", "Error E23: The pow count exceeds 1000." and the like.
inline bool NamesABound(const std::string& report) {
  static const std::regex named("^Error E[0-9]+: The [a-z ]+ exceeds [0-9]+[ .].*");
  return std::regex_match(report.substr(0, report.find('\n')), named);
}

// The text to show of a failing program: its head and its tail.
inline std::string Shown(const std::string& program) {
  if (program.size() <= 1500) return program;
  return program.substr(0, 1000) + "\n[... " + std::to_string(program.size() - 1500) + " characters ...]\n" +
         program.substr(program.size() - 500);
}

struct Outcome {
  enum Kind { kLoaded, kRefused, kOutOfMemory, kOther } kind;
  std::string report;  // of a refusal, or what another exception said
};

// What `load` did: it returned, or threw RunTimeError (the refusal, whose
// report `report` gives), bad_alloc, or something else.
template <typename Load, typename Report>
Outcome OutcomeOf(Load&& load, Report&& report) {
  try {
    load();
    return {Outcome::kLoaded, ""};
  } catch (const RunTimeError& e) {
    return {Outcome::kRefused, report(e)};
  } catch (const std::bad_alloc&) {
    return {Outcome::kOutOfMemory, ""};
  } catch (const std::exception& e) {
    return {Outcome::kOther, e.what()};
  }
}

// Loads the program `build` makes of each seed from 1 to `seeds` with `load`,
// each under the guard, and expects every outcome to be one of the three,
// both loads and refusals to be among them (the shapes neither all fit nor
// all fail early), and the process's peak memory to stay well within what
// the lowered bounds allow (a sanitizer's allocator holds on to freed memory
// for a while: 700 MB more here), far below the gigabytes of a runaway.
inline void ExpectEveryShapeToEndAtANamedBound(uint64_t seeds, const std::function<std::string(uint64_t)>& build,
                                              const std::function<Outcome(const std::string&)>& load) {
  RunawayGuard guard(std::chrono::seconds(30), uint64_t{2} << 30);
  const uint64_t peak_before = RunawayGuard::PeakResidentBytes();
  uint64_t loaded = 0, refused = 0;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    const std::string program = build(seed);
    guard.Begin("seed " + std::to_string(seed) + ":\n" + Shown(program));
    const Outcome out = load(program);
    guard.End();
    loaded += out.kind == Outcome::kLoaded;
    refused += out.kind == Outcome::kRefused;
    if (out.kind == Outcome::kOther || (out.kind == Outcome::kRefused && !NamesABound(out.report))) {
      ADD_FAILURE() << "seed " << seed << ": " << out.report << "\n" << Shown(program);
    }
  }
  EXPECT_GT(loaded, seeds / 10);
  EXPECT_GT(refused, seeds / 10);
  EXPECT_LT(RunawayGuard::PeakResidentBytes(), peak_before + (uint64_t{1} << 30));
}

}  // namespace runaway_shapes
