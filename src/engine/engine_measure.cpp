// Measurement, qubit reset and the re-canonicalisation sweeps that follow a
// projection.
//
// After a projection at position p the bonds around p no longer carry Schmidt
// weights. The forward sweep (p, p + 1, ...) restores the bonds to the right;
// the backward sweep (p - 1, p - 2, ...) those to the left. With
// skip_backward_sweep set the backward sweep is put off: measurements further
// right and gates at or right of p remain exact without it, and whatever reaches
// left of p (a gate, a measurement, a read-out, a backup) first runs the sweeps
// that were put off, so the state is always canonical where it is used.
#include <cstdint>
#include <random>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "engine/cpu_core_engine_internal.h"

namespace {

using namespace cpu_core_engine_internal;
using namespace gate_id;

// Probability below which a guided outcome counts as impossible.
inline double NegligibleProbability(float) { return 1e-6; }
inline double NegligibleProbability(double) { return 1e-8; }

// A uniform draw in [0, 1): the top 24 (float) or 53 (double) bits of one
// 64-bit output, so every value is exact and strictly below 1.
inline float UnitDraw(std::mt19937_64& generator, float) { return float(generator() >> 40) * 0x1p-24f; }
inline double UnitDraw(std::mt19937_64& generator, double) { return double(generator() >> 11) * 0x1p-53; }

}  // namespace

template <typename T>
T CpuCoreEngine<T>::ProbabilityOfZero(uint64_t position) const {
  const Matrix& a = sites_[position].matrices[0];
  const T* lw = position > 0 ? bond_weights_[position - 1].data() : nullptr;
  const T* rw = position + 1 < num_qubits_ ? bond_weights_[position].data() : nullptr;
  T sum = T(0);
  for (Eigen::Index c = 0; c < a.cols(); ++c) {
    const T fc = rw ? rw[c] : T(1);
    for (Eigen::Index r = 0; r < a.rows(); ++r) {
      const T fr = lw ? lw[r] : T(1);
      const std::complex<T> z = a(r, c) * fr * fc;
      sum += z.real() * z.real() + z.imag() * z.imag();
    }
  }
  return sum;
}

template <typename T>
uint64_t CpuCoreEngine<T>::Recanonicalize(uint64_t position, uint64_t end_position, bool backward) {
  for (uint64_t i = position; i < end_position && i + 1 < num_qubits_; ++i) {
    if (bond_weights_[i].size() == 1) break;
    TwoSiteUpdate(i, kId, false, nullptr);
  }
  uint64_t j = position;
  if (backward) {
    for (; j > 0; --j) {
      if (bond_weights_[j - 1].size() == 1) break;
      TwoSiteUpdate(j - 1, kId, false, nullptr);
    }
  }
  return j;
}

template <typename T>
void CpuCoreEngine<T>::SettleDeferredSweeps(uint64_t lowest_position) {
  for (uint64_t p : deferred_sweeps_) {
    if (p > lowest_position) {
      SettleAllDeferredSweeps();
      return;
    }
  }
}

template <typename T>
void CpuCoreEngine<T>::SettleAllDeferredSweeps() {
  if (deferred_sweeps_.empty()) return;
  std::vector<uint64_t> pending;
  pending.swap(deferred_sweeps_);
  std::sort(pending.begin(), pending.end(), std::greater<uint64_t>());
  // A sweep from a higher position also re-decomposes every bond down to where
  // it stopped, which covers the deferred positions in that range.
  uint64_t covered_from = std::numeric_limits<uint64_t>::max();
  for (uint64_t p : pending) {
    if (p >= covered_from) continue;
    covered_from = Recanonicalize(p, p, true);
  }
}

template <typename T>
uint64_t CpuCoreEngine<T>::MeasureQubit(uint64_t position, uint64_t end_position) {
  CheckPosition(position);
  SettleDeferredSweeps(position);
  const uint64_t n = num_qubits_;
  if (end_position > n - 1) end_position = n - 1;

  const T p0 = ProbabilityOfZero(position);
  int outcome = -1;
  if (engine_settings_.guide_present) {
    const uint64_t d = shot_index - first_shot_index;
    if (shot_index >= first_shot_index && d < guide_bitstrings.size()) {
      const std::string& guide = guide_bitstrings[d];
      if (position < guide.size()) {
        // Read from the right: the last character belongs to position 0.
        const int forced = guide[guide.size() - 1 - position] == '0' ? 0 : 1;
        const double p_forced = forced == 0 ? double(p0) : 1.0 - double(p0);
        // An outcome the state cannot produce is drawn instead of forced:
        // projecting onto it would leave a zero state.
        if (p_forced > NegligibleProbability(T())) outcome = forced;
      } else {
        outcome = p0 > T(1) - p0 ? 0 : 1;
      }
    }
  }
  if (outcome < 0) {
    // u is strictly below 1, so an outcome of probability 1 is never missed
    // and 1 - p0 is never divided by when it is 0.
    const T u = UnitDraw(generator_, T());
    outcome = p0 > u ? 0 : 1;
  }

  const T probability = outcome == 0 ? p0 : T(1) - p0;
  const T scale = T(1) / std::sqrt(probability);
  Site& site = sites_[position];
  site.matrices[outcome] *= scale;
  site.matrices[1 - outcome].setZero();

  if (n >= 2) {
    Recanonicalize(position, end_position, !skip_backward_sweep_);
    if (skip_backward_sweep_ && position > 0 && bond_weights_[position - 1].size() != 1)
      deferred_sweeps_.push_back(position);
  }
  return uint64_t(outcome);
}

template <typename T>
void CpuCoreEngine<T>::Measurequbits(const std::vector<uint64_t>& qubits, const std::vector<uint64_t>& clbits) {
  if (qubits.size() != clbits.size()) ThrowIndexError();
  if (qubits.empty()) return;
  const uint64_t n = num_qubits_;
  if (sites_.size() != n) ThrowIndexError();
  std::vector<char> listed(n, 0);
  for (size_t j = 0; j < qubits.size(); ++j) {
    if (qubits[j] >= n || clbits[j] >= clbit_values_.size()) ThrowIndexError();
    listed[qubits[j]] = 1;
  }
  // Each listed qubit is measured once, in ascending position order, however
  // often it is listed; every listed classical bit receives its outcome.
  std::vector<uint64_t> positions;
  for (uint64_t p = 0; p < n; ++p)
    if (listed[qubit_index_[p]]) positions.push_back(p);
  std::vector<int64_t> outcome_of(n, 0);
  for (size_t i = 0; i < positions.size(); ++i) {
    const uint64_t end = i + 1 < positions.size() ? positions[i + 1] : n - 1;
    const uint64_t qubit = qubit_index_[positions[i]];
    outcome_of[qubit] = int64_t(MeasureQubit(positions[i], end));
  }
  for (size_t j = 0; j < qubits.size(); ++j) clbit_values_[clbits[j]] = outcome_of[qubits[j]];
}

template <typename T>
void CpuCoreEngine<T>::ResetQubit(uint64_t position) {
  CheckPosition(position);
  if (MeasureQubit(position, num_qubits_ - 1) == 1) sites_[position].matrices[0].swap(sites_[position].matrices[1]);
}


// The members defined here, for both precisions.
#define HFL_ENGINE_MEASURE_MEMBERS(T) \
  template T CpuCoreEngine<T>::ProbabilityOfZero(uint64_t) const; \
  template uint64_t CpuCoreEngine<T>::Recanonicalize(uint64_t, uint64_t, bool); \
  template void CpuCoreEngine<T>::SettleDeferredSweeps(uint64_t); \
  template void CpuCoreEngine<T>::SettleAllDeferredSweeps(); \
  template uint64_t CpuCoreEngine<T>::MeasureQubit(uint64_t, uint64_t); \
  template void CpuCoreEngine<T>::Measurequbits(const std::vector<uint64_t>&, const std::vector<uint64_t>&); \
  template void CpuCoreEngine<T>::ResetQubit(uint64_t);
HFL_ENGINE_MEASURE_MEMBERS(float)
HFL_ENGINE_MEASURE_MEMBERS(double)
#undef HFL_ENGINE_MEASURE_MEMBERS
