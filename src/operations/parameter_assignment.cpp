// assign_parameters: names to numbers, symbolic records to numeric ones.
#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "circuit/composite_nesting.h"
#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/parameters.h"
#include "operations/circuit_operations.h"
#include "operations/multi_controlled.h"
#include "gates/gate_formulas.h"

namespace operations {

namespace {

using namespace gate_id;

bool ReadNumber(const std::string& text, double& value) { return ParameterTextNumber(text, &value); }

// The bindings by name, where the first binding of a name holds: a circuit
// may hold many thousands of parameters, each name looked up once per use.
class BindingIndex {
 public:
  explicit BindingIndex(const ParameterBindings& bindings) {
    values_.reserve(bindings.size());
    for (const auto& [key, bound] : bindings) values_.emplace(key, bound);
  }
  const double* Find(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? nullptr : &found->second;
  }

 private:
  std::unordered_map<std::string, double> values_;
};

// A number text stands for itself, whatever the bindings hold.
bool Resolve(const std::string& name, const BindingIndex& bindings, double& value) {
  if (ReadNumber(name, value)) return true;
  if (const double* bound = bindings.Find(name)) {
    value = *bound;
    return true;
  }
  return false;
}

// Throws for the first unresolvable name, nested records before their composite.
void CheckResolvable(const InstructionList& list, const BindingIndex& bindings) {
  auto check = [&](const Instruction& record) {
    double value = 0;
    for (std::size_t k = 0; k < record.param_names.size(); ++k) {
      if (!Resolve(record.param_names[k], bindings, value)) {
        throw RunTimeError("Parameter not found for gate: " + GetGateDrawLabel(record));
      }
      // The duration of a delay, as the delay method refuses it.
      if (record.gate_id == kDelaySym && k == 0 && value < 0) {
        throw std::invalid_argument("Invalid duration: a delay cannot be negative.");
      }
    }
  };
  WalkNested(
      list,
      [&](const Instruction& record) {
        if (record.gate_id == kComposite) return true;
        check(record);
        return false;
      },
      check);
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

// formula(p[0], p[1], ...), as many values as the formula takes angles.
template <typename T, typename... Angles, std::size_t... I>
GateMatrix<T> FromAngles(GateMatrix<T> (*formula)(Angles...), const std::vector<double>& p,
                         std::index_sequence<I...>) {
  return formula(p.at(I)...);
}
template <typename T, typename... Angles>
GateMatrix<T> FromAngles(GateMatrix<T> (*formula)(Angles...), const std::vector<double>& p) {
  return FromAngles(formula, p, std::index_sequence_for<Angles...>{});
}

#define HFL_BOTH(expr) [&](auto tag) { using T = decltype(tag); return GateMatrix<T>(expr); }

// The numeric record of a symbolic one whose params now hold the values.
void Convert(Instruction& r) {
  std::vector<double>& p = r.params;
  auto at = [&](std::size_t i) { return p.at(i); };
  switch (r.gate_id) {
    // A table gate with angles: its numeric twin, the matrix from its own formula.
#define HFL_ANGLE_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, parameters_first, doc) \
  HFL_BIND_CASE_##own(Key, formula)
#define HFL_ANGLE_PAIR_METHOD(Key, GateClass, own, method, order, formula, symbolic, ANGLES, first, second, doc) \
  HFL_BIND_CASE_##own(Key, formula)
#define HFL_BIND_CASE_0(Key, formula)
#define HFL_BIND_CASE_1(Key, formula)                                      \
  case gate_id::k##Key##Sym:                                               \
    SetMatrices(r, gate_id::k##Key, HFL_BOTH(FromAngles(&formula<T>, p))); \
    break;
#include "circuit/gate_table.def"
#undef HFL_BIND_CASE_0
#undef HFL_BIND_CASE_1
    case kDelaySym:
      r.gate_id = kDelay;
      p = {at(0) * DelayFactor(at(1))};
      break;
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

// Nested records before their composite.
void AssignResolved(InstructionList& list, const BindingIndex& bindings) {
  auto assign = [&](Instruction& record) {
    if (record.param_names.empty()) return;
    for (const auto& name : record.param_names) {
      double value = 0;
      Resolve(name, bindings, value);
      record.params.push_back(value);
    }
    record.param_names.clear();
    if (record.gate_id != kComposite) Convert(record);
  };
  WalkNested(
      list,
      [&](Instruction& record) {
        if (record.gate_id == kComposite) return true;
        assign(record);
        return false;
      },
      assign);
}

void CollectNames(const InstructionList& list, std::set<std::string>& names) {
  WalkNested(list, [&](const Instruction& record) {
    double value = 0;
    for (const auto& name : record.param_names) {
      if (!ReadNumber(name, value)) names.insert(name);
    }
    return record.gate_id == kComposite;
  });
}

}  // namespace

void AssignParametersInList(InstructionList& list, const ParameterBindings& bindings) {
  const BindingIndex index(bindings);
  CheckResolvable(list, index);
  AssignResolved(list, index);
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
  const BindingIndex index(bindings);
  CheckResolvable(qc.instructions, index);
  auto copy = qc.copy("");
  AssignResolved(copy->instructions, index);
  return copy;
}

int64_t NumParameters(const QuantumCircuit& qc) {
  std::set<std::string> names;
  CollectNames(qc.instructions, names);
  return static_cast<int64_t>(names.size());
}

}  // namespace operations
