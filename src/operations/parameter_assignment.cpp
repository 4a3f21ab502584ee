// assign_parameters: names to numbers, symbolic records to numeric ones.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "operations/circuit_operations.h"
#include "operations/multi_controlled.h"
#include "gates/gate_formulas.h"

namespace operations {

namespace {

using namespace gate_id;

// The whole text as a finite number, or false.
bool ReadNumber(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool Resolve(const std::string& name, const ParameterBindings& bindings, double& value) {
  for (const auto& [key, bound] : bindings) {
    if (key == name) {
      value = bound;
      return true;
    }
  }
  return ReadNumber(name, value);
}

// Throws for the first unresolvable name, nested records before their composite.
void CheckResolvable(const InstructionList& list, const ParameterBindings& bindings) {
  for (const auto& record : list) {
    if (record->gate_id == kComposite) CheckResolvable(record->nested, bindings);
    double value = 0;
    for (const auto& name : record->param_names) {
      if (!Resolve(name, bindings, value)) {
        throw RunTimeError("Parameter not found for gate: " + GetGateDrawLabel(*record));
      }
    }
  }
}

double DelayFactor(double unit_code) {
  switch (static_cast<int64_t>(unit_code)) {
    case 0: return 1e9;
    case 2: return 1e3;
    case 3: return 1.0;
    case 4: return 1e-3;
    default: return 1e6;
  }
}

template <class MakeMatrix>
void SetMatrices(Instruction& r, int32_t numeric_id, MakeMatrix&& make) {
  r.gate_id = numeric_id;
  r.matrix_double = make(double{});
  r.matrix_float = make(float{});
}

#define HFL_BOTH(expr) [&](auto tag) { using T = decltype(tag); return GateMatrix<T>(expr); }

// The numeric record of a symbolic one whose params now hold the values.
void Convert(Instruction& r) {
  std::vector<double>& p = r.params;
  auto at = [&](std::size_t i) { return p.at(i); };
  switch (r.gate_id) {
    case kPSym: SetMatrices(r, kP, HFL_BOTH(PhaseMatrix<T>(at(0)))); break;
    case kRSym: SetMatrices(r, kR, HFL_BOTH(RMatrix<T>(at(0), at(1)))); break;
    case kRVSym: SetMatrices(r, kRV, HFL_BOTH(RVMatrix<T>(at(0), at(1), at(2)))); break;
    case kRXSym: SetMatrices(r, kRX, HFL_BOTH(RXMatrix<T>(at(0)))); break;
    case kRYSym: SetMatrices(r, kRY, HFL_BOTH(RYMatrix<T>(at(0)))); break;
    case kRZSym: SetMatrices(r, kRZ, HFL_BOTH(RZMatrix<T>(at(0)))); break;
    case kUSym: SetMatrices(r, kU, HFL_BOTH(UMatrix<T>(at(0), at(1), at(2)))); break;
    case kU0Sym: r.gate_id = kU0; break;
    case kU1Sym: SetMatrices(r, kU1, HFL_BOTH(U1Matrix<T>(at(0)))); break;
    case kU2Sym: SetMatrices(r, kU2, HFL_BOTH(U2Matrix<T>(at(0), at(1)))); break;
    case kDelaySym:
      r.gate_id = kDelay;
      p = {at(0) * DelayFactor(at(1))};
      break;
    case kCPSym: SetMatrices(r, kCP, HFL_BOTH(CPMatrix<T>(at(0)))); break;
    case kCRXSym: SetMatrices(r, kCRX, HFL_BOTH(CRXMatrix<T>(at(0)))); break;
    case kCRYSym: SetMatrices(r, kCRY, HFL_BOTH(CRYMatrix<T>(at(0)))); break;
    case kCRZSym: SetMatrices(r, kCRZ, HFL_BOTH(CRZMatrix<T>(at(0)))); break;
    case kRXXSym: SetMatrices(r, kRXX, HFL_BOTH(RXXMatrix<T>(at(0)))); break;
    case kRYYSym: SetMatrices(r, kRYY, HFL_BOTH(RYYMatrix<T>(at(0)))); break;
    case kRZXSym: SetMatrices(r, kRZX, HFL_BOTH(RZXMatrix<T>(at(0)))); break;
    case kRZZSym: SetMatrices(r, kRZZ, HFL_BOTH(RZZMatrix<T>(at(0)))); break;
    case kCU1Sym: SetMatrices(r, kCU1, HFL_BOTH(CU1Matrix<T>(at(0)))); break;
    case kCU3Sym: SetMatrices(r, kCU3, HFL_BOTH(CU3Matrix<T>(at(0), at(1), at(2)))); break;
    case kCUSym: SetMatrices(r, kCU, HFL_BOTH(CUMatrix<T>(at(0), at(1), at(2), at(3)))); break;
    case kCR1Sym: SetMatrices(r, kCR1, HFL_BOTH(CPMatrix<T>(at(0)))); break;
    case kMCPStepSym:
    case kMCUStepSym:
    case kMCRZStepSym:
    case kMCR1StepSym: {
      // Steps of a multi-controlled walk: [values..., control count, sign].
      const bool phase_step = r.gate_id == kMCPStepSym || r.gate_id == kMCR1StepSym;
      const std::size_t count_at = phase_step ? 1 : 4;
      const double count = at(count_at);
      const uint64_t n = count >= 1 && count < 64 ? static_cast<uint64_t>(count) : 1;
      const int sign = at(count_at + 1) == -1.0 ? -1 : 1;
      const double d = std::ldexp(1.0, static_cast<int>(n) - 1);
      if (phase_step) {
        const double y = sign * at(0) / d;
        if (r.gate_id == kMCPStepSym) {
          SetMatrices(r, kCP, HFL_BOTH(CPMatrix<T>(y)));
        } else {
          SetMatrices(r, kCU1, HFL_BOTH(CU1Matrix<T>(y)));
        }
        p = {y};
      } else {
        std::vector<double> step;
        if (r.gate_id == kMCUStepSym) {
          step = ControlledUStep(at(0), at(1), at(2), at(3), n, sign);
        } else {
          const double y = sign * at(2) / d;  // the controlled-RZ step
          step = {0.0, 0.0, y, -y / 2};
        }
        SetMatrices(r, kCU, HFL_BOTH(CUMatrix<T>(step[0], step[1], step[2], step[3])));
        p = step;
      }
      break;
    }
    default:
      break;
  }
}

#undef HFL_BOTH

void AssignResolved(InstructionList& list, const ParameterBindings& bindings) {
  for (const auto& record : list) {
    if (record->gate_id == kComposite) AssignResolved(record->nested, bindings);
    if (record->param_names.empty()) continue;
    for (const auto& name : record->param_names) {
      double value = 0;
      Resolve(name, bindings, value);
      record->params.push_back(value);
    }
    record->param_names.clear();
    if (record->gate_id != kComposite) Convert(*record);
  }
}

void CollectNames(const InstructionList& list, std::set<std::string>& names) {
  for (const auto& record : list) {
    if (record->gate_id == kComposite) CollectNames(record->nested, names);
    double value = 0;
    for (const auto& name : record->param_names) {
      if (!ReadNumber(name, value)) names.insert(name);
    }
  }
}

}  // namespace

void AssignParametersInList(InstructionList& list, const ParameterBindings& bindings) {
  CheckResolvable(list, bindings);
  AssignResolved(list, bindings);
}

std::shared_ptr<QuantumCircuit> AssignParameters(QuantumCircuit& qc, const ParameterBindings& bindings,
                                                 bool inplace) {
  // Refused before anything changes: an in-place assignment would otherwise
  // leave the records it reached before the failing value rebuilt.
  for (const auto& binding : bindings) {
    if (!std::isfinite(binding.second)) throw std::invalid_argument("Invalid parameter: angles must be finite numbers.");
  }
  if (inplace) {
    AssignParametersInList(qc.instructions, bindings);
    return nullptr;
  }
  CheckResolvable(qc.instructions, bindings);
  auto copy = qc.copy("");
  AssignResolved(copy->instructions, bindings);
  return copy;
}

int64_t NumParameters(const QuantumCircuit& qc) {
  std::set<std::string> names;
  CollectNames(qc.instructions, names);
  return static_cast<int64_t>(names.size());
}

}  // namespace operations
