// The walks that read a caller's circuit (the OpenQASM writers, the drawing,
// control) while the caller's code may change it: what a check runs meanwhile
// (as Python's signal handlers do) never reaches the walk, and Ctrl-C that
// comes while the circuit is read is taken once it is let go.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "circuit/caller_walk.h"
#include "gates/gate_methods.h"
#include "operations/circuit_operations.h"
#include "text/drawing_output.h"
#include "text/qasm_writer.h"

namespace {

using Walk = std::function<std::string(const QuantumCircuit&, const CallerWalk&)>;

struct WalkCase {
  const char* name;
  Walk walk;
};

const WalkCase kWalks[] = {
    {"qasm", [](const QuantumCircuit& qc, const CallerWalk& w) {
       return ExportQasm(qc, QasmDialect::kOpenQasm2, false, "", w);
     }},
    {"qasm3", [](const QuantumCircuit& qc, const CallerWalk& w) {
       return ExportQasm(qc, QasmDialect::kOpenQasm3, false, "", w);
     }},
    {"drawing", [](const QuantumCircuit& qc, const CallerWalk& w) { return CircuitDrawingText(qc, w); }},
    {"control", [](const QuantumCircuit& qc, const CallerWalk& w) {
       return CircuitToQasm(*operations::Control(qc, 1, "controlled", "", w), QasmDialect::kOpenQasm2);
     }},
};

struct ChangeCase {
  const char* name;
  std::function<void(QuantumCircuit&)> change;
};

// What a handler may do to the circuit. Control refuses a measurement, so
// the bit that gets one is left to the writers and the drawing.
const ChangeCase kChanges[] = {
    {"clear", [](QuantumCircuit& qc) { qc.clear(); }},
    {"rebuild",
     [](QuantumCircuit& qc) {
       qc.clear();
       gates::h(qc, 1);
       gates::cx(qc, 1, 0);
     }},
    {"bit measured",
     [](QuantumCircuit& qc) {
       qc.AddClBits(1, "");
       gates::measure(qc, 1, qc.num_clbits - 1);
     }},
};

std::shared_ptr<QuantumCircuit> Built() {
  auto qc = std::make_shared<QuantumCircuit>(2, 2, "walked");
  for (int k = 0; k < 200; ++k) {
    gates::x(*qc, 0);
    gates::cx(*qc, 0, 1);
  }
  return qc;
}

// On a thread of its own, whose first look for Ctrl-C is due at once.
template <typename Work>
void OnFreshThread(Work&& work) {
  std::thread thread(std::forward<Work>(work));
  thread.join();
}

bool Applies(const WalkCase& walk, const ChangeCase& change) {
  return std::string(walk.name) != "control" || std::string(change.name) != "bit measured";
}

TEST(CallerWalk, WhatTheCheckChangesMeanwhileNeverReachesTheWalk) {
  for (const WalkCase& walk : kWalks) {
    for (const ChangeCase& change : kChanges) {
      if (!Applies(walk, change)) continue;
      auto qc = Built();
      const std::string before = walk.walk(*qc, {});
      int changes = 0;
      std::string text;
      CallerWalk checked;
      checked.check = [&] {
        if (changes++ == 0) change.change(*qc);
      };
      OnFreshThread([&] { text = walk.walk(*qc, checked); });
      EXPECT_GT(changes, 0) << walk.name << " " << change.name;
      EXPECT_EQ(text, before) << walk.name << " " << change.name;
    }
  }
}

TEST(CallerWalk, CtrlCWhileTheCircuitIsReadIsTakenAfterwardsAndTheCircuitReadAgain) {
  for (const WalkCase& walk : kWalks) {
    for (const ChangeCase& change : kChanges) {
      if (!Applies(walk, change)) continue;
      auto qc = Built();
      int looks = 0, handled = 0;
      std::string text;
      CallerWalk checked;
      // Ctrl-C comes at the first look, while the circuit is read; its
      // handler runs only once the walk has let go of what it read.
      checked.still = [&] {
        if (looks++ == 0) throw InterruptionDue();
      };
      checked.check = [&] {
        if (handled++ == 0) {
          EXPECT_EQ(looks, 1);
          change.change(*qc);
        }
      };
      OnFreshThread([&] { text = walk.walk(*qc, checked); });
      EXPECT_EQ(handled, 1) << walk.name << " " << change.name;
      EXPECT_EQ(text, walk.walk(*qc, {})) << walk.name << " " << change.name;
    }
  }
}

TEST(CallerWalk, WhatTheHandlerThrowsEndsTheWalk) {
  auto qc = Built();
  CallerWalk checked;
  checked.still = [] { throw InterruptionDue(); };
  checked.check = [] { throw std::runtime_error("KeyboardInterrupt"); };
  for (const WalkCase& walk : kWalks) {
    std::string error;
    OnFreshThread([&] {
      try {
        walk.walk(*qc, checked);
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
    });
    EXPECT_EQ(error, "KeyboardInterrupt") << walk.name;
  }
}

}  // namespace
