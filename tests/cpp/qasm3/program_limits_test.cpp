// The bounds on a program's work: loop iterations, recorded instructions and
// steps counted over the whole program, nested subroutine calls, the bytes
// its classical values hold, and the reports that name the bound a program
// went past. The limits are lowered here so that runaway programs meet them
// at once.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include "circuit/call_stack.h"
#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "circuit/shown_clbits.h"
#include "qasm3/openqasm.h"
#include "runaway_guard.h"
#include "silenced_text.h"
#include "small_stack.h"

namespace {

const std::string kHeader = "OPENQASM 3.0;\ninclude \"stdgates.inc\";\nqubit[3] q;\nbit c;\n";

struct Outcome {
  bool loaded = false;
  std::string report;  // the first line of the error report
};

// A load with the bounds that `bound` sets (the others as a loader has them).
Outcome LoadBounded(const std::string& body, const std::function<void(OpenQASM&)>& bound) {
  SilencedText silenced;
  OpenQASM loader;
  loader.quiet = true;
  bound(loader);
  Outcome out;
  try {
    out.loaded = loader.LoadString(kHeader + body, "", false, 0.0) != nullptr;
  } catch (const RunTimeError&) {
    out.report = loader.error_text.substr(0, loader.error_text.find('\n'));
  }
  return out;
}

Outcome Load(const std::string& body, uint64_t iterations = 1000, uint64_t instructions = 1000) {
  return LoadBounded(body, [&](OpenQASM& loader) {
    loader.loop_iteration_limit = iterations;
    loader.instruction_limit = instructions;
  });
}

std::string Refused(const std::string& report_head, int line) {
  return report_head + " Found in line: " + std::to_string(line) + " at character position: ";
}

struct LimitCase {
  const char* body;
  bool loads;
};

TEST(ProgramLimits, LoopIterationsAreCountedOverTheWholeProgram) {
  const LimitCase cases[] = {
      {"while (true) { }", false},
      {"int i = 0; while (i < 50) { i += 1; }", true},  // exactly the limit
      {"int i = 0; while (i < 51) { i += 1; }", false},
      // Nested loops each well inside the limit: 5 + 5 * 9 iterations, then 10 + 10 * 5.
      {"for int a in [0:4] { for int b in [0:8] { } }", true},
      {"for int a in [0:9] { for int b in [0:4] { } }", false},
      // Two loops one after the other, and a loop in a subroutine called in a loop.
      {"for int a in [0:29] { } for int b in [0:29] { }", false},
      {"def body() { for int k in [0:9] { } } for int a in [0:4] { body(); }", false},
      // A for loop that alone goes past it is refused at the turn that does.
      {"for int a in [0:50] { x q[0]; }", false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome out = Load(c.body, 50);
    EXPECT_EQ(out.loaded, c.loads);
    if (!c.loads) {
      EXPECT_EQ(out.report.rfind(Refused("Error E23: The program exceeds 50 loop iterations.", 5), 0), 0u)
          << out.report;
    }
  }
}

TEST(ProgramLimits, EveryRecordCountsTowardsTheInstructionLimit) {
  const LimitCase cases[] = {
      {"for int k in [1:100] { x q[0]; }", true},  // exactly the limit
      {"for int k in [1:101] { x q[0]; }", false},
      {"while (true) { x q[0]; }", false},
      // A composite gate is one record holding many: twenty of them pass a
      // hundred, which twenty plain gates do not.
      {"for int k in [1:20] { cx q[0], q[1]; }", true},
      {"for int k in [1:20] { ccx q[0], q[1], q[2]; }", false},
      {"for int k in [1:20] { ctrl(2) @ x q[0], q[1], q[2]; }", false},
      // Records that no gate call makes, and repetitions within one call.
      {"while (true) { c = measure q[0]; }", false},
      {"while (true) { reset q[0]; }", false},
      {"while (true) { barrier q; }", false},
      {"pow(1000) @ x q[0];", false},
      {"gate twice a { x a; x a; } for int k in [1:60] { twice q[0]; }", false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome out = Load(c.body, 100000, 100);
    EXPECT_EQ(out.loaded, c.loads);
    if (!c.loads) {
      EXPECT_EQ(out.report.rfind(Refused("Error E3: The program exceeds 100 instructions.", 5), 0), 0u) << out.report;
    }
  }
  // One call that names more qubits than the instructions left, and than
  // the circuit may have, is refused as it is read (a call of tens of
  // millions took many GB before it was judged).
  for (const std::string operand : {"q[0]", "q"}) {
    std::string call = "barrier " + operand;
    for (int k = 0; k < 1000; ++k) call += ", " + operand;
    const Outcome out = Load(call + ";", 100000, 100);
    EXPECT_EQ(out.report.rfind(Refused("Error E3: The program exceeds 100 instructions.", 5), 0), 0u) << out.report;
  }
}

TEST(ProgramLimits, DeepRecursionNamesTheCallLimit) {
  const Outcome out = Load("def f(int n) -> int { return f(n + 1); } int depth = f(0);");
  EXPECT_FALSE(out.loaded);
  EXPECT_EQ(out.report.rfind(Refused("Error E3: The program exceeds 200 nested subroutine calls.", 5), 0), 0u)
      << out.report;
}

// Every other bound names itself in its report, and keeps the code it had.
TEST(ProgramLimits, EveryBoundNamesItselfInItsReport) {
  std::string deep_blocks;
  for (int i = 0; i < 1001; ++i) deep_blocks += "{ ";
  for (int i = 0; i < 1001; ++i) deep_blocks += "} ";
  std::string deep_gates = "gate g0 a { x a; } ";
  for (int i = 1; i <= 256; ++i)
    deep_gates += "gate g" + std::to_string(i) + " a { g" + std::to_string(i - 1) + " a; } ";
  deep_gates += "g256 q[0];";
  const struct {
    std::string body;
    const char* report;
  } cases[] = {
      {deep_blocks, "Error E48: The program exceeds 1000 nested scopes."},
      {"pow(1000001) @ x q[0];", "Error E23: The pow count exceeds 1000000."},
      {deep_gates, "Error E35: The program exceeds 256 nested gate calls."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    const Outcome out = Load(c.body, 100000, 100000);
    EXPECT_FALSE(out.loaded);
    EXPECT_EQ(out.report.rfind(c.report, 0), 0u) << out.report;
  }
}

// Recursion that fans out needs no loop to run away: every call counts.
TEST(ProgramLimits, SubroutineCallsAreCountedOverTheWholeProgram) {
  SilencedText silenced;
  OpenQASM loader;
  loader.quiet = true;
  loader.subroutine_call_limit = 100;
  const std::string fan = "def f(int n) { if (n > 0) { f(n - 1); f(n - 1); } } ";
  EXPECT_NE(loader.LoadString(kHeader + fan + "f(5);", "", false, 0.0), nullptr);  // 63 calls
  EXPECT_THROW(loader.LoadString(kHeader + fan + "f(40);", "", false, 0.0), RunTimeError);
  EXPECT_EQ(loader.error_text.rfind(Refused("Error E23: The program exceeds 100 subroutine calls.", 5), 0), 0u)
      << loader.error_text;
  EXPECT_NE(loader.LoadString(kHeader + fan + "f(5);", "", false, 0.0), nullptr);  // counted afresh
}

// gate g0 <arguments> { <innermost> } and g1 .. g<depth>, each calling the
// one before twice.
std::string NestedGates(int depth, const std::string& innermost, const std::string& arguments = "a") {
  std::string out = "gate g0 " + arguments + " { " + innermost + " } ";
  for (int k = 1; k <= depth; ++k) {
    const std::string call = "g" + std::to_string(k - 1) + " " + arguments + "; ";
    out += "gate g" + std::to_string(k) + " " + arguments + " { " + call + call + "} ";
  }
  return out;
}

// Gate calls multiply: every call is charged as it is made, those a body makes
// and the repetitions of pow too, so a runaway expansion meets the step bound
// even when its bodies record nothing, and the instruction bound when they do.
TEST(ProgramLimits, GateExpansionsAreChargedOverTheWholeProgram) {
  const std::string steps = "Error E23: The program exceeds 2000000 steps.";
  const std::string instructions = "Error E3: The program exceeds 100000 instructions.";
  std::string wide = "a0", wide_call = "w[0]";
  for (int i = 1; i < 64; ++i) {
    wide += ", a" + std::to_string(i);
    wide_call += ", w[" + std::to_string(i) + "]";
  }
  const struct {
    std::string body;
    std::string report;  // empty: the program loads
  } cases[] = {
      {NestedGates(20, "") + "g20 q[0];", steps},
      {NestedGates(12, "") + "for int k in [1:200] { g12 q[0]; }", steps},
      {NestedGates(8, "") + "for int k in [1:20] { g8 q[0]; }", ""},  // 20 * 511 calls
      {NestedGates(8, "x a;") + "for int k in [1:500] { g8 q[0]; }", instructions},
      // A call that hands on many qubits is more work than one that hands on one.
      {"qubit[64] w; " + NestedGates(8, "", wide) + "for int k in [1:100] { g8 " + wide_call + "; }", steps},
      {"gate idle a { } for int k in [1:1000] { pow(1000) @ idle q[0]; }", steps},
      {"gate idle a { } pow(1000000) @ idle q[0];", steps},
      {"for int k in [1:1000] { pow(1000) @ nop q[0]; }", steps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(c.body.size() > 100 ? c.body.size() - 100 : 0));
    const Outcome out = LoadBounded(c.body, [](OpenQASM& loader) {
      loader.step_limit = 2'000'000;
      loader.instruction_limit = 100'000;
    });
    EXPECT_EQ(out.loaded, c.report.empty()) << out.report;
    if (!c.report.empty()) {
      EXPECT_EQ(out.report.rfind(Refused(c.report, 5), 0), 0u) << out.report;
    }
  }
}

// What the interruption check throws (Ctrl-C) ends a long expansion where it
// is thrown, however long the one statement would run, and leaves the loader
// ready for the next load. The first program is one call that expands 2^26
// gates: a check looked at only between statements would never be looked at
// a third time, and the load would end at the bound on instructions.
TEST(ProgramLimits, AnInterruptionStopsALongExpansion) {
  struct Interrupted : std::exception {};
  const std::string programs[] = {
      NestedGates(26, "") + "g26 q[0];",
      "gate idle a { } for int k in [1:1000000] { pow(1000000) @ idle q[0]; }",
  };
  for (const std::string& program : programs) {
    SilencedText silenced;
    OpenQASM loader;
    loader.quiet = true;
    int looks = 0;
    loader.interrupt_check = [&] {
      if (++looks == 3) throw Interrupted();
    };
    EXPECT_THROW(loader.LoadString(kHeader + program, "", false, 0.0), Interrupted);
    EXPECT_EQ(looks, 3);
    loader.interrupt_check = nullptr;
    EXPECT_NE(loader.LoadString(kHeader + "x q[0];", "", false, 0.0), nullptr);
  }
}

// A load with the step and memory bounds set (and the others far off).
Outcome LoadWithin(const std::string& body, uint64_t steps, uint64_t bytes) {
  return LoadBounded(body, [&](OpenQASM& loader) {
    loader.step_limit = steps;
    loader.classical_memory_limit = bytes;
  });
}

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string Declarations(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "int v" + std::to_string(i) + "; ";
  return out;
}

// Loop turns alone do not measure work: a turn may read a long statement or
// comment, or make a large array. Steps count all of it, as it happens, so a
// program far inside the loop bound meets them.
TEST(ProgramLimits, StepsCountTheWorkOfEveryTurn) {
  const struct {
    std::string body;
    bool loads;
  } cases[] = {
      {"int j = 0; while (true) { j += 1; j += 1; }", false},
      {"int j = 0; for int k in [1:100] { j = " + Repeated("1+", 1000) + "1; }", false},
      {"for int k in [1:100] { /*" + Repeated("x", 2000) + "*/ }", false},
      // Elements made or copied: declared, copied, negated.
      {"array[int[64], 90000] a;", true},
      {"array[int[64], 110000] a;", false},
      {"for int k in [1:2] { array[int[64], 45000] a; }", true},
      {"for int k in [1:3] { array[int[64], 45000] a; }", false},
      {"array[int[64], 20000] b; for int k in [1:10] { array[int[64], 20000] a = b; }", false},
      {"bit[20000] flags; for int k in [1:10] { flags = ~flags; }", false},
      // Names are found through an index: a declaration costs what its text
      // does, however many came before it.
      {Declarations(2000), true},
      // A bound met inside an initializer list is what the load reports.
      {"def g() -> int { int j = 0; while (true) { j += 1; } return j; } array[int[64], 2] a = {g(), 1};", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    const Outcome out = LoadWithin(c.body, 100000, uint64_t{1} << 40);
    EXPECT_EQ(out.loaded, c.loads);
    if (!c.loads) {
      EXPECT_EQ(out.report.rfind(Refused("Error E23: The program exceeds 100000 steps.", 5), 0), 0u) << out.report;
    }
  }
}

// The bytes that classical values hold are counted while they live: a
// variable gives them back when its scope ends or its call returns, and the
// values a statement makes when it is done. A refusal comes before the
// allocation, and names the bound whatever the caller made of it.
TEST(ProgramLimits, ClassicalValuesHoldBoundedMemory) {
  const struct {
    const char* body;
    bool loads;
  } cases[] = {
      {"array[int[64], 120000] a;", true},
      {"array[int[64], 140000] a;", false},
      {"array[int[64], 70000] a; array[int[64], 70000] b;", false},
      {"array[angle[64], 40000] a;", false},  // an angle holds more than an int
      // Recursion, each frame holding an array: reported neither as nested
      // calls nor as a missing return value.
      {"def f(int n) -> int { array[int[64], 10000] a; return f(n + 1); } int total = f(0);", false},
      // Given back by scopes, frames and finished statements.
      {"for int k in [1:50] { array[int[64], 100000] a; }", true},
      {"def f() { array[int[64], 100000] a; } for int k in [1:50] { f(); }", true},
      {"array[int[64], 20000] a; for int k in [1:50] { array[int[64], 20000] b = a; }", true},
      // What an evaluation makes counts while it runs, before the value it
      // builds turns out not to fit.
      {"array[int[64], 10000] a; array[int[64], 20000] b = a ++ a ++ a ++ a ++ a ++ a ++ a ++ a;", false},
      // A bit register is laid out in the circuit, which keeps its bits for
      // the whole load: a register in each frame of a recursion, or many
      // global ones, held 3.4 and 2.7 GB at full size.
      {"bit[20000] r0; bit[20000] r1;", true},
      {"bit[20000] r0; bit[20000] r1; bit[20000] r2; bit[20000] r3;", false},
      {"def f(int n) { bit[10000] b; if (n < 3) { f(n + 1); } } f(0);", true},
      {"def f(int n) { bit[10000] b; f(n + 1); } f(0);", false},
      {"for int k in [1:50] { bit[20000] b; }", true},  // one register, the same scope each turn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome out = LoadWithin(c.body, 1'000'000'000, 1 << 20);
    EXPECT_EQ(out.loaded, c.loads);
    if (!c.loads) {
      EXPECT_EQ(out.report.rfind("Error E3: The program exceeds 1048576 bytes of classical values. Found in line: 5 ", 0),
                0u)
          << out.report;
    }
  }
}

// A chain of register aliases, each twice the one before: `let a0 = q;`,
// then `let ak = a(k-1) ++ a(k-1);` up to `last`.
std::string AliasChain(int last) {
  std::string out = "let a0 = q; ";
  for (int k = 1; k <= last; ++k)
    out += "let a" + std::to_string(k) + " = a" + std::to_string(k - 1) + " ++ a" + std::to_string(k - 1) + "; ";
  return out;
}

std::string SwitchOfCases(int cases) {
  std::string out = "int hit = 0; switch (7) { case 0";
  for (int k = 1; k < cases; ++k) out += ", " + std::to_string(k);
  return out + " { hit = 1; } default { hit = 2; } } if (hit != 1) { hit = 1 / 0; }";
}

// What aliases and array arguments hold besides their values: a register
// alias's element lists while it lives, and the element list that a mutable
// array argument keeps for its copy back until the call returns. A chain of
// concatenated aliases doubles what it holds with each line, and recursion
// keeps one list a frame; neither held anything the bound saw (3.1 and
// 3.85 GB at full size). The case values a switch keeps count while it
// runs too.
TEST(ProgramLimits, AliasesArgumentsAndCasesHoldBoundedMemory) {
  const std::string recursion = "def f(mutable array[bool, #dim=1] a, int n) { if (n < 150) { f(a, n + 1); } } ";
  const std::string int_recursion =
      "def f(mutable array[int[64], #dim=1] a, int n) { if (n < 150) { f(a, n + 1); } } ";
  const struct {
    std::string body;
    bool loads;
  } cases[] = {
      {AliasChain(10), true},
      {AliasChain(15), false},
      {recursion + "array[bool, 100] a; f(a, 0);", true},
      {recursion + "array[bool, 2000] a; f(a, 0);", false},
      {int_recursion + "array[int[64], 500] a; f(a, 0);", false},
      // Given back when the call returns, turn after turn.
      {"def g(mutable array[bool, #dim=1] a) { a[0] = true; } array[bool, 50000] a; for int k in [1:50] { g(a); }",
       true},
      {SwitchOfCases(1000), true},
      {SwitchOfCases(30000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    const Outcome out = LoadWithin(c.body, 1'000'000'000, 1 << 20);
    EXPECT_EQ(out.loaded, c.loads) << out.report;
    if (!c.loads) {
      EXPECT_EQ(out.report.rfind("Error E3: The program exceeds 1048576 bytes of classical values. Found in line: 5 ", 0),
                0u)
          << out.report;
    }
  }
}

// A range is worked out turn by turn: one far beyond the loop bound runs the
// turns that `break` leaves it, and one that runs on meets the loop bound
// itself, whatever its length.
TEST(ProgramLimits, ForRangesRunTurnByTurn) {
  const LimitCase cases[] = {
      {"int n = 0; for int i in [0:1000000000000] { n += 1; if (i == 4) { break; } } if (n != 5) { n = 1 / 0; }",
       true},
      {"int n = 0; for int i in [9223372036854775807:-2:-9223372036854775807] { n += 1; "
       "if (i == 9223372036854775803) { break; } } if (n != 3) { n = 1 / 0; }",
       true},
      {"float v = 0; for float w in [0:0.5:1e12] { v = w; if (w >= 1.5) { break; } } if (v != 1.5) { v = 1 / 0; }",
       true},
      {"for int i in [0:100000000] { }", false},
      {"for int i in [-9223372036854775808:9223372036854775807] { }", false},
      {"for float w in [0:0.5:1e300] { }", false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome out = Load(c.body, 50);
    EXPECT_EQ(out.loaded, c.loads) << out.report;
    if (!c.loads) {
      EXPECT_EQ(out.report.rfind(Refused("Error E23: The program exceeds 50 loop iterations.", 5), 0), 0u)
          << out.report;
    }
  }
}

// "<stem>0, <stem>1, ..." for `count` names, each followed by `separator`.
std::string Numbered(const std::string& stem, int count, const std::string& separator) {
  std::string out;
  for (int i = 0; i < count; ++i) out += stem + std::to_string(i) + separator;
  return out;
}

// gate c0 a { <callee> a; } and c1 .. c<levels>, each calling the one before twice.
std::string CallChain(const std::string& callee, int levels) {
  std::string out = "gate c0 a { " + callee + " a; } ";
  for (int k = 1; k <= levels; ++k) {
    const std::string call = "c" + std::to_string(k - 1) + " a; ";
    out += "gate c" + std::to_string(k) + " a { " + call + call + "} ";
  }
  return out;
}

// Work that grows with a program's names, scopes, parameters, registers and
// bits is found through indexes or charged at its cost. Each program here
// took from half a minute to hours (a lookup walked every scope and built a
// string for each, a name declared at thousands of sizes tried thousands of
// names and laid every register out again, a call copied a long name and
// made a variable for each parameter); now each loads within a second or two.
TEST(ProgramLimits, NamesScopesParametersAndRegistersCostWhatTheirWorkDoes) {
  const std::string long_name(1'000'000, 'g');
  const std::string wide = "qubit[997] w; ";  // with q, the most qubits a program may have
  std::string parameters = "p0", arguments = "0.001";
  for (int k = 1; k < 300; ++k) {
    parameters += ", p" + std::to_string(k);
    arguments += ", 0.001";
  }
  std::string alias_chain = wide + "let a0 = w; ";
  for (int k = 1; k <= 900; ++k) alias_chain += "let a" + std::to_string(k) + " = a" + std::to_string(k - 1) + "; ";
  // One name declared at every size in turn, in blocks one after another
  // (a width is a constant): the circuit keeps a register for each size.
  std::string sizes, sized_pairs;
  for (int k = 1; k <= 4000; ++k) sizes += "{ bit[" + std::to_string(k) + "] b; } ";
  for (int k = 1; k <= 2000; ++k) {
    const std::string size = std::to_string(k);
    sized_pairs += "{ bit[" + size + "] b; bit[" + size + "] d; } ";
  }
  const std::string cases[] = {
      sizes,
      sized_pairs,
      "{ " + Numbered("bit b", 30000, "; ") + "}",
      Declarations(100000),
      Numbered("qubit[0] z", 100000, "; ") + Repeated("h q[0]; ", 100000),
      "bit[400000] big; for int i in [0:399999] { big[i] = measure q[0]; }",
      "gate " + long_name + " a { } " + CallChain(long_name, 18) + "c18 q[0];",
      wide + "array[int, 4] a; int n; " + Repeated("{ ", 990) +
          "for int i in [1:50000] { n = sizeof(a); nop w; }" + Repeated(" }", 990),
      "gate g(" + parameters + ") a { " + Repeated("gphase(p0); ", 100) + "} for int i in [1:8000] { g(" +
          arguments + ") q[0]; }",
      "def f(" + Numbered("int p", 200000, ", ") + "int last) { }",
      "gate g(" + Numbered("p", 200000, ", ") + "last) a { }",
      alias_chain + "for int i in [1:2000] { nop a900; }",
  };
  RunawayGuard guard(std::chrono::seconds(15), uint64_t{3} << 30);
  for (const std::string& body : cases) {
    SCOPED_TRACE(body.substr(0, 100));
    guard.Begin(body.substr(0, 300));
    const Outcome out = LoadBounded(body, [](OpenQASM&) {});
    guard.End();
    EXPECT_TRUE(out.loaded) << out.report;
  }
}

// A run of a loaded program maps its output bits to the circuit's classical
// bits, each variable's register found among the circuit's by lookup: with a
// register for each of 300,000 bits, looking through all of them for each
// bit took 23 s.
// What definitions hold is bounded: each gate and subroutine definition,
// each name of its signature, each statement of a gate's body and every eight
// qubits a body names (pass 1 counts the gates' signatures, pass 2 their
// bodies and the subroutines). Files of nothing but definitions took many GB.
TEST(ProgramLimits, DefinitionsHoldBoundedNamesAndStatements) {
  const std::string bound = "Error E3: The program exceeds 1000 names and statements in definitions.";
  auto lines = [](const std::string& text, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += text + "\n";
    return out;
  };
  auto numbered = [](const std::string& stem, int count, const std::string& rest) {
    std::string out;
    for (int k = 0; k < count; ++k) out += stem + std::to_string(k) + rest + "\n";
    return out;
  };
  std::string parameters = "p0", operands = "a", values = "0";
  for (int k = 1; k < 1000; ++k) parameters += ", p" + std::to_string(k);
  for (int k = 0; k < 8000; ++k) operands += ", a";
  for (int k = 0; k < 1000; ++k) values += ", 0";
  const struct {
    std::string body;  // from line 5 on
    int line;          // of the refusal; 0: the program loads
    std::string report = "";  // when not the bound's
  } cases[] = {
      // A gate's name, its qubit's and its statement.
      {numbered("gate g", 333, " a { x a; }"), 0},
      {numbered("gate g", 334, " a { x a; }"), 337},
      {numbered("def f", 500, "(int n) { }"), 0},
      {numbered("def f", 501, "(int n) { }"), 505},
      {"gate g a {\n" + lines("x a;", 998) + "}\n", 0},
      {"gate g a {\n" + lines("x a;", 999) + "}\n", 1004},
      {"gate g(" + parameters + ") a { }\n", 5},
      {"gate g a { barrier " + operands + "; }\n", 5},
      // No call takes more values than a definition holds names.
      {"rz(" + values + ") q[0];\n", 5, "Error E25: The parameter list does not match."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    const Outcome out = LoadBounded(c.body, [](OpenQASM& loader) { loader.definition_limit = 1000; });
    if (c.line == 0) {
      EXPECT_TRUE(out.loaded) << out.report;
    } else {
      EXPECT_EQ(out.report.rfind(Refused(c.report.empty() ? bound : c.report, c.line), 0), 0u) << out.report;
    }
  }
}

TEST(ProgramLimits, OutputBitsAreFoundAmongManyRegisters) {
  SilencedText silenced;
  OpenQASM loader;
  loader.quiet = true;
  RunawayGuard guard(std::chrono::seconds(15), uint64_t{3} << 30);
  guard.Begin("the output bits of 300,000 bit registers");
  auto circuit =
      loader.LoadString(kHeader + Numbered("bit b", 300000, "; ") + "b299999 = measure q[1];", "", false, 0.0);
  ASSERT_NE(circuit, nullptr);
  const auto map = ShownBitsMap(circuit->classical_registers);
  guard.End();
  // Every bit is shown: the map is empty, and a shot's bits are its output.
  const auto output = [&map](const std::string& bits) { return map ? map(bits) : bits; };
  // c, then b0 .. b299999 in the circuit's classical bits 0 .. 300000; only
  // the last is measured, and it comes first in both strings.
  const std::string zeros(300000, '0');
  EXPECT_EQ(output("1" + zeros), "1" + zeros);
  EXPECT_EQ(output("0" + zeros), "0" + zeros);
}

// Each load counts afresh: a loader that refused one program loads the next.
TEST(ProgramLimits, CountsStartAgainWithEveryLoad) {
  SilencedText silenced;
  OpenQASM loader;
  loader.quiet = true;
  loader.loop_iteration_limit = 50;
  loader.instruction_limit = 50;
  const std::string loop = kHeader + "for int k in [1:40] { x q[0]; }";
  EXPECT_NE(loader.LoadString(loop, "", false, 0.0), nullptr);
  EXPECT_NE(loader.LoadString(loop, "", false, 0.0), nullptr);
  EXPECT_THROW(loader.LoadString(kHeader + "while (true) { }", "", false, 0.0), RunTimeError);
  EXPECT_EQ(loader.error_code, QasmError::kOutOfRange);
  EXPECT_NE(loader.LoadString(loop, "", false, 0.0), nullptr);
  // A later refusal with the same code but another cause gives its own message.
  EXPECT_THROW(loader.LoadString(kHeader + "for int k in [1:60] { x q[0]; }", "", false, 0.0), RunTimeError);
  EXPECT_EQ(loader.error_text.rfind("Error E23: The program exceeds 50 loop iterations.", 0), 0u);
  EXPECT_THROW(loader.LoadString(kHeader + "angle[65] a;", "", false, 0.0), RunTimeError);
  EXPECT_EQ(loader.error_text.rfind("Error E23: The number provided is out of range.", 0), 0u) << loader.error_text;
}

// A loop on one line goes back over the same text on every iteration: the
// line that a report would show must stay that one line, not gain the body's
// text once per iteration (it grew by tens of bytes an iteration, gigabytes
// for a long loop).
TEST(ProgramLimits, ALoopOnOneLineKeepsItsReportLine) {
  SilencedText silenced;
  OpenQASM loader;
  loader.quiet = true;
  const std::string line = "int i = 0; while (i < 5000) { i += 1; } for int k in [1:5000] { i -= 1; }";
  ASSERT_NE(loader.LoadString(kHeader + line, "", false, 0.0), nullptr);
  EXPECT_LE(loader.line_text.size(), line.size());
  // A fault in a late iteration shows the line as written.
  EXPECT_THROW(loader.LoadString(kHeader + "int i = 0; while (true) { i += 1; if (i == 3000) { i = 1 / 0; } }\n", "",
                                 false, 0.0),
               RunTimeError);
  EXPECT_EQ(loader.error_code, QasmError::kDivideByZero);
  // The report, a blank line, then the source line.
  const std::size_t shown = loader.error_text.find("\n\n") + 2;
  EXPECT_EQ(loader.error_text.substr(shown, loader.error_text.find('\n', shown) - shown),
            "int i = 0; while (true) { i += 1; if (i == 3000) { i = 1 / 0; } }") << loader.error_text;
}

// Statements nested n deep, in each form that nests them: bodies of `if`
// run and passed over, `else` and `else if` chains, loops, blocks, switch
// cases, box and subroutine bodies. The innermost statement is at scope n + 1,
// n scopes inside the global one.
struct NestingForm {
  const char* name;
  std::function<std::string(int)> program;
  bool runs = true;  // false: its bodies are passed over, and no scope is opened
};

std::string Chain(const std::string& open, int n, const std::string& inner, const std::string& close = "") {
  return Repeated(open, n) + inner + Repeated(close, n);
}

const NestingForm kNestingForms[] = {
    {"if", [](int n) { return "bool b = true; " + Chain("if (b) ", n, "x q[0];"); }},
    {"if passed over", [](int n) { return "bool b = false; " + Chain("if (b) ", n, ";"); }, false},
    {"if blocks passed over", [](int n) { return "bool b = false; " + Chain("if (b) { ", n, "x q[0];", " }"); }, false},
    {"if blocks", [](int n) { return "bool b = true; " + Chain("if (b) { ", n, "x q[0];", " }"); }},
    {"else if", [](int n) { return "bool b = false; if (b) { }" + Chain(" else if (b) { }", n - 1, " else x q[0];"); }},
    {"else", [](int n) { return "bool b = false; " + Chain("if (b) { } else ", n, "x q[0];"); }},
    {"while", [](int n) { return "bool b = true; " + Chain("while (b) { ", n, "b = false;", " }"); }},
    {"while passed over", [](int n) { return "bool b = false; " + Chain("while (b) ", n, ";"); }, false},
    {"for", [](int n) { return Chain("for int i in [0:0] ", n, "x q[0];"); }},
    {"for blocks", [](int n) { return Chain("for int i in [0:0] { ", n, "x q[0];", " }"); }},
    {"blocks", [](int n) { return Chain("{ ", n, "x q[0];", " }"); }},
    {"switch", [](int n) { return Chain("switch (0) { case 0 { ", n, "x q[0];", " } }"); }},
    {"box", [](int n) { return Chain("box { ", n, "x q[0];", " }"); }},
    {"subroutine body", [](int n) { return "def f() { " + Chain("{ ", n - 1, "x q[0];", " }") + " } f();"; }},
};

const char kScopeReport[] = "Error E48: The program exceeds 1000 nested scopes.";

// Every form that runs counts against the one bound on nested scopes: 1000
// scopes load, as the bound says, and the next one, or a chain of a hundred
// thousand of any of them (text of a megabyte), is refused there (a switch
// reads the rest of the chain at every level to find its cases: the step
// bound ends that first). Bodies passed over open no scope and take no
// stack, at any depth. The deepest nesting the bound allows fits the stack a
// load runs on, whatever thread it is called from: a Python thread may have
// been given 32 kB (such chains ended the process with SIGSEGV).
TEST(ProgramLimits, EveryNestingOfStatementsMeetsTheScopeBound) {
  auto check = [] {
    for (const NestingForm& form : kNestingForms) {
      SCOPED_TRACE(form.name);
      // A loop turn a level: the bound on loop iterations must not come first.
      const Outcome deepest = Load(form.program(1000), 1'000'000);
      EXPECT_TRUE(deepest.loaded) << deepest.report;
      for (int n : {1001, 100000}) {
        if (n == 100000 && std::string(form.name) == "switch") continue;
        const Outcome out = Load(form.program(n), 1'000'000);
        if (!form.runs) {
          EXPECT_TRUE(out.loaded) << n << ": " << out.report;
          continue;
        }
        EXPECT_FALSE(out.loaded) << n;
        EXPECT_EQ(out.report.rfind(kScopeReport, 0), 0u) << n << ": " << out.report;
      }
    }
  };
  check();
  OnThreadWithStack(kSmallStack, check);
}

// The deepest expressions, subroutine and gate calls the bounds allow, on
// top of the deepest statements, fit that stack as well.
TEST(ProgramLimits, TheDeepestNestingOfEveryKindFitsTheStackOfALoad) {
  const std::string in_blocks = "def g(int k) -> int { return k; } " +
                                Chain("switch (0) { case 0 { ", 999, "int v = " + Chain("g(", 256, "1", ")") + ";", " } }");
  const std::string recursion =
      "def f(int n) -> int { if (n == 0) { return " + Chain("(", 50, "1", ")") + "; } return f(n - 1); } int v = f(199);";
  std::string gates = "gate g0 a { x a; } ";
  for (int i = 1; i < 256; ++i) gates += "gate g" + std::to_string(i) + " a { g" + std::to_string(i - 1) + " a; } ";
  const std::string deep_gates = Chain("{ ", 1000, "g255 q[0];", " }");
  auto check = [&] {
    for (const std::string& body : {in_blocks, recursion, gates + deep_gates}) {
      const Outcome out = Load(body);
      EXPECT_TRUE(out.loaded) << out.report;
    }
  };
  check();
  OnThreadWithStack(kSmallStack, check);
}

// Where a load cannot have a thread of its own (no room for one under an
// address-space limit), it runs on its caller's small stack: what does not
// fit there is refused with a report that names that stack, never a crash,
// and what fits loads.
TEST(ProgramLimits, ALoadLeftOnASmallStackRefusesWhatDoesNotFit) {
  const NoStackThreads on_the_caller;
  OnThreadWithStack(kLoadStackReserve + (std::size_t{128} << 10) * kStackScale, [] {
    EXPECT_TRUE(Load("bool b = true; if (b) { x q[0]; }").loaded);
    // The statement's check or that of an expression in it (a condition)
    // meets the stack first: either reports it with the same code.
    auto names_the_stack = [](const Outcome& out) {
      return out.report.rfind(std::string("Error E48: ") + kSmallLoadStackReport, 0) == 0;
    };
    for (const NestingForm& form : kNestingForms) {
      SCOPED_TRACE(form.name);
      const Outcome out = Load(form.program(1000));
      if (!out.loaded) {
        EXPECT_TRUE(names_the_stack(out)) << out.report;
      }
    }
    const Outcome deepest = Load(Chain("{ ", 1000, "x q[0];", " }"));
    EXPECT_EQ(deepest.report.rfind(std::string("Error E48: ") + kSmallLoadStackReport, 0), 0u) << deepest.report;
    const Outcome expression = Load("float v = " + Chain("sin(", 256, "1", ")") + ";");
    if (!expression.loaded) {
      EXPECT_TRUE(names_the_stack(expression)) << expression.report;
    }
  });
}

}  // namespace
