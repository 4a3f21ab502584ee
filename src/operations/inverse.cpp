// inverse: the records in reverse order, each replaced by its inverse gate.
#include "circuit/errors.h"
#include "operations/circuit_operations.h"
#include "operations/record_helpers.h"

namespace operations {

using namespace detail;

namespace {

using namespace gate_id;

const char* const kCannotInvert = "This circuit cannot be inverted";

template <class MakeMatrix>
void One(QuantumCircuit& qc, InstructionList& out, int32_t id, uint64_t q, std::vector<double> params,
         const std::string& label, MakeMatrix&& make) {
  AppendOne(qc, id, q, params, out, label, make);
}

void CopyOne(const Instruction& r, InstructionList& out) {
  InstructionList single;
  single.push_back(std::make_shared<Instruction>(r));
  CopyInstructionList(single, out);
}

#define HFL_M(expr) [&](auto tag) { using T = decltype(tag); return GateMatrix<T>(expr); }

// Appends the inverse of r to out (one or more records), or throws.
void AppendInverse(QuantumCircuit& qc, const Instruction& r, InstructionList& out) {
  const std::string& l = r.label;
  const auto& q = r.qubits;
  auto p = [&](std::size_t i) { return r.params.at(i); };
  auto q0 = [&] { return q.at(0); };
  auto q1 = [&] { return q.at(1); };
  switch (r.gate_id) {
    case kT: One(qc, out, kTdg, q0(), {}, l, HFL_M(GateMatrixTdg<T>)); return;
    case kS: One(qc, out, kSdg, q0(), {}, l, HFL_M(GateMatrixSdg<T>)); return;
    case kTdg: One(qc, out, kT, q0(), {}, l, HFL_M(GateMatrixT<T>)); return;
    case kSdg: One(qc, out, kS, q0(), {}, l, HFL_M(GateMatrixS<T>)); return;
    case kSX: One(qc, out, kSXdg, q0(), {}, l, HFL_M(GateMatrixSXdg<T>)); return;
    case kSXdg: One(qc, out, kSX, q0(), {}, l, HFL_M(GateMatrixSX<T>)); return;
    case kP: case kR1: case kR1Sym: One(qc, out, r.gate_id, q0(), {-p(0)}, l, HFL_M(PhaseMatrix<T>(-p(0)))); return;
    case kR: One(qc, out, kR, q0(), {-p(0), p(1)}, l, HFL_M(RMatrix<T>(-p(0), p(1)))); return;
    case kRV:
      One(qc, out, kRV, q0(), {-p(0), -p(1), -p(2)}, l, HFL_M(RVMatrix<T>(-p(0), -p(1), -p(2))));
      return;
    case kRX: One(qc, out, kRX, q0(), {-p(0)}, l, HFL_M(RXMatrix<T>(-p(0)))); return;
    case kRY: One(qc, out, kRY, q0(), {-p(0)}, l, HFL_M(RYMatrix<T>(-p(0)))); return;
    case kRZ: One(qc, out, kRZ, q0(), {-p(0)}, l, HFL_M(RZMatrix<T>(-p(0)))); return;
    case kU:
    case kU3:
      One(qc, out, kU, q0(), {-p(0), -p(2), -p(1)}, l, HFL_M(UMatrix<T>(-p(0), -p(2), -p(1))));
      return;
    case kU2:  // U(pi/2, phi, lambda)^-1 = U(-pi/2, -lambda, -phi)
      One(qc, out, kU, q0(), {-kPi / 2, -p(1), -p(0)}, l, HFL_M(UMatrix<T>(-kPi / 2, -p(1), -p(0))));
      return;
    case kU1: One(qc, out, kU1, q0(), {-p(0)}, l, HFL_M(U1Matrix<T>(-p(0)))); return;
    case kU0: One(qc, out, kU0, q0(), {-p(0)}, l, HFL_M(GateMatrixI<T>)); return;
    case kCP: case kCR1: AppendTwo(qc, r.gate_id, q0(), q1(), {-p(0)}, out, l, HFL_M(CPMatrix<T>(-p(0)))); return;
    case kCRX: AppendTwo(qc, kCRX, q0(), q1(), {-p(0)}, out, l, HFL_M(CRXMatrix<T>(-p(0)))); return;
    case kCRY: AppendTwo(qc, kCRY, q0(), q1(), {-p(0)}, out, l, HFL_M(CRYMatrix<T>(-p(0)))); return;
    case kCRZ: AppendTwo(qc, kCRZ, q0(), q1(), {-p(0)}, out, l, HFL_M(CRZMatrix<T>(-p(0)))); return;
    case kCS: AppendTwo(qc, kCSdg, q0(), q1(), {}, out, l, HFL_M(GateMatrixCSdg<T>)); return;
    case kCSdg: AppendTwo(qc, kCS, q0(), q1(), {}, out, l, HFL_M(GateMatrixCS<T>)); return;
    case kCT: AppendCP(qc, q0(), q1(), -kPi / 4, out, l); return;
    case kCSX:  // controlled SX-dagger = controlled e^{-i pi/4} RX(-pi/2)
      AppendCU(qc, q0(), q1(), {-kPi / 2, -kPi / 2, kPi / 2, -kPi / 4}, out, l);
      return;
    case kCU: AppendCU(qc, q0(), q1(), {-p(0), -p(2), -p(1), -p(3)}, out, l); return;
    case kCU3:
      AppendTwo(qc, kCU3, q0(), q1(), {-p(0), -p(2), -p(1)}, out, l, HFL_M(CU3Matrix<T>(-p(0), -p(2), -p(1))));
      return;
    case kCU1: AppendCU1(qc, q0(), q1(), -p(0), out, l); return;
    case kDCX:
      AppendCX(qc, q1(), q0(), out, l);
      AppendCX(qc, q0(), q1(), out, l);
      return;
    case kISWAP:
      AppendH(qc, q1(), out, l);
      AppendCX(qc, q1(), q0(), out, l);
      AppendCX(qc, q0(), q1(), out, l);
      AppendH(qc, q0(), out, l);
      AppendSdg(qc, q1(), out, l);
      AppendSdg(qc, q0(), out, l);
      return;
    case kRXX: AppendTwo(qc, kRXX, q0(), q1(), {-p(0)}, out, l, HFL_M(RXXMatrix<T>(-p(0)))); return;
    case kRYY: AppendTwo(qc, kRYY, q0(), q1(), {-p(0)}, out, l, HFL_M(RYYMatrix<T>(-p(0)))); return;
    case kRZX: AppendTwo(qc, kRZX, q0(), q1(), {-p(0)}, out, l, HFL_M(RZXMatrix<T>(-p(0)))); return;
    case kRZZ: AppendTwo(qc, kRZZ, q0(), q1(), {-p(0)}, out, l, HFL_M(RZZMatrix<T>(-p(0)))); return;
    case kUnitary:
    case kUnitarySym:
      CopyOne(r, out);
      out.back()->matrix_double = r.matrix_double.adjoint();
      out.back()->matrix_float = r.matrix_float.adjoint();
      return;
    case kH: case kX: case kI: case kId: case kY: case kZ: case kCX: case kCY: case kCZ: case kCH: case kCXAlt:
    case kECR: case kSWAP: case kCSWAP: case kCCX: case kCCZ: case kBarrierAlt: case kBarrier: case kDelay:
      CopyOne(r, out);
      return;
    default:
      throw RunTimeError(kCannotInvert);
  }
}

#undef HFL_M

}  // namespace

std::shared_ptr<QuantumCircuit> Inverse(const QuantumCircuit& qc) {
  for (const auto& r : qc.instructions) {
    if (r->gate_id == kComposite || r->gate_id == kMeasure || r->gate_id == kReset) {
      throw RunTimeError(kCannotInvert);
    }
  }
  auto inverse = qc.copy_empty_like("");
  for (auto it = qc.instructions.rbegin(); it != qc.instructions.rend(); ++it) {
    const Instruction& r = **it;
    if (!r.param_names.empty()) {
      throw RunTimeError(
          "Operation not supported for parameterized circuits. Use 'assign_parameters' and assign values to the "
          "parameters before trying this operation");
    }
    InstructionList emitted;
    AppendInverse(*inverse, r, emitted);
    for (auto& e : emitted) {
      // A conditioned gate's inverse runs under the same condition.
      e->has_condition = r.has_condition;
      e->condition_value = r.condition_value;
      e->condition_kind = r.condition_kind;
      e->condition_bit = r.condition_bit;
      e->condition_register = r.condition_register;
      inverse->instructions.push_back(std::move(e));
    }
  }
  inverse->global_phase = -qc.global_phase;
  return inverse;
}

}  // namespace operations
