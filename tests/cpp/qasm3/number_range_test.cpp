// Numbers far outside 64 bits where both loaders take an integer (indices,
// physical qubits, sizes, widths, counts, shifts, loop bounds, `switch`
// values, delays): each is refused with the report that position gives a
// number out of range, or loads, and no conversion is undefined (the
// sanitizer builds run these).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "circuit/errors.h"
#include "qasm/qasm2_loader.h"
#include "qasm3/openqasm.h"
#include "silenced_text.h"

namespace {

struct RangeCase {
  const char* body;
  const char* report;  // the start of the report's first line; "" when the program loads
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string Report3(const std::string& body, const std::function<void(OpenQASM&)>& bound = nullptr) {
  SilencedText silenced;
  OpenQASM loader;
  loader.quiet = true;
  loader.loop_iteration_limit = 1000;
  if (bound) bound(loader);
  try {
    loader.LoadString("OPENQASM 3.0;\ninclude \"stdgates.inc\";\nqubit[2] q;\nbit[2] c;\n" + body, "", false, 0.0);
  } catch (const RunTimeError&) {
    return FirstLine(loader.error_text);
  }
  return "";
}

std::string Report2(const std::string& body) {
  SilencedText silenced;
  qasm2 loader;
  loader.quiet = true;
  try {
    loader.loads("OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[2];\ncreg c[2];\n" + body);
  } catch (const RunTimeError&) {
    return FirstLine(loader.error_text);
  }
  return "";
}

void Check(const RangeCase& c, const std::string& report) {
  SCOPED_TRACE(c.body);
  if (*c.report == '\0') {
    EXPECT_EQ(report, "");
  } else {
    EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
  }
}

const char* const kOutOfRange = "Error E23: The number provided is out of range. Found in line: 5 ";
const char* const kRealIndex = "Error E41: An index must be an integer. Found in line: 5 ";
const char* const kNotInteger = "Error E12: Non-negative integer expected. Found in line: 5 ";
const char* const kRealSwitch = "Error E41: A switch value must be an integer. Found in line: 5 ";
const char* const kRealRange = "Error E41: A range of an integer loop must have integer bounds. Found in line: 5 ";
const char* const kRealShift = "Error E23: A shift count must be an integer. Found in line: 5 ";
const char* const kRealRotation = "Error E23: A rotation count must be an integer. Found in line: 5 ";

TEST(NumberRange, OpenQasm3NumbersPast64BitsAreRefusedOrLoad) {
  const RangeCase cases[] = {
      // An index in a gate body went through an undefined cast, and its
      // refusal depended on what the cast made of it.
      // A real literal is no qubit's number there, whatever its value.
      {"gate g a { U(0, 0, 0) q[10000000000000000000]; }", kOutOfRange},
      {"gate g a { U(0, 0, 0) q[9223372036854775808]; }", kOutOfRange},
      {"gate g a { U(0, 0, 0) $10000000000000000000; }", kOutOfRange},
      {"gate g a { U(0, 0, 0) q[1e19]; }", kNotInteger},
      {"gate g a { U(0, 0, 0) q[1e300]; }", kNotInteger},
      {"gate g a { U(0, 0, 0) $1e19; }", kNotInteger},
      {"pow(1e19) @ x q[0];", "Error E23: The pow count exceeds 1000000. Found in line: 5 "},
      // A count names what it met: controls past four, an inverse twice.
      {"ctrl(10000000000000000000) @ x q[0], q[1];",
       "Error E91: Only up to 4 ctrl and negctrl modifiers are supported. Found in line: 5 "},
      {"ctrl(1e19) @ x q[0], q[1];", kNotInteger},
      {"ctrl(2000000) @ x q[0];", "Error E91: Only up to 4 ctrl and negctrl modifiers are supported. Found in line: 5 "},
      {"negctrl(5) @ x q[0], q[1];", "Error E91: Only up to 4 ctrl and negctrl modifiers are supported. Found in line: 5 "},
      {"inv(2000000) @ x q[0];", "Error E92: inv gate modifier must be unique. Found in line: 5 "},
      // Indices and ranges of registers, bits and arrays: a real is no index.
      {"h q[1e19];", kRealIndex},
      {"h q[-1e19];", kRealIndex},
      {"h q[0:1e19];", kRealIndex},
      {"x $1e19;", "Error E78: There was an error in the physical qubit definition. Found in line: 5 "},
      {"c[1e19] = 1;", kRealIndex},
      {"c[0:1e19] = 1;", kRealIndex},
      {"int k = c[1e19];", kRealIndex},
      {"array[int, 2, 2] a; int k = sizeof(a, 1e19);", "Error E41: Invalid array index. Found in line: 5 "},
      // Sizes and widths: integers, which meet their bounds; a real is
      // refused whatever its value.
      {"array[int, 10000000000000000000] a;", "Error E23: The array exceeds 16777216 elements. Found in line: 5 "},
      {"bit[10000000000000000000] b;", "Error E23: The bit register exceeds 1048576 bits. Found in line: 5 "},
      {"qubit[10000000000000000000] a;", "Error E23: The program exceeds 1000 qubits. Found in line: 5 "},
      {"int[10000000000000000000] k;", kOutOfRange},
      {"input int[10000000000000000000] n;", kOutOfRange},
      {"float[10000000000000000000] f;", "Error E45: Only float[32] or float[64] supported. Found in line: 5 "},
      {"array[int, 1e19] a;", "Error E66: The declared array must have at least one dimension. Found in line: 5 "},
      {"bit[1e19] b;", kNotInteger},
      {"qubit[1e19] a;", kNotInteger},
      {"int[1e19] k;", kNotInteger},
      {"float[64.0] f;", kNotInteger},
      // A cast's width meets the bounds a declaration's does.
      {"bit[8] b = bit[10000000000000000000](1);", "Error E23: The cast exceeds 1048576 bits. Found in line: 5 "},
      {"int k = int[10000000000000000000](1);", kOutOfRange},
      {"int k = int[1e19](1);", kNotInteger},
      {"int k = int[1e300](1);", kNotInteger},
      // Values converted to integers: a float becomes an integer only when
      // its integer part is one of the target's 64-bit values (an int's, a
      // uint's). Where only a whole number may stand (a switch value, a bound
      // of an integer loop, a shift or a rotation count) a real is refused
      // whatever its value, as a real index is, and an integer keeps all 64 bits.
      {"float f = 1e308 * 10; int k = int(f);", kOutOfRange},
      {"switch (1e20) { case 1 { } }", kRealSwitch},
      {"switch (1e19) { case 1 { } }", kRealSwitch},
      {"switch (uint(1e19)) { case 10000000000000000000 { } }", ""},
      {"switch (int(-1e19)) { case 1 { } }", kOutOfRange},
      {"for uint i in [0:uint(1e19)] { }", "Error E23: The program exceeds 1000 loop iterations. Found in line: 5 "},
      {"for int i in [0:1e19] { }", kRealRange},
      {"int k = int(1e300);", kOutOfRange},
      {"int n = 0; for int i in [0:int(1e300)] { n += 1; }", kOutOfRange},
      {"int k = int(1e19);", kOutOfRange},
      {"int[8] b = -1e19;", kOutOfRange},
      {"uint w = uint(-1.0);", kOutOfRange},
      {"uint w = 1e20;", kOutOfRange},
      {"int k = int(-9.2e18); uint w = 1e19; uint[8] b = 1e19; int[8] d = 1e18;", ""},
      {"bit[70] b = 1e20;", kOutOfRange},
      {"int k = 1; k = k << uint(1e19); k = k ** 1e19;", ""},
      {"int k = 1; k <<= int(-1e18);", "Error E23: A shift count must not be negative. Found in line: 5 "},
      {"int k = 1; k <<= -1e19;", kRealShift},
      {"int k = 1; k = k << 1e20;", kRealShift},
      {"int k = 1; k = k << 2.0;", kRealShift},
      {"angle a = 1; a <<= uint(1e19); int k = rotl(1, uint(1e19)); bit[4] b = rotl(\"0001\", uint(1e19));", ""},
      {"bit[4] b = rotl(\"0001\", 1e20);", kRealRotation},
      {"int k = rotr(1, -1e20);", kRealRotation},
      {"int k = rotr(1, 1.5);", kRealRotation},
      {"for int i in [1e19:1e19 + 1] { }", kRealRange},
      {"for int i in [0:0.5:2] { }", kRealRange},
      {"for int i in {1e19, -1e19} { }", kOutOfRange},
      {"for uint i in [0:uint(1e18):uint(1e19)] { }", ""},
      {"for float f in [0:0.5:2] { }", ""},
      {"gphase(1e19); delay[1e19] q[0];", ""},
      // Integer literals past 64 bits, in any base and wherever they stand,
      // are refused before they are read as anything else.
      {"int[64] ii = 1 << 18446744073709551617;", kOutOfRange},
      {"int[64] ii = -8 >> 18446744073709551617;", kOutOfRange},
      {"int[64] ii = 3; ii <<= 18446744073709551618;", kOutOfRange},
      {"bit[8] cc = \"00000011\"; bit[8] dd = cc << 18446744073709551617;", kOutOfRange},
      {"bit[8] cc = \"00000011\"; cc <<= 18446744073709551617;", kOutOfRange},
      {"uint[64] ii = 18446744073709551621;", kOutOfRange},
      {"const uint[64] nn = 18446744073709551618; bit[nn] cc;", kOutOfRange},
      {"const uint[64] nn = 18446744073709551618; qubit[nn] qq;", kOutOfRange},
      {"float f = 18446744073709551616;", kOutOfRange},
      {"rz(100000000000000000000) q[0];", kOutOfRange},
      {"int k = 0x1_0000_0000_0000_0000;", kOutOfRange},
      {"int k = 0o2000000000000000000000;", kOutOfRange},
      {"bit[0x10000000000000001] b;", kOutOfRange},
      {"qubit[0x10000000000000001] r;", kOutOfRange},
      {"int[0x10000000000000001] k;", kOutOfRange},
      {"array[int, 0x10000000000000001] a;", kOutOfRange},
      {"array[int[0x10000000000000001], 2] a;", kOutOfRange},
      {"h q[18446744073709551617];", kOutOfRange},
      {"c[18446744073709551617] = 1;", kOutOfRange},
      {"int k = c[18446744073709551617];", kOutOfRange},
      {"pow(18446744073709551617) @ x q[0];", kOutOfRange},
      {"switch (18446744073709551616) { case 1 { } }", kOutOfRange},
      {"for int i in [0:18446744073709551616] { }", kOutOfRange},
      {"bit[4] b = rotl(\"0001\", 18446744073709551617);", kOutOfRange},
      {"gate g a { U(0, 0, 0) q[18446744073709551617]; }", kOutOfRange},
      {"x $18446744073709551617;", kOutOfRange},
      // Sizes in any base: hexadecimal, octal and binary literals, with or without underscores.
      {"bit[0x10] b; qubit[0b11] qq; int[0o10] k = 300; array[int[0x8], 0x2] a; bit[1_0] d;", ""},
  };
  for (const RangeCase& c : cases) Check(c, Report3(c.body));
  // A count checked against a bound beyond 64 bits still converts only what fits.
  const RangeCase raised{"pow(1e19) @ x q[0];", "Error E23: The pow count exceeds 18446744073709551615. Found in line: 5 "};
  Check(raised, Report3(raised.body, [](OpenQASM& loader) { loader.pow_limit = UINT64_MAX; }));
}

TEST(NumberRange, OpenQasm2NumbersPast64BitsAreRefused) {
  const RangeCase cases[] = {
      {"qreg r[18446744073709551616];", "Error E12: Non-negative integer expected. Found in line: 5 "},
      {"h q[18446744073709551616];", "Error E12: Non-negative integer expected. Found in line: 5 "},
      {"if (c == 18446744073709551616) x q[0];", "Error E12: Non-negative integer expected. Found in line: 5 "},
      {"h q[1e19];", "Error E18: Undefined or invalid parameter. Found in line: 5 "},
      {"rx(1e400) q[0];", "Error E19: Error in arithmetic expression. Found in line: 5 "},
      {"delay(1e19) q[0];", "Error E87: Error generating instruction."},
      {"delay(-1e19) q[0];", "Error E87: Error generating instruction."},
  };
  for (const RangeCase& c : cases) Check(c, Report2(c.body));
}

}  // namespace
