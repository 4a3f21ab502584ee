// Random OpenQASM 2.0 program shapes built from what once ran past every
// bound: gate definitions that call the one before twice (empty bodies among
// them), with and without parameters, one or two qubits and long parameter
// texts handed down, called many times, broadcast over registers and under
// conditions, among long literals, deep parameter expressions, registers for
// each of many bits (and of none), long gate names, gates of many parameters,
// many definitions and statements written out many times or of many
// operands. The bounds on what gate definitions multiply, on what they hold
// and on the instructions a load records are lowered so that every program
// ends within a fraction of a second: it loads, or is refused with a report
// that names the bound it met, or runs out of memory, and it never runs on,
// takes the machine's memory or crashes.
#include <gtest/gtest.h>

#include <string>

#include "circuit/errors.h"
#include "qasm/qasm2_loader.h"
#include "runaway_shapes.h"
#include "silenced_text.h"

namespace {

using runaway_shapes::Choices;
using runaway_shapes::Numbered;
using runaway_shapes::Outcome;
using runaway_shapes::Repeated;

const std::string kHeader = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[4];\nqreg r[4];\ncreg c[4];\n";

class ShapeBuilder {
 public:
  explicit ShapeBuilder(uint64_t seed) : choose_(seed) {}

  std::string Program() {
    std::string out = kHeader;
    const int pieces = 1 + choose_.Below(3);
    for (int i = 0; i < pieces; ++i) {
      switch (choose_.Below(10)) {
        case 0:
        case 1:
        case 2: out += GateCalls(); break;
        case 3: out += Lines(DeepExpression()); break;
        case 4: out += LongLiteral(); break;
        case 5: out += Registers(); break;
        case 6: out += ManyParameters(); break;
        case 7: out += Statements(); break;
        case 8: out += Definitions(); break;
        default:
          out += Lines(choose_.Pick({"h q[0];", "cx q[0], r[1];", "measure q[1] -> c[1];", "reset q;", "barrier q, r;",
                                     "if (c == 1) x q[0];"}));
      }
    }
    return out;
  }

 private:
  std::string Lines(const std::string& statement) {
    return Repeated(statement + "\n", choose_.Pick({1, 3, 50, 2000}));
  }

  // g<n>_0 with a body (its name up to 100,000 characters long), and g<n>_1
  // .. g<n>_<levels>, each calling the one before twice (or, far deeper,
  // once), called on some lines.
  std::string GateCalls() {
    const std::string stem = "g" + std::to_string(next_name_++) + "_";
    const std::string bottom = stem + "0" + std::string(choose_.Pick({0, 0, 1000, 100000}), 'g');
    auto name = [&](int k) { return k == 0 ? bottom : stem + std::to_string(k); };
    const bool pair = choose_.OneIn(3);
    const bool parameter = choose_.OneIn(2);
    const std::string arguments = pair ? "a, b" : "a";
    const std::string formal = parameter ? "(th)" : "";
    std::string inner;
    if (pair) {
      inner = choose_.Pick({"", "cx a, b;", "h a; h b;"});
    } else if (parameter) {
      inner = choose_.Pick({"", "rz(th) a;", "u3(th, th + 1, -th) a;", "U(th * 2, 0, pi) a;"});
    } else {
      inner = choose_.Pick({"", "", "h a;", "x a; y a;"});
    }
    std::string handed = "";
    if (parameter) {
      handed = choose_.Pick({"(th)", "(-th / 2)", "(sin(th) + cos(th))"});
      if (choose_.OneIn(4)) handed = "(" + Repeated("th + ", 200) + "th)";
    }
    const bool deep = choose_.OneIn(8);
    const int levels = deep ? 250 + choose_.Below(12) : choose_.Below(24);
    std::string out = "gate " + bottom + formal + " " + arguments + " { " + inner + " }\n";
    for (int k = 1; k <= levels; ++k) {
      const std::string call = name(k - 1) + handed + " " + arguments + "; ";
      out += "gate " + name(k) + formal + " " + arguments + " { " + call + (deep ? "" : call) + "}\n";
    }
    std::string operands = pair ? choose_.Pick({"q[0], r[0]", "q, r", "q[1], r"}) : choose_.Pick({"q[0]", "q", "r[3]"});
    const std::string condition = choose_.OneIn(4) ? "if (c == 2) " : "";
    const std::string call = condition + name(levels) + (parameter ? "(0.5)" : "") + " " + operands + ";";
    return out + (call.size() > 1000 ? call + "\n" : Lines(call));
  }

  // A register for each of many bits, each measured and read in a condition;
  // or many registers of no qubits before the statements that name others.
  std::string Registers() {
    const std::string stem = "c" + std::to_string(next_name_++) + "_";
    const int count = choose_.Pick({10, 1000, 20000});
    if (choose_.OneIn(3)) return Numbered("qreg " + stem, count, "[0];\n") + Lines("cx q[0], r[1];");
    return Numbered("creg " + stem, count, "[1];\n") + Numbered("measure q[0] -> " + stem, count, "[0];\n") +
           "if (" + stem + std::to_string(count - 1) + " == 1) x q[1];\n";
  }

  // A gate of up to 30,000 parameters whose body uses the last of them many
  // times, called through a chain of gates that hands all of them on.
  std::string ManyParameters() {
    const std::string stem = "p" + std::to_string(next_name_++) + "_";
    const int count = choose_.Pick({1, 300, 3000, 30000});
    const std::string last = "x" + std::to_string(count - 1);
    const std::string names = Numbered("x", count - 1, ", ") + last;
    std::string out = "gate " + stem + "0(" + names + ") a { " +
                      Repeated("rz(" + last + ") a; ", choose_.Pick({1, 100})) + "}\n";
    const bool long_list = count > 300;  // a few lines of it make a long program
    const int levels = choose_.Below(long_list ? 3 : 12);
    for (int k = 1; k <= levels; ++k) {
      const std::string call = stem + std::to_string(k - 1) + "(" + names + ") a; ";
      out += "gate " + stem + std::to_string(k) + "(" + names + ") a { " + call + call + "}\n";
    }
    const std::string call = stem + std::to_string(levels) + "(" + Repeated("0.5, ", count - 1) + "0.5) q[0];";
    return out + (long_list ? call + "\n" : Lines(call));
  }

  // Statements written out, up to far more than the instructions they may
  // record (a broadcast records one for each qubit), or one statement of
  // up to 100,000 operands.
  std::string Statements() {
    if (choose_.OneIn(3)) {
      const std::string operand = choose_.Pick({"q[0]", "q", "r[2]"});
      return choose_.Pick({"x ", "barrier ", "reset ", "if (c == 3) h "}) +
             Repeated(operand + ", ", choose_.Pick({10, 3000, 100000})) + operand + ";\n";
    }
    return Repeated(choose_.Pick({"x q[1];\n", "cx q, r;\n", "measure r -> c;\n", "barrier q, r;\n",
                                  "if (c[1] == 1) measure q[2] -> c[0];\n", "ccx q[0], q[1], r;\n"}),
                    choose_.Pick({100, 2000, 20000}));
  }

  // Many gate or opaque definitions, or one of a long body.
  std::string Definitions() {
    const std::string stem = "d" + std::to_string(next_name_++) + "_";
    const int count = choose_.Pick({10, 2000, 40000});
    switch (choose_.Below(3)) {
      case 0: return Numbered("gate " + stem, count, " a, b { cx a, b; h b; }\n");
      case 1: return Numbered("opaque " + stem, count, "(th) a;\n");
      default: return "gate " + stem + " a { " + Repeated("x a; ", count * 4) + "}\n";
    }
  }

  // To about the bound of 256 levels, or far past it.
  std::string DeepExpression() {
    const int levels = choose_.OneIn(4) ? choose_.Pick({250, 256, 257, 2000}) : 1 + choose_.Below(200);
    switch (choose_.Below(3)) {
      case 0: return "rz(" + Repeated("(", levels) + "0.5" + Repeated(")", levels) + ") q[0];";
      case 1: return "rz(" + Repeated("- ", levels) + "0.5) q[0];";
      default: return "rz(" + Repeated("sin(", levels) + "0.5" + Repeated(")", levels) + ") q[0];";
    }
  }

  std::string LongLiteral() {
    const int digits = choose_.Pick({10, 1000, 100000, 1000000});
    return Repeated("rz(0." + Repeated("3", digits) + ") q[1];\n", digits > 1000 ? 1 : 50);
  }

  Choices choose_;
  int next_name_ = 0;
};

Outcome Load(const std::string& program) {
  SilencedText silenced;
  qasm2 loader;
  loader.quiet = true;
  loader.gate_call_limit = 100'000;
  loader.instruction_limit = 10'000;
  loader.definition_limit = 100'000;
  return runaway_shapes::OutcomeOf([&] { loader.loads(program); },
                                   [](const RunTimeError& e) { return std::string(e.what()); });
}

TEST(RunawayShapes, EveryShapeEndsAtABoundThatItsReportNames) {
  runaway_shapes::ExpectEveryShapeToEndAtANamedBound(
      300, [](uint64_t seed) { return ShapeBuilder(seed).Program(); }, Load);
}

}  // namespace
