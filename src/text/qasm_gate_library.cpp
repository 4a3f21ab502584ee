#include "text/qasm_gate_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// "qelib1.inc" in the form that defines the 17 composite names the writers
// rely on (c3x, rccx, ...), and the OpenQASM 3 "stdgates.inc".
const char* const kQelib1Gates[] = {
    "u3",  "u2",   "u1",  "cx",  "id",  "u0",  "u",   "p",   "x",   "y",   "z",    "h",    "s",       "sdg",
    "t",   "tdg",  "rx",  "ry",  "rz",  "sx",  "sxdg", "cz", "cy",  "swap", "ch",  "ccx",  "cswap",   "crx",
    "cry", "crz",  "cu1", "cp",  "cu3", "csx", "cu",  "rxx", "rzz", "rccx", "rc3x", "c3x", "c3sqrtx", "c4x",
};
const char* const kStdgatesGates[] = {
    "p",  "x",   "y",   "z",   "h",  "s",    "sdg",   "t",  "tdg", "sx",     "rx", "ry", "rz", "cx", "cy", "cz",
    "cp", "crx", "cry", "crz", "ch", "swap", "cswap", "cu", "CX",  "phase", "cphase", "id", "u1", "u2", "u3", "ccx",
};

struct LibraryEntry {
  const char* name;
  const char* qasm2;  // nullptr: the include file has it, or the dialect writes it otherwise
  const char* qasm3;
};

// Bodies use only gates of the dialect's include file, so the definitions
// can stand in any order. Each equals the gate's matrix up to a global phase.
const LibraryEntry kLibrary[] = {
    {"sxdg", nullptr, "gate sxdg a {\nh a;\nsdg a;\nh a;\n}\n\n"},
    {"u", nullptr, "gate u(theta, phi, lam) a {\nU(theta, phi, lam) a;\n}\n\n"},
    {"u0", nullptr, "gate u0(gamma) a {\nU(0, 0, 0) a;\n}\n\n"},
    {"r", "gate r(theta, phi) a {\nu3(theta, phi - pi/2, -phi + pi/2) a;\n}\n\n",
     "gate r(theta, phi) a {\nU(theta, phi - pi/2, -phi + pi/2) a;\n}\n\n"},
    {"r1", "gate r1(lam) a {\nu1(lam) a;\n}\n\n", "gate r1(lam) a {\nu1(lam) a;\n}\n\n"},
    {"cs", "gate cs a, b {\ncp(pi/2) a, b;\n}\n\n", "gate cs a, b {\ncp(pi/2) a, b;\n}\n\n"},
    {"csdg", "gate csdg a, b {\ncp(-pi/2) a, b;\n}\n\n", "gate csdg a, b {\ncp(-pi/2) a, b;\n}\n\n"},
    {"ct", "gate ct a, b {\ncp(pi/4) a, b;\n}\n\n", "gate ct a, b {\ncp(pi/4) a, b;\n}\n\n"},
    {"csx", nullptr, "gate csx a, b {\nh b;\ncp(pi/2) a, b;\nh b;\n}\n\n"},
    {"cu1", nullptr, "gate cu1(lam) a, b {\ncp(lam) a, b;\n}\n\n"},
    {"cr1", "gate cr1(lam) a, b {\ncu1(lam) a, b;\n}\n\n", "gate cr1(lam) a, b {\ncp(lam) a, b;\n}\n\n"},
    {"cu3", nullptr,
     "gate cu3(theta, phi, lam) a, b {\np((lam + phi)/2) a;\np((lam - phi)/2) b;\ncx a, b;\n"
     "U(-theta/2, 0, -(phi + lam)/2) b;\ncx a, b;\nU(theta/2, phi, 0) b;\n}\n\n"},
    {"dcx", "gate dcx a, b {\ncx a, b;\ncx b, a;\n}\n\n", "gate dcx a, b {\ncx a, b;\ncx b, a;\n}\n\n"},
    {"ecr",
     "gate ecr a, b {\nh b;\ncx a, b;\nrz(pi/4) b;\ncx a, b;\nh b;\nx a;\nh b;\ncx a, b;\nrz(-pi/4) b;\ncx a, b;\nh "
     "b;\n}\n\n",
     "gate ecr a, b {\nh b;\ncx a, b;\nrz(pi/4) b;\ncx a, b;\nh b;\nx a;\nh b;\ncx a, b;\nrz(-pi/4) b;\ncx a, b;\nh "
     "b;\n}\n\n"},
    {"iswap", "gate iswap a, b {\ns a;\ns b;\nh a;\ncx a, b;\ncx b, a;\nh b;\n}\n\n",
     "gate iswap a, b {\ns a;\ns b;\nh a;\ncx a, b;\ncx b, a;\nh b;\n}\n\n"},
    {"rxx", nullptr, "gate rxx(theta) a, b {\nh a;\nh b;\ncx a, b;\nrz(theta) b;\ncx a, b;\nh a;\nh b;\n}\n\n"},
    {"ryy",
     "gate ryy(theta) a, b {\nrx(pi/2) a;\nrx(pi/2) b;\ncx a, b;\nrz(theta) b;\ncx a, b;\nrx(-pi/2) a;\nrx(-pi/2) "
     "b;\n}\n\n",
     "gate ryy(theta) a, b {\nrx(pi/2) a;\nrx(pi/2) b;\ncx a, b;\nrz(theta) b;\ncx a, b;\nrx(-pi/2) a;\nrx(-pi/2) "
     "b;\n}\n\n"},
    {"rzx", "gate rzx(theta) a, b {\nh b;\ncx a, b;\nrz(theta) b;\ncx a, b;\nh b;\n}\n\n",
     "gate rzx(theta) a, b {\nh b;\ncx a, b;\nrz(theta) b;\ncx a, b;\nh b;\n}\n\n"},
    {"rzz", nullptr, "gate rzz(theta) a, b {\ncx a, b;\nrz(theta) b;\ncx a, b;\n}\n\n"},
    {"ccz", "gate ccz a, b, c {\nh c;\nccx a, b, c;\nh c;\n}\n\n", "gate ccz a, b, c {\nh c;\nccx a, b, c;\nh c;\n}\n\n"},
    // OpenQASM 2.0 knows no timing; on an ideal machine a delay does nothing.
    // OpenQASM 3 writes its own delay statement.
    {"delay", "gate delay(d) a {\n}\n\n", nullptr},
};

const char* const kLibraryNames[] = {"sxdg", "u",   "u0",  "r",     "r1",  "cs",  "csdg", "ct",
                                     "csx",  "cu1", "cr1", "cu3",   "dcx", "ecr", "iswap", "rxx",
                                     "ryy",  "rzx", "rzz", "ccz",   "delay"};

struct StandardComposite {
  const char* name;
  std::size_t params;
  std::size_t qubits;
  bool in_stdgates;
};

const StandardComposite kStandardComposites[] = {
    {"ccx", 0, 3, true},   {"cswap", 0, 3, true}, {"crx", 1, 2, true},  {"cry", 1, 2, true},  {"crz", 1, 2, true},
    {"cu1", 1, 2, false},  {"cp", 1, 2, true},    {"cu3", 3, 2, false}, {"csx", 0, 2, false}, {"cu", 4, 2, true},
    {"rxx", 1, 2, false},  {"rzz", 1, 2, false},  {"rccx", 0, 3, false}, {"rc3x", 0, 4, false},
    {"c3x", 0, 4, false},  {"c3sqrtx", 0, 4, false}, {"c4x", 0, 5, false},
};

const char* const kReservedWords[] = {
    // OpenQASM 2.0
    "OPENQASM", "include", "qreg", "creg", "gate", "opaque", "barrier", "if", "measure", "reset", "U", "CX", "pi",
    "sin", "cos", "tan", "exp", "ln", "sqrt",
    // OpenQASM 3
    "defcalgrammar", "def", "cal", "defcal", "extern", "box", "let", "break", "continue", "else", "end", "return",
    "for", "while", "in", "switch", "case", "default", "nop", "pragma", "input", "output", "const", "readonly",
    "mutable", "qubit", "bit", "int", "uint", "float", "angle", "complex", "array", "void", "duration", "stretch",
    "gphase", "inv", "pow", "ctrl", "negctrl", "dim", "durationof", "delay", "true", "false", "tau", "euler", "im",
    "arccos", "arcsin", "arctan", "ceiling", "floor", "log", "mod", "popcount", "rotl", "rotr", "real", "imag",
    "sizeof"};

template <std::size_t N>
bool InList(const char* const (&list)[N], const std::string& name) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* entry) { return name == entry; });
}

}  // namespace

bool IncludeDefinesGate(QasmDialect dialect, const std::string& name) {
  return dialect == QasmDialect::kOpenQasm2 ? InList(kQelib1Gates, name) : InList(kStdgatesGates, name);
}

const char* LibraryGateDefinition(QasmDialect dialect, const std::string& name) {
  for (const LibraryEntry& entry : kLibrary) {
    if (name == entry.name) return dialect == QasmDialect::kOpenQasm2 ? entry.qasm2 : entry.qasm3;
  }
  return nullptr;
}

const char* const* LibraryGateNames(std::size_t* count) {
  *count = sizeof(kLibraryNames) / sizeof(kLibraryNames[0]);
  return kLibraryNames;
}

bool StandardCompositeSignature(QasmDialect dialect, const std::string& lower_name, std::size_t* num_params,
                                std::size_t* num_qubits) {
  for (const StandardComposite& entry : kStandardComposites) {
    if (lower_name != entry.name) continue;
    if (dialect == QasmDialect::kOpenQasm3 && !entry.in_stdgates) return false;
    *num_params = entry.params;
    *num_qubits = entry.qubits;
    return true;
  }
  return false;
}

bool IsReservedQasmWord(const std::string& word) { return InList(kReservedWords, word); }

bool UnitaryToEulerAngles(const std::complex<double> m[2][2], double* theta, double* phi, double* lambda) {
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      if (!std::isfinite(m[r][c].real()) || !std::isfinite(m[r][c].imag())) return false;
    }
  }
  // M^dagger M must be the identity.
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      const std::complex<double> entry = std::conj(m[0][r]) * m[0][c] + std::conj(m[1][r]) * m[1][c];
      const std::complex<double> expected = r == c ? 1.0 : 0.0;
      if (std::abs(entry - expected) > 1e-6) return false;
    }
  }
  const double cos_half = std::abs(m[0][0]);
  const double sin_half = std::abs(m[1][0]);
  *theta = 2.0 * std::atan2(sin_half, cos_half);
  double alpha;
  const double eps = 1e-12;
  if (sin_half <= eps) {
    alpha = std::arg(m[0][0]);
    *phi = 0.0;
    *lambda = std::arg(m[1][1]) - alpha;
  } else if (cos_half <= eps) {
    alpha = std::arg(-m[0][1]);
    *lambda = 0.0;
    *phi = std::arg(m[1][0]) - alpha;
  } else {
    alpha = std::arg(m[0][0]);
    *phi = std::arg(m[1][0]) - alpha;
    *lambda = std::arg(-m[0][1]) - alpha;
  }
  // Angles in (-pi, pi].
  const double pi = 3.14159265358979323846;
  for (double* angle : {phi, lambda}) {
    *angle = std::remainder(*angle, 2.0 * pi);
    if (*angle <= -pi) *angle += 2.0 * pi;
    if (std::abs(*angle) < 1e-15) *angle = 0.0;
  }
  return true;
}
