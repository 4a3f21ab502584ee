// The matrix-product-state engine: the class instantiated for both precisions
// and the factory. The members are defined by concept in engine_state.cpp,
// engine_gates.cpp, engine_measure.cpp, engine_readout.cpp and engine_load.cpp,
// each instantiating its own members for float and double.
#include "engine/cpu_core_engine.h"

#include <memory>

#include "engine/cpu_core_engine_internal.h"

template class CpuCoreEngine<float>;
template class CpuCoreEngine<double>;

std::unique_ptr<EngineClass> CreateCpuCoreEngine(bool double_precision, uint64_t num_qubits, uint64_t num_clbits,
                                                 const EngineSettings& settings) {
  if (double_precision) return std::make_unique<CpuCoreEngine<double>>(num_qubits, num_clbits, settings);
  return std::make_unique<CpuCoreEngine<float>>(num_qubits, num_clbits, settings);
}
