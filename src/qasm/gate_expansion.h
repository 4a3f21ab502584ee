// The work that calls of user-defined gates multiply, shared by both loaders.
// A gate whose body calls another twice, nested twenty deep, makes millions
// of calls from one statement; an empty body records nothing that a bound on
// instructions would see; `pow` repeats a call as often as its count says.
// Each loader sends every gate call it makes through one routine, which
// charges the call here. The meter counts over the whole program, runs the
// loader's interruption check every kUnitsPerCheck units (so Ctrl-C stops an
// expansion as it stops a loop) and asks the loader whether the work still
// fits its bounds.
#pragma once
#include <cstdint>

#include "circuit/instruction.h"
#include "qasm/qasm_common.h"

class GateExpansionMeter {
 public:
  // A unit is a gate call or less (tens to hundreds of nanoseconds): the
  // check, which reads the clock, runs a few thousand times a second at most.
  static constexpr uint64_t kUnitsPerCheck = 1024;

  GateExpansionMeter() = default;
  GateExpansionMeter(const GateExpansionMeter&) = delete;
  GateExpansionMeter& operator=(const GateExpansionMeter&) = delete;
  virtual ~GateExpansionMeter() = default;

  // Charges `units` of expansion work. False when the loader's bounds refuse
  // it (the loader has stored the report of the bound; the load ends there).
  // What the interruption check throws ends the load.
  bool ChargeExpansion(uint64_t units) {
    charged_ = SaturatingSum(charged_, units);
    if (units >= until_check_) {
      until_check_ = kUnitsPerCheck;
      CheckExpansionInterrupt();
    } else {
      until_check_ -= units;
    }
    return AdmitExpansion(charged_, units);
  }
  // Units charged since the load began.
  uint64_t ExpansionCharged() const { return charged_; }

 protected:
  // Each load counts afresh.
  void ResetExpansionMeter() {
    charged_ = 0;
    until_check_ = kUnitsPerCheck;
  }
  // The loader's interruption check (it looks at the clock first).
  virtual void CheckExpansionInterrupt() = 0;
  // Whether the program's work, `charged` units in all now that `units` more
  // came, fits the loader's bounds. When it does not, the loader stores the
  // report of the bound it passed and returns false.
  virtual bool AdmitExpansion(uint64_t charged, uint64_t units) = 0;

 private:
  uint64_t charged_ = 0;
  uint64_t until_check_ = kUnitsPerCheck;
};

// Records of a list with those nested in composites, each counted once: what
// a bound on instructions counts, as each record takes memory.
uint64_t RecordCount(const InstructionList& list);

// The same for the records after the first `counted` of the list, which only
// ever grows at its end.
uint64_t RecordCountAfter(const InstructionList& list, std::size_t counted);
