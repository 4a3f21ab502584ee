// unitary: a single-qubit gate given by its matrix.
#include <cmath>
#include <complex>
#include <stdexcept>

#include "circuit/gate_ids.h"
#include "gates/gate_method_support.h"
#include "gates/unitary_check.h"

using namespace gate_methods;

namespace gates {

namespace {

using namespace gate_id;

std::string ComplexText(std::complex<double> value) {
  return DoubleToString(value.real()) + "j" + DoubleToString(value.imag());
}

// A matrix that is not unitary (or holds NaN or infinity) would make every
// later amplitude meaningless, so it is refused before anything is appended.
void RequireUnitary(const std::complex<double> (&m)[2][2]) {
  if (!IsTypedUnitary(m)) throw std::invalid_argument("Invalid parameter: the matrix is not unitary.");
}

}  // namespace

std::shared_ptr<UnitaryGate> unitary(QuantumCircuit& qc, std::complex<double> element00, std::complex<double> element0,
                                     std::complex<double> element10, std::complex<double> element11, uint64_t qubit,
                                     std::string label) {
  RequireUnitary({{element00, element0}, {element10, element11}});
  const GateMatrices matrices = BuildGateMatrices([&](auto tag) {
    using T = decltype(tag);
    GateMatrix<T> m(2, 2);
    m(0, 0) = std::complex<T>(element00);
    m(0, 1) = std::complex<T>(element0);
    m(1, 0) = std::complex<T>(element10);
    m(1, 1) = std::complex<T>(element11);
    return m;
  });
  qc.AppendInstruction(kUnitary, matrices, qubit, {}, qc.instructions, label);
  GateFields fields;
  fields.param_names = {ComplexText(element00), ComplexText(element0), ComplexText(element10),
                        ComplexText(element11)};
  return WrapNewest<UnitaryGate>(qc, label, fields);
}

}  // namespace gates
