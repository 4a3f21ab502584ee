// Random program shapes built from the constructs that once ran past every
// bound, inside each other: gate definitions nested two calls a level (empty
// bodies among them) and `pow` of them, recursion that hands a mutable array
// down, aliases that each double the one before, long literals, switches of
// many cases, deep expressions and blocks, large declarations, declarations
// in loops, long names, gates of many parameters and long parameter lists,
// all within loops, subroutines and switch cases, statements nested without
// braces in every form. The bounds are lowered so that every
// program ends within a fraction of a second however it is put together: it
// loads, or is refused with a report that names the bound it met, or runs
// out of memory, and it never runs on, takes the machine's memory or crashes.
#include <gtest/gtest.h>

#include <string>

#include "circuit/errors.h"
#include "qasm3/openqasm.h"
#include "runaway_shapes.h"
#include "silenced_text.h"

namespace {

using runaway_shapes::Choices;
using runaway_shapes::Outcome;
using runaway_shapes::Numbered;
using runaway_shapes::Repeated;

const std::string kHeader = "OPENQASM 3.0;\ninclude \"stdgates.inc\";\nqubit[4] q;\n";

// One program of a seed. Gate and subroutine definitions go to the top, in
// the order they are made (inner ones first); statements nest up to three
// deep in loops, subroutine bodies, switch cases and blocks.
class ShapeBuilder {
 public:
  explicit ShapeBuilder(uint64_t seed) : choose_(seed) {}

  std::string Program() {
    std::string statements;
    const int count = 1 + choose_.Below(3);
    for (int i = 0; i < count; ++i) statements += Statement(0) + "\n";
    return kHeader + definitions_ + statements;
  }

 private:
  std::string Name(const char* stem) { return stem + std::to_string(next_name_++); }

  std::string Statement(int depth) {
    switch (choose_.Below(depth < 3 ? 16 : 10)) {
      case 0:
      case 1: return GateCall();
      case 2: return subroutine_depth_ ? DeepExpression() : Aliases();
      case 3: return LongLiteral();
      case 4: return DeepExpression();
      case 5: return Declaration();
      case 6:
        if (choose_.OneIn(4)) return "bit " + Name("m") + " = measure q[1];";
        return choose_.Pick({"x q[0];", "cx q[0], q[1];", "reset q[2];", "barrier q;", "nop q;"});
      case 7: return LoopDeclarations();
      case 8: return LongName();
      case 9: return ManyParameters();
      case 10:
      case 11: return Loop(depth);
      case 12: return Subroutine(depth);
      case 13: return ArrayRecursion(depth);
      case 14: return Chain(depth);
      default: return choose_.OneIn(2) ? Switch(depth) : Blocks(depth);
    }
  }

  // Declarations made again and again: on every turn of a loop (bit
  // registers, arrays and scalars), or in blocks one after another that
  // declare a name at every size in turn (a width is a constant, and the
  // circuit keeps a register for each size).
  std::string LoopDeclarations() {
    const int turns = choose_.Pick({3, 1000, 6000});
    if (choose_.OneIn(2)) {
      std::string blocks;
      const bool twice = choose_.OneIn(2);
      for (int k = 1; k <= turns; ++k) {
        const std::string size = std::to_string(k);
        blocks += "{ bit[" + size + "] b; " + (twice ? "bit[" + size + "] c; " : "") + "} ";
      }
      return blocks;
    }
    const std::string i = Name("i");
    const std::string body = choose_.Pick<std::string>(
        {"bit[1000] b;", "bit[1000] b; bit[1000] c;", "int v = " + i + "; array[int, 4] a; bit f;", "{ bit[1000] b; }"});
    return "for int " + i + " in [1:" + std::to_string(turns) + "] { " + body + " }";
  }

  // A name of up to 100,000 characters: a gate called through a chain of
  // gates that each call the one before twice, a variable counted up in a
  // loop, or an alias of the register used in one.
  std::string LongName() {
    const std::string name = Name("n") + std::string(choose_.Pick({1, 1000, 100000}), 'x');
    const std::string loop = "for int " + Name("i") + " in [1:" + choose_.Pick({"10", "1000", "1000000"}) + "] ";
    switch (choose_.Below(subroutine_depth_ ? 2 : 3)) {
      case 0: {
        const std::string stem = Name("c") + "_";
        definitions_ += "gate " + name + " a { " + choose_.Pick({"", "x a;"}) + " }\n";
        definitions_ += "gate " + stem + "0 a { " + name + " a; }\n";
        const int levels = choose_.Below(22);
        for (int k = 1; k <= levels; ++k) {
          const std::string call = stem + std::to_string(k - 1) + " a; ";
          definitions_ += "gate " + stem + std::to_string(k) + " a { " + call + call + "}\n";
        }
        return stem + std::to_string(levels) + " q[0];";
      }
      case 1: return "int " + name + " = 0; " + loop + "{ " + name + " += 1; }";
      default: return "let " + name + " = q; " + loop + "{ nop " + name + "; }";
    }
  }

  // A gate of many parameters whose body uses the last of them many times,
  // called in a loop, beside a subroutine of as many parameters.
  std::string ManyParameters() {
    const int count = choose_.Pick({1, 300, 3000, 100000});
    const std::string gate = Name("p"), last = "x" + std::to_string(count - 1);
    definitions_ += "gate " + gate + "(" + Numbered("x", count - 1, ", ") + last + ") a { " +
                    Repeated("gphase(" + last + "); ", choose_.Pick({1, 100})) + "}\n";
    if (choose_.OneIn(3))
      definitions_ += "def " + Name("d") + "(" + Numbered("int x", count - 1, ", ") + "int " + last + ") { }\n";
    const std::string call = gate + "(" + Repeated("0.001, ", count - 1) + "0.001) q[0];";
    return "for int " + Name("i") + " in [1:" + choose_.Pick({"1", "100", "100000"}) + "] { " + call + " }";
  }

  // g<n>_0 with a body, and g<n>_1 .. g<n>_<levels>, each calling the one
  // before twice: 2^levels calls from one statement.
  std::string GateCall() {
    const std::string stem = Name("g") + "_";
    const int levels = choose_.OneIn(6) ? 60 + choose_.Below(8) : choose_.Below(26);
    definitions_ += "gate " + stem + "0 a { " +
                    choose_.Pick({"", "", "x a;", "h a; x a;", "U(0.1, 0.2, 0.3) a;", "gphase(0.5);"}) + " }\n";
    for (int k = 1; k <= levels; ++k) {
      const std::string call = stem + std::to_string(k - 1) + " a; ";
      definitions_ += "gate " + stem + std::to_string(k) + " a { " + call + call + "}\n";
    }
    const std::string modifier = choose_.Pick({"", "", "inv @ ", "pow(2) @ ", "pow(1000) @ ", "pow(1001) @ "});
    const std::string operand = choose_.Pick({"q[0]", "q[3]", "q"});
    return modifier + stem + std::to_string(levels) + " " + operand + ";";
  }

  // Not in a subroutine body: a name that a `let` in the caller's frame
  // holds is taken for a recursive call (a subroutine is called with scopes
  // of its caller still open).
  std::string Aliases() {
    const std::string stem = Name("a") + "_";
    const int last = choose_.Pick({1, 5, 12, 20, 40});
    std::string out = "let " + stem + "0 = q; ";
    for (int k = 1; k <= last; ++k) {
      const std::string before = stem + std::to_string(k - 1);
      out += "let " + stem + std::to_string(k) + " = " + before + " ++ " + before + "; ";
    }
    return out + "x " + stem + std::to_string(last) + "[1];";
  }

  std::string LongLiteral() {
    const std::string name = Name("l");
    if (choose_.OneIn(3)) {
      const int bits = choose_.Pick({8, 1000, 100000, 1048577});
      return "bit[" + std::to_string(bits) + "] " + name + " = \"" + Repeated("01", bits / 2) +
             (bits % 2 ? "1" : "") + "\";";
    }
    const std::string digits = Repeated("3", choose_.Pick({10, 1000, 100000, 1000000}));
    if (choose_.OneIn(2)) return "float " + name + " = 0." + digits + ";";
    return "if (0." + digits + " > 1) { x q[0]; }";
  }

  std::string DeepExpression() {
    const std::string name = Name("e");
    const int levels = choose_.OneIn(4) ? 250 + choose_.Below(20) : 1 + choose_.Below(60);
    switch (choose_.Below(7)) {
      case 0: return "float " + name + " = " + Repeated("(", levels) + "1.0" + Repeated(")", levels) + ";";
      case 1: return "float " + name + " = " + Repeated("- ", levels) + "1.0;";
      case 2: return "int " + name + " = " + Repeated("~ ", levels) + "1;";
      case 3: return "bool " + name + " = " + Repeated("! ", levels) + "true;";
      case 4: return "float " + name + " = " + Repeated("1.0 ** ", levels) + "1.0;";
      case 5: return "float " + name + " = " + Repeated("sin(", levels) + "1.0" + Repeated(")", levels) + ";";
      default: return "int " + name + " = " + Repeated("1 + ", levels * 1000) + "1;";  // long, not deep
    }
  }

  std::string Declaration() {
    const std::string name = Name("d");
    switch (choose_.Below(4)) {
      case 0:
        return "array[int[64], " + std::to_string(choose_.Pick({1, 1000, 100000, 1000000, 16777217})) + "] " + name +
               ";";
      case 1:
        return "array[bool, " + std::to_string(choose_.Pick({1, 100, 5000})) + ", " +
               std::to_string(choose_.Pick({1, 100, 5000})) + "] " + name + ";";
      case 2: return "bit[" + std::to_string(choose_.Pick({1, 1000, 1048576, 1048577})) + "] " + name + ";";
      default: {
        const std::string size = std::to_string(choose_.Pick({10, 10000, 200000}));
        return "array[float[64], " + size + "] " + name + "; array[float[64], " + size + "] " + name + "_copy = " +
               name + ";";
      }
    }
  }

  std::string Loop(int depth) {
    const std::string name = Name("i");
    switch (choose_.Below(3)) {
      case 0: {
        const char* last = choose_.Pick({"0", "2", "100", "100000", "1000000000000"});
        return "for int " + name + " in [0:" + last + "] { " + Statement(depth + 1) + " }";
      }
      case 1: return "while (true) { " + Statement(depth + 1) + " }";
      default: {
        const char* turns = choose_.Pick({"3", "1000", "1000000"});
        return "int " + name + " = 0; while (" + name + " < " + turns + ") { " + name + " += 1; " +
               Statement(depth + 1) + " }";
      }
    }
  }

  std::string SubroutineBody(int depth) {
    ++subroutine_depth_;
    std::string body = Statement(depth + 1);
    --subroutine_depth_;
    return body;
  }

  // A subroutine called once, or one that calls itself twice a level.
  std::string Subroutine(int depth) {
    const std::string name = Name("s");
    const std::string body = SubroutineBody(depth);
    if (choose_.OneIn(2)) {
      definitions_ += "def " + name + "() { " + body + " }\n";
      return name + "();";
    }
    definitions_ += "def " + name + "(int n) { " + body + " if (n > 0) { " + name + "(n - 1); " + name +
                    "(n - 1); } }\n";
    return name + "(" + std::to_string(choose_.Pick({1, 4, 20})) + ");";
  }

  // A subroutine that hands its array argument down to itself, to some
  // depth or without end.
  std::string ArrayRecursion(int depth) {
    const std::string name = Name("f");
    const std::string type = choose_.Pick({"bool", "int[64]", "float[64]"});
    const std::string access = choose_.Pick({"mutable", "mutable", "readonly"});
    const std::string body = choose_.OneIn(2) ? SubroutineBody(depth) : "";
    const std::string call = name + "(a, n + 1);";
    const int stop = choose_.Pick({3, 100, 300, 0});
    definitions_ += "def " + name + "(" + access + " array[" + type + ", #dim=1] a, int n) { " + body + " " +
                    (stop ? "if (n < " + std::to_string(stop) + ") { " + call + " }" : call) + " }\n";
    const std::string size = std::to_string(choose_.Pick({1, 100, 10000, 1000000}));
    return "array[" + type + ", " + size + "] " + name + "_v; " + name + "(" + name + "_v, 0);";
  }

  // A switch of many cases, the statement in the one it takes (or in none).
  std::string Switch(int depth) {
    const int cases = choose_.Pick({1, 10, 1000, 30000});
    const int value = choose_.Below(cases + 1);
    const std::string body = Statement(depth + 1);
    if (choose_.OneIn(2)) {
      return "switch (" + std::to_string(value) + ") { case " + Numbered("", cases - 1, ", ") +
             std::to_string(cases - 1) + " { " + body + " } default { } }";
    }
    std::string out = "switch (" + std::to_string(value) + ") { ";
    for (int k = 0; k < cases; ++k) {
      out += "case " + std::to_string(k) + " { " + (k == value ? body : "") + " } ";
    }
    return out + "}";
  }

  std::string Blocks(int depth) {
    const int levels = choose_.OneIn(4) ? 990 + choose_.Below(20) : 1 + choose_.Below(50);
    return Repeated("{ ", levels) + Statement(depth + 1) + Repeated(" }", levels);
  }

  // Statements nested without braces, one form a level or one form for all:
  // `if` bodies run or passed over, `else` and `else if` chains, loops; to a
  // few levels, to about the bound, or far past it.
  std::string Chain(int depth) {
    const int levels = choose_.Pick({3, 995, 1005, 100000});
    const bool mixed = choose_.OneIn(2);
    const int only = choose_.Below(6);
    std::string out, close;
    for (int k = 0; k < levels; ++k) {
      switch (mixed ? choose_.Below(6) : only) {
        case 0: out += "if (true) "; break;
        case 1: out += "if (false) { } else "; break;
        case 2: out += "if (false) x q[0]; else if (true) "; break;
        case 3: out += "for int i" + std::to_string(k) + " in [0:0] "; break;
        case 4: out += "while (false) "; break;
        default:
          out += "if (true) { ";
          close += " }";
      }
    }
    return out + "{ " + Statement(depth + 1) + " }" + close;  // a statement may be several
  }

  Choices choose_;
  int next_name_ = 0;
  int subroutine_depth_ = 0;
  std::string definitions_;
};

Outcome Load(const std::string& program) {
  SilencedText silenced;
  OpenQASM loader;
  loader.quiet = true;
  loader.loop_iteration_limit = 20'000;
  loader.instruction_limit = 20'000;
  loader.subroutine_call_limit = 2'000;
  loader.pow_limit = 1'000;
  loader.step_limit = 2'000'000;
  loader.classical_memory_limit = uint64_t{4} << 20;
  return runaway_shapes::OutcomeOf([&] { loader.LoadString(program, "", false, 0.0); },
                                   [&](const RunTimeError&) { return loader.error_text; });
}

TEST(RunawayShapes, EveryShapeEndsAtABoundThatItsReportNames) {
  runaway_shapes::ExpectEveryShapeToEndAtANamedBound(
      300, [](uint64_t seed) { return ShapeBuilder(seed).Program(); }, Load);
}

}  // namespace
