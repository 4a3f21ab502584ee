// Building the state from a state vector. (The
// engine's part of the system-state file is in engine_state_file.cpp.)
#include <Eigen/Core>
#include <complex>
#include <cstdint>

#include "circuit/errors.h"
#include "engine/cpu_core_engine_internal.h"
#include "engine/worker_pool.h"

namespace {

using namespace cpu_core_engine_internal;

// Keep test of state-vector loading: 1e-8 in both precisions.
inline bool KeepLoadedValue(float s) { return double(s * s) > 1e-8; }
// The bound is absolute and strict: a value stays only when it is above 1e-4, however large its
// neighbours are. NaN fails the test as well.
inline bool KeepLoadedValue(double s) { return s * s > 1e-8; }

}  // namespace

// Splits one qubit at a time off the amplitudes by a singular value decomposition, U becoming the
// site and S V^H the remainder for the next step. The new chain grows in locals and replaces the
// old one only after the last split.
template <typename T>
void CpuCoreEngine<T>::LoadStatevector(uint64_t num_qubits, const std::vector<std::complex<double>>& amplitudes) {
  using Eigen::Index;
  // Cleared ahead of the checks, so each throw below leaves the engine with no loaded state.
  state_loaded_ = false;
  const uint64_t n = num_qubits;
  // n >= 64 has to be tested first, since shifting a 64-bit one that far is undefined.
  if (n >= 64 || amplitudes.size() != (uint64_t(1) << n))
    throw RunTimeError("Statevector size does not correspond to the number of qubits");
  // Checked before anything changes: a vector for another qubit count would
  // leave a state that no operation of this engine accepts.
  if (n != num_qubits_) throw RunTimeError("Couldn't convert the given statevector to internal tensors");
  RefreshBlasTurnPolicy();
  const uint64_t dim = uint64_t(1) << n;

  std::vector<Site> sites;
  std::vector<Weights> weights;
  const uint64_t threads = engine_settings_.thread_count, max_threads = engine_settings_.max_thread_count;
  const int64_t limit = int64_t(bond_limit_);
  if (n == 1) {
    std::vector<Matrix> m(2, Matrix::Zero(1, 1));
    m[0](0, 0) = std::complex<T>(amplitudes[0]);
    m[1](0, 0) = std::complex<T>(amplitudes[1]);
    sites.emplace_back(m, limit, threads, max_threads);
  } else {
    // remainder(0, rev(i)) = psi[i], rev reversing the n-bit index: the left
    // half of the columns holds qubit 0 = 0, and so on for each half.
    Matrix remainder;
    try {
      ResizeFresh(remainder, 1, Index(dim));
    } catch (const std::exception&) {
      throw RunTimeError("Unable to allocate required memory");
    }
    for (uint64_t i = 0; i < dim; ++i) {
      // With n = 3, i = 6 (binary 110) goes to column 3 (011): qubit 0 is 0, hence the left half.
      uint64_t reversed = 0;
      for (uint64_t bit = 0, rest = i; rest != 0; ++bit, rest >>= 1)
        if (rest & 1u) reversed |= uint64_t(1) << (n - 1 - bit);
      remainder(0, Index(reversed)) = std::complex<T>(amplitudes[i]);
    }
    BlockDecomposer<T>& decomposer = work_->decomposer;
    Matrix stacked;
    Weights previous{T(1)};
    for (uint64_t k = 0; k + 1 < n; ++k) {
      const Index r = remainder.rows(), half = remainder.cols() / 2;
      // For n = 3 the 1 x 8 remainder is stacked to 2 x 4; if two values are kept, the next one is
      // 2 x 4 and is stacked to 4 x 2.
      ResizeFresh(stacked, 2 * r, half);
      stacked.topRows(r) = remainder.leftCols(half);
      stacked.bottomRows(r) = remainder.rightCols(half);
      // Also catches finite doubles that overflowed to infinity when converted to float.
      if (!stacked.allFinite()) throw RunTimeError("Couldn't convert the given statevector to internal tensors");
      decomposer.Compute(stacked, stacked.rows() < 17 || engine_settings_.always_jacobi);
      const auto s = decomposer.S();
      const auto u = decomposer.U();
      const auto vh = decomposer.VH();
      Index count = 0;
      for (Index j = 0; j < s.size(); ++j)
        if (KeepLoadedValue(s[j])) ++count;
      Index kept = count;
      const Index cap = Index(std::max<uint64_t>(bond_limit_, 1));
      if (count > cap) {
        std::printf("CPU: Bond Correction: Current: %llu Updated: %llu\n", (unsigned long long)count,
                    (unsigned long long)bond_limit_);
        std::fflush(stdout);
        kept = cap;
      }
      // Reached by an all-zero vector, for example, which leaves no bond to build.
      if (kept == 0) throw RunTimeError("Couldn't convert the given statevector to internal tensors");
      Weights w(s.data(), s.data() + kept);
      RenormaliseWeights(w);
      std::vector<Matrix> m(2);
      // The upper r rows of U belong to qubit value 0 and the lower r to value 1, as stacked
      // above.
      m[0] = u.block(0, 0, r, kept);
      m[1] = u.block(r, 0, r, kept);
      Site site(m, limit, threads, max_threads);
      // The remainder's rows were scaled by the previous bond's weights, so U contains them; they
      // are divided out because that bond stores them separately. The first site has no such bond.
      if (k > 0) {
        const LoopThreads loop_threads(threads);
        site.DivideRows(previous);
      }
      sites.push_back(std::move(site));
      weights.push_back(w);
      remainder = vh.topRows(kept);
      for (Index row = 0; row < kept; ++row) remainder.row(row) *= w[size_t(row)];
      if (k + 2 == n) {
        // The last site takes the columns of V^H without weights.
        std::vector<Matrix> last(2);
        last[0] = vh.topRows(kept).col(0);
        last[1] = vh.topRows(kept).col(1);
        sites.emplace_back(last, limit, threads, max_threads);
      }
      previous = w;
    }
  }
  // A unit entry after the last site gives one entry per site, entry p being the bond to the right
  // of site p.
  weights.push_back(Weights{T(1)});
  sites_.swap(sites);
  bond_weights_.swap(weights);
  bond_weights_aux_.clear();
  qubit_index_.resize(n);
  qubit_sequence_.resize(n);
  // Sites were built in qubit order, so both maps start as the identity.
  for (uint64_t p = 0; p < n; ++p) qubit_index_[p] = qubit_sequence_[p] = p;
  deferred_sweeps_.clear();
  discarded_weight_ = 0.0;
  bond_limit_cut_ = false;
  canonical_form_broken_ = false;
  form_approximate_ = false;
  state_loaded_ = true;
}


// The members defined here, for both precisions.
#define HFL_ENGINE_LOAD_MEMBERS(T) \
  template void CpuCoreEngine<T>::LoadStatevector(uint64_t, const std::vector<std::complex<double>>&);
// The template's body is visible only in this source file, so other files can link to it only
// through these instantiations.
HFL_ENGINE_LOAD_MEMBERS(float)
HFL_ENGINE_LOAD_MEMBERS(double)
#undef HFL_ENGINE_LOAD_MEMBERS
