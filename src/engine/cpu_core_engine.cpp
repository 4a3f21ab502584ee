// The matrix-product-state engine. The member definitions are split by
// concept into the engine_*.inc files, compiled here as one unit so that both
// precisions are instantiated once.
#include "engine/cpu_core_engine.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "circuit/gate_names.h"
#include "circuit/output_sink.h"
#include "engine/svd_kernel.h"

namespace {

using namespace gate_id;

// Gate ids that the engine applies through the instruction's 4 x 4 matrix.
bool IsTwoQubitMatrixGate(int32_t id) { return TwoQubitMatrixGateIds.count(id) != 0; }

bool IsKnownTwoQubitCode(int32_t code) {
  return code == kCX || code == kCZ || code == kSWAP || code == kCU1 || code == kI || code == kId ||
         IsTwoQubitMatrixGate(code);
}

[[noreturn]] void ThrowIndexError() { throw std::out_of_range("Array index out of range"); }

// Nearest value to 1/sqrt(2) in each precision.
template <typename T>
constexpr T InvSqrt2();
template <>
constexpr float InvSqrt2<float>() { return 0.70710677f; }
template <>
constexpr double InvSqrt2<double>() { return 0.7071067811865476; }

// Keep test of the two-qubit truncation: s^2 above 1e-6 in single precision
// (the square formed in float), above 1e-8 in double precision.
inline bool KeepSingularValue(float s) { return double(s * s) > 1e-6; }
inline bool KeepSingularValue(double s) { return s * s > 1e-8; }

// Keep test of state-vector loading: 1e-8 in both precisions.
inline bool KeepLoadedValue(float s) { return double(s * s) > 1e-8; }
inline bool KeepLoadedValue(double s) { return s * s > 1e-8; }

// Probability below which a guided outcome counts as impossible.
inline double NegligibleProbability(float) { return 1e-6; }
inline double NegligibleProbability(double) { return 1e-8; }

// A generator seeded from the system random device. Eight words of the device
// go through a seed sequence: the whole 64-bit state depends on them, so two
// engines made at the same moment (a job's engine and its shot thread's) draw
// unrelated streams.
std::mt19937_64 SeededGenerator() {
  std::unique_ptr<std::random_device> device;
  try {
    device = std::make_unique<std::random_device>("/dev/urandom");
  } catch (const std::exception&) {
    device = std::make_unique<std::random_device>();
  }
  std::array<std::seed_seq::result_type, 8> words;
  for (auto& word : words) word = (*device)();
  std::seed_seq sequence(words.begin(), words.end());
  return std::mt19937_64(sequence);
}

// A uniform draw in [0, 1): the top 24 (float) or 53 (double) bits of one
// 64-bit output, so every value is exact and strictly below 1.
inline float UnitDraw(std::mt19937_64& generator, float) { return float(generator() >> 40) * 0x1p-24f; }
inline double UnitDraw(std::mt19937_64& generator, double) { return double(generator() >> 11) * 0x1p-53; }

// Divides the weights by the square root of their square sum unless that sum
// is already 1 within 1e-9, is not finite, or the list is empty.
template <typename T>
void RenormaliseWeights(std::vector<T>& w) {
  if (w.empty()) return;
  T sum = T(0);
  for (T v : w) sum += v * v;
  if (std::abs(1.0 - double(sum)) <= 1e-9 || !std::isfinite(sum)) return;
  const T root = std::sqrt(sum);
  for (T& v : w) v /= root;
}

}  // namespace

template <typename T>
struct CpuCoreEngine<T>::Workspace {
  Matrix left;    // rows: (value at the lower site, left bond); columns: middle bond
  Matrix right;   // rows: middle bond; columns: (value at the upper site, right bond)
  Matrix theta;   // the two-site block
  Matrix mixed;   // the block after a general gate
  BlockDecomposer<T> decomposer;
};

#include "engine/engine_state.inc"
#include "engine/engine_gates.inc"
#include "engine/engine_measure.inc"
#include "engine/engine_readout.inc"
#include "engine/engine_load.inc"

template class CpuCoreEngine<float>;
template class CpuCoreEngine<double>;

std::unique_ptr<EngineClass> CreateCpuCoreEngine(bool double_precision, uint64_t num_qubits, uint64_t num_clbits,
                                                 const EngineSettings& settings) {
  if (double_precision) return std::make_unique<CpuCoreEngine<double>>(num_qubits, num_clbits, settings);
  return std::make_unique<CpuCoreEngine<float>>(num_qubits, num_clbits, settings);
}
