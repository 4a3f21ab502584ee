#include "text/qasm_gate_library.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "gates/unitary_check.h"

namespace {

// The gate names of the include files, the definitions the writers emit for
// names an include file lacks, and the composite labels written as calls of
// the include file's gate: the QASM column of the gate table.
struct QasmName {
  const char* name;
  int files;             // bit 0: qelib1.inc defines the name, bit 1: stdgates.inc
  int definition_order;  // place among the written definitions, 0: none
  const char* qasm2;     // the definitions, nullptr: none
  const char* qasm3;
  std::size_t composite_angles;
  std::size_t composite_qubits;  // 0: no composite label
};

constexpr int kQelib1 = 1;
constexpr int kStdgates = 2;

constexpr QasmName kQasmNames[] = {
#define HFL_GATE_QASM_NAME(Key, name, files, definition_order, qasm2, qasm3, composite_angles, composite_qubits) \
  {name, files, definition_order, qasm2, qasm3, composite_angles, composite_qubits},
#include "circuit/gate_table.def"
};

constexpr bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

constexpr bool IsComposite(const QasmName& entry) { return entry.composite_qubits != 0; }

constexpr std::size_t CountDefinitions() {
  std::size_t count = 0;
  for (const QasmName& entry : kQasmNames) count += entry.definition_order != 0;
  return count;
}
constexpr std::size_t kDefinitionCount = CountDefinitions();

// Every name has at most one Inc or Def, and a composite label at most one Std.
constexpr bool NamesAreUnique() {
  for (std::size_t a = 0; a < std::size(kQasmNames); ++a) {
    for (std::size_t b = a + 1; b < std::size(kQasmNames); ++b) {
      if (IsComposite(kQasmNames[a]) == IsComposite(kQasmNames[b]) &&
          SameText(kQasmNames[a].name, kQasmNames[b].name)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(NamesAreUnique(), "a gate name has two entries of one kind in the QASM column");

// The orders of the definitions are 1, 2, ..., each once.
constexpr bool DefinitionOrdersAreAList() {
  for (std::size_t order = 1; order <= kDefinitionCount; ++order) {
    std::size_t seen = 0;
    for (const QasmName& entry : kQasmNames) seen += static_cast<std::size_t>(entry.definition_order) == order;
    if (seen != 1) return false;
  }
  return true;
}
static_assert(DefinitionOrdersAreAList(), "definition orders in the QASM column must be 1, 2, ... once each");

// A definition is written only where the include file lacks the name.
constexpr bool DefinitionsOnlyWhereMissing() {
  for (const QasmName& entry : kQasmNames) {
    if ((entry.files & kQelib1) && entry.qasm2 != nullptr) return false;
    if ((entry.files & kStdgates) && entry.qasm3 != nullptr) return false;
  }
  return true;
}
static_assert(DefinitionsOnlyWhereMissing(), "a QASM column defines a gate its include file has");

constexpr std::array<const char*, kDefinitionCount> DefinitionNamesInOrder() {
  std::array<const char*, kDefinitionCount> names{};
  for (const QasmName& entry : kQasmNames) {
    if (entry.definition_order != 0) names[static_cast<std::size_t>(entry.definition_order) - 1] = entry.name;
  }
  return names;
}
constexpr std::array<const char*, kDefinitionCount> kDefinitionNames = DefinitionNamesInOrder();

}  // namespace

const char* LibraryGateDefinition(QasmDialect dialect, const std::string& name) {
  for (const QasmName& entry : kQasmNames) {
    if (entry.definition_order != 0 && name == entry.name) {
      return dialect == QasmDialect::kOpenQasm2 ? entry.qasm2 : entry.qasm3;
    }
  }
  return nullptr;
}

const char* const* LibraryGateNames(std::size_t* count) {
  *count = kDefinitionNames.size();
  return kDefinitionNames.data();
}

bool StandardCompositeSignature(QasmDialect dialect, const std::string& lower_name, std::size_t* num_params,
                                std::size_t* num_qubits) {
  for (const QasmName& entry : kQasmNames) {
    if (!IsComposite(entry) || lower_name != entry.name) continue;
    if (!IncludeDefinesGate(dialect, lower_name)) return false;
    *num_params = entry.composite_angles;
    *num_qubits = entry.composite_qubits;
    return true;
  }
  return false;
}

bool UnitaryToEulerAngles(const std::complex<double> m[2][2], double* theta, double* phi, double* lambda,
                          double* phase) {
  // The tolerance unitary() accepted the matrix with: what it accepted is written.
  if (!IsTypedUnitary(m)) return false;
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
  if (phase != nullptr) *phase = std::abs(alpha) < 1e-15 ? 0.0 : alpha;
  return true;
}
