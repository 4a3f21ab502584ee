// Measurement, qubit reset and the re-canonicalisation sweeps that follow a
// projection.
//
// After a projection at position p the bonds around p no longer carry Schmidt
// weights. The forward sweep (p, p + 1, ...) restores the bonds to the right;
// the backward sweep (p - 1, p - 2, ...) those to the left. With
// skip_backward_sweep set the backward sweep is put off: measurements further
// right and gates at or right of p remain exact without it, and whatever reaches
// left of p (a gate, a measurement, a backup) first runs the sweeps that were
// put off, so the state is always canonical where it is changed. Read-outs
// run them too, before they read (EnsureExactForm).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>

#include "circuit/errors.h"
#include "circuit/give_back.h"
#include "engine/cpu_core_engine_internal.h"
#include "engine/engine_operations.h"

namespace {

using namespace cpu_core_engine_internal;
using namespace engine_op;

// A uniform draw in [0, 1): the top 24 (float) or 53 (double) bits of one
// 64-bit output, so every value is exact and strictly below 1.
inline float UnitDraw(std::mt19937_64& generator, float) { return float(generator() >> 40) * 0x1p-24f; }
inline double UnitDraw(std::mt19937_64& generator, double) { return double(generator() >> 11) * 0x1p-53; }

}  // namespace

template <typename T>
std::array<T, 2> CpuCoreEngine<T>::OutcomeWeights(uint64_t position) const {
  const T* lw = position > 0 ? bond_weights_[position - 1].data() : nullptr;
  const T* rw = position + 1 < num_qubits_ ? bond_weights_[position].data() : nullptr;
  std::array<T, 2> weights{T(0), T(0)};
  for (int value = 0; value < 2; ++value) {
    const Matrix& a = sites_[position].matrices[value];
    T sum = T(0);
    for (Eigen::Index c = 0; c < a.cols(); ++c) {
      const T fc = rw ? rw[c] : T(1);
      for (Eigen::Index r = 0; r < a.rows(); ++r) {
        const T fr = lw ? lw[r] : T(1);
        const std::complex<T> z = a(r, c) * fr * fc;
        sum += z.real() * z.real() + z.imag() * z.imag();
      }
    }
    weights[size_t(value)] = sum;
  }
  return weights;
}

// Each step decomposes one bond of the state afresh (at bond 512 a block of
// 1024 x 1024, half a second), so the interruption check is looked at before
// each: what it throws leaves the chain whole, in another gauge, with the rest
// of the sweep owed (the callers record that).
template <typename T>
uint64_t CpuCoreEngine<T>::Recanonicalize(uint64_t position, uint64_t end_position, bool backward) {
  for (uint64_t i = position; i < end_position && i + 1 < num_qubits_; ++i) {
    if (bond_weights_[i].size() == 1) break;
    PollInterruption();
    TwoSiteUpdate(i, kId, false, nullptr);
  }
  uint64_t j = position;
  if (backward) {
    for (; j > 0; --j) {
      if (bond_weights_[j - 1].size() == 1) break;
      PollInterruption();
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
  std::sort(deferred_sweeps_.begin(), deferred_sweeps_.end(), std::greater<uint64_t>());
  // A sweep from a higher position also re-decomposes every bond down to where
  // it stopped, which covers the deferred positions in that range.
  uint64_t covered_from = std::numeric_limits<uint64_t>::max();
  std::size_t done = 0;
  try {
    for (; done < deferred_sweeps_.size(); ++done) {
      const uint64_t p = deferred_sweeps_[done];
      if (p >= covered_from) continue;
      covered_from = Recanonicalize(p, p, true);
    }
  } catch (...) {
    // A sweep cut short (memory ran out, an interruption) is owed still, with
    // those after it: the chain's weights fit its state only once they have
    // run.
    deferred_sweeps_.erase(deferred_sweeps_.begin(), deferred_sweeps_.begin() + std::ptrdiff_t(done));
    throw;
  }
  deferred_sweeps_.clear();
}

template <typename T>
const std::string* CpuCoreEngine<T>::ShotGuide() const {
  if (!engine_settings_.guide_present || shot_index < first_shot_index) return nullptr;
  const uint64_t d = shot_index - first_shot_index;
  return d < guide_bitstrings.size() ? &guide_bitstrings[d] : nullptr;
}

template <typename T>
uint64_t CpuCoreEngine<T>::MeasureQubit(uint64_t position, uint64_t end_position) {
  CheckPosition(position);
  EnsureCanonicalForm();
  SettleDeferredSweeps(position);
  const uint64_t n = num_qubits_;
  if (end_position > n - 1) end_position = n - 1;

  // Both outcomes are weighed and the kept one is scaled by its own weight.
  // Taking the state's norm as 1 (the weight of 1 as 1 - p0) let rounding
  // grow: a projection onto 1 multiplied the norm's error by 1 / p1, a run of
  // such outcomes doubled it each time (p1 = 1/2), and a norm a little low
  // favoured outcome 1 again. In single precision a run of about twenty ones
  // in a long feed-forward loop was enough for every later outcome to be 1,
  // and the norm then underflowed.
  const std::array<T, 2> weights = OutcomeWeights(position);
  const T total = weights[0] + weights[1];
  // A state of no weight, or of values that are not numbers, has no outcome
  // to draw: projected, it would fill the chain with them.
  if (!(total > T(0)) || !std::isfinite(total)) throw RunTimeError("The state has no weight to measure");
  int outcome = -1;
  if (const std::string* guide = ShotGuide()) {
    // The characters belong to qubits, read from the right (the last one is
    // qubit 0's), wherever the gates have moved the qubit since.
    const uint64_t qubit = qubit_index_[position];
    if (qubit < guide->size()) {
      const int forced = (*guide)[guide->size() - 1 - qubit] == '0' ? 0 : 1;
      const double p_forced = double(weights[size_t(forced)]) / double(total);
      // An outcome the state cannot produce is drawn instead of forced:
      // projecting onto it would leave a zero state.
      if (p_forced > NegligibleProbability(T())) outcome = forced;
    } else {
      outcome = weights[0] > weights[1] ? 0 : 1;
    }
  }
  if (outcome < 0) outcome = DrawnOutcome(weights[0], weights[1], UnitDraw(generator_, T()));

  const T scale = T(1) / std::sqrt(weights[size_t(outcome)]);
  Site& site = sites_[position];
  site.matrices[outcome] *= scale;
  site.matrices[1 - outcome].setZero();

  if (n >= 2) {
    try {
      Recanonicalize(position, end_position, !skip_backward_sweep_);
    } catch (...) {
      // Projected, but swept only in part (memory ran out, an interruption):
      // the whole chain is brought back to canonical form before it is
      // measured again, and read-outs read it as a chain out of that form.
      canonical_form_broken_ = true;
      throw;
    }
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
  // Each listed qubit is measured once, however often it is listed; every
  // listed classical bit receives its outcome. The order is that of the
  // positions, so that each forward sweep ends where the next measurement
  // is. A guided shot goes by qubit instead: a qubit that its guide does not
  // reach takes the outcome most probable given those measured before it,
  // which must not depend on where the gates have moved the qubits.
  std::vector<uint64_t> positions;
  if (ShotGuide() != nullptr) {
    for (uint64_t q = 0; q < n; ++q)
      if (listed[q]) positions.push_back(qubit_sequence_[q]);
  } else {
    for (uint64_t p = 0; p < n; ++p)
      if (listed[qubit_index_[p]]) positions.push_back(p);
  }
  std::vector<int64_t> outcome_of(n, 0);
  for (size_t i = 0; i < positions.size(); ++i) {
    // A sweep that the next measurement does not continue runs to the end.
    const uint64_t end = i + 1 < positions.size() && positions[i + 1] > positions[i] ? positions[i + 1] : n - 1;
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

// ------------------------------------------------------- direct sampling

template <typename T>
bool CpuCoreEngine<T>::CanSampleBackup() const {
  return has_backup_ && backup_sites_.size() == num_qubits_ && backup_bond_weights_.size() == num_qubits_ &&
         backup_qubit_sequence_.size() == num_qubits_;
}

template <typename T>
uint64_t CpuCoreEngine<T>::DrawSeed() {
  return generator_();
}

// One left-to-right pass over the backup for a batch of shots. In weighted
// form every site with its right weights, Gamma_p lambda_p, is
// right-normalised, so the probability of a prefix of values b_0 .. b_p is
// |v_p|^2 with the row vector v_p = Gamma_0^b0 lambda_0 ... Gamma_p^bp
// lambda_p. Each value is drawn from the two continuations of the prefix
// drawn so far; unlisted positions left of the last listed one are drawn too
// and then forgotten, which leaves exactly the marginal distribution of the
// listed qubits.
//
// The batch's prefixes are the rows of one matrix, so each site costs two
// matrix products over all its shots instead of one matrix-vector product
// per shot. Large sites go to OpenBLAS, whose kernels use the processor's
// widest vectors (9x the per-shot loop on a 50-qubit chain at bond 64);
// below kBlasSiteSize elements a call costs more than the product, and
// Eigen's coefficient loop does them.
template <typename T>
void CpuCoreEngine<T>::SampleBackup(const std::vector<uint64_t>& qubits, std::mt19937_64& generator,
                                    uint64_t count, std::vector<uint8_t>& outcomes) const {
  using Complex = std::complex<T>;
  using RowMatrix = Eigen::Matrix<Complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  constexpr Eigen::Index kBlasSiteSize = 64;
  if (!CanSampleBackup()) throw std::logic_error("No backup to sample");
  RefreshBlasTurnPolicy();
  const size_t listed = qubits.size();
  outcomes.assign(size_t(count) * listed, 0);
  if (listed == 0 || count == 0) return;
  // (position, index into qubits) by position.
  std::vector<std::pair<uint64_t, size_t>> reads;
  reads.reserve(listed);
  for (size_t i = 0; i < listed; ++i) {
    if (qubits[i] >= num_qubits_) ThrowIndexError();
    reads.emplace_back(backup_qubit_sequence_[qubits[i]], i);
  }
  std::sort(reads.begin(), reads.end());
  const uint64_t last = reads.back().first;
  KeepEigenOnCallingThread();

  // The prefixes (shots x width) and both continuations side by side (shots
  // x 2 cols), each row after row, sized once for the widest site; the
  // squared weights of a site; the values drawn at a site.
  const Eigen::Index shots = Eigen::Index(count);
  Eigen::Index widest = 1;
  for (uint64_t p = 0; p <= last; ++p) widest = std::max(widest, backup_sites_[p].matrices[0].cols());
  std::vector<Complex> prefix_store(static_cast<size_t>(shots * widest));
  std::vector<Complex> next_store(static_cast<size_t>(shots * 2 * widest));
  std::fill_n(prefix_store.begin(), shots, Complex(T(1), T(0)));
  std::vector<T> squared;
  std::vector<uint8_t> drawn(static_cast<size_t>(shots));
  Eigen::Index width = 1;
  auto read = reads.cbegin();
  for (uint64_t p = 0; p <= last; ++p) {
    const Matrix& a0 = backup_sites_[p].matrices[0];
    const Matrix& a1 = backup_sites_[p].matrices[1];
    const Weights& w = backup_bond_weights_[p];
    const Eigen::Index rows = a0.rows(), cols = a0.cols();
    if (width != rows || a1.rows() != rows || a1.cols() != cols ||
        (Eigen::Index(w.size()) != cols && !Site::IsUnitBond(w)))
      throw RunTimeError("The kept state is not a valid chain");
    const bool weighted = Eigen::Index(w.size()) == cols;
    squared.resize(size_t(cols));
    for (Eigen::Index c = 0; c < cols; ++c) squared[size_t(c)] = weighted ? w[size_t(c)] * w[size_t(c)] : T(1);

    Complex* next = next_store.data();
    if (rows * cols >= kBlasSiteSize) {
      MultiplyRowBatch(shots, rows, cols, prefix_store.data(), a0.data(), next, 2 * cols);
      MultiplyRowBatch(shots, rows, cols, prefix_store.data(), a1.data(), next + cols, 2 * cols);
    } else {
      Eigen::Map<const RowMatrix> prefix(prefix_store.data(), shots, rows);
      Eigen::Map<RowMatrix> both(next, shots, 2 * cols);
      both.leftCols(cols).noalias() = prefix.lazyProduct(a0);
      both.rightCols(cols).noalias() = prefix.lazyProduct(a1);
    }

    // The weights enter the two probabilities squared and the kept half when
    // it is copied back, so the products need no weighted copy of the site.
    Complex* prefix = prefix_store.data();
    const T* sq = squared.data();
    for (Eigen::Index b = 0; b < shots; ++b) {
      const Complex* row = next + b * 2 * cols;
      T p0 = T(0), p1 = T(0);
      for (Eigen::Index c = 0; c < cols; ++c) {
        p0 += sq[c] * std::norm(row[c]);
        p1 += sq[c] * std::norm(row[cols + c]);
      }
      const T total = p0 + p1;
      if (!(total > T(0)) || !std::isfinite(total)) throw RunTimeError("The kept state cannot be sampled");
      const int value = DrawnOutcome(p0, p1, UnitDraw(generator, T()));
      drawn[size_t(b)] = uint8_t(value);
      // Rescaled to unit norm, so that long chains neither underflow nor
      // overflow.
      const T scale = T(1) / std::sqrt(value == 0 ? p0 : p1);
      const Complex* kept = row + value * cols;
      Complex* out = prefix + b * cols;
      if (weighted) {
        for (Eigen::Index c = 0; c < cols; ++c) out[c] = kept[c] * (w[size_t(c)] * scale);
      } else {
        for (Eigen::Index c = 0; c < cols; ++c) out[c] = kept[c] * scale;
      }
    }
    width = cols;
    for (; read != reads.cend() && read->first == p; ++read) {
      for (Eigen::Index b = 0; b < shots; ++b) outcomes[size_t(b) * listed + read->second] = drawn[size_t(b)];
    }
  }
}

// ------------------------------------------------------------ canonical form
//
// A truncating update is exact only for the bond it cuts: the Schmidt weights
// of the other bonds were computed for the state before the cut. Left so, the
// state's norm drifts away from 1 and a measurement that trusts the local
// weights is off. Canonicalize brings the whole chain back to exact canonical
// form; it runs once, lazily, before the state is measured, backed up or
// read.

template <typename T>
void CpuCoreEngine<T>::EnsureCanonicalForm() {
  if (!canonical_form_broken_) return;
  Canonicalize();
}

template <typename T>
void CpuCoreEngine<T>::EnsureExactForm() {
  if (sites_.size() != num_qubits_) return;
  // The sweeps owed are the cheaper road where nothing else is off. A
  // read-out runs them once the run has reported what it cut, so here they
  // cut nothing but rounding, as Canonicalize does: cut at the floor, a
  // Schmidt weight that a measurement left under it (7e-4 in single
  // precision, of a state whose gates cut nothing) went without a word, and
  // the amplitudes it held with it.
  if (!canonical_form_broken_) {
    struct ExactSweeps {
      bool& flag;
      ~ExactSweeps() { flag = false; }
    } exact{exact_sweeps_};
    exact_sweeps_ = true;
    SettleAllDeferredSweeps();
  }
  if (canonical_form_broken_ || form_approximate_ || !deferred_sweeps_.empty()) Canonicalize();
}

template <typename T>
void CpuCoreEngine<T>::Canonicalize() {
  using Eigen::Index;
  const uint64_t n = num_qubits_;
  if (sites_.size() != n || bond_weights_.size() != n) return;
  // A chain of one site has no bond to sweep, but it can still be off norm 1
  // (a restored state within the file's tolerance): the right sweep's last
  // step, which normalises, is the whole of its form.
  if (n == 0) {
    canonical_form_broken_ = false;
    form_approximate_ = false;
    return;
  }
  RefreshBlasTurnPolicy();
  // Where the state is large, the workspaces of concurrent layers, idle now,
  // go first, and the engine's own starts afresh: it is sized for the
  // largest two-site block, twice the size of the blocks here (layers after
  // this build them again); the give-back hands their pages back on its own
  // thread, off this one and the core's mutex. Small states skip this: shot
  // loops canonicalise often, and rebuilding workspaces and faulting pages
  // in again would cost them.
  if (StateBytes() >= kLargeStateBytes) {
    thread_work_.clear();
    {
      auto fresh = std::make_unique<Workspace>();
      work_.swap(fresh);
    }
    GiveBackSoon();
  }
  // The sweeps work in place, one bond at a time. Each step builds the new
  // tensors of its two sites and their bond aside (a few blocks, not the
  // state) and only then swaps them in, so that after every step the chain
  // holds the same state, in another gauge. A failure (memory) part way
  // leaves that valid chain and the form still marked broken, and the next
  // measurement or backup starts the sweeps again.
  //
  // Sweep to the right: with the bond weights absorbed to the right of each
  // site, a QR step leaves an isometry at every site but the last, which then
  // holds the whole norm. The bond takes unit weights and R moves into the
  // next site at once.
  //
  // Where the interruption check throws between two steps, the chain is left
  // so too.
  Matrix stacked;
  for (uint64_t p = 0; p < n; ++p) {
    PollInterruption();
    Site& site = sites_[p];
    const Index rows = site.matrices[0].rows(), cols = site.matrices[0].cols();
    ResizeFresh(stacked, 2 * rows, cols);
    stacked.topRows(rows) = site.matrices[0];
    stacked.bottomRows(rows) = site.matrices[1];
    if (p + 1 < n && !Site::IsUnitBond(bond_weights_[p]))
      for (Index c = 0; c < cols; ++c) stacked.col(c) *= bond_weights_[p][size_t(c)];
    if (p + 1 == n) {
      const T norm = stacked.norm();
      if (!(norm > T(0)) || !std::isfinite(norm)) return;  // nothing sensible to normalise
      stacked /= norm;
      Matrix top(stacked.topRows(rows)), bottom(stacked.bottomRows(rows));
      site.matrices[0].swap(top);
      site.matrices[1].swap(bottom);
      // The chain's closing bond carries no weight of the state's: a weight
      // off 1 there (a restored file) would only make the file this chain
      // saves to disagree with the state it reads.
      std::fill(bond_weights_[p].begin(), bond_weights_[p].end(), T(1));
      break;
    }
    Matrix q0, q1, r;
    {
      Matrix q;
      ThinQr(stacked, q, r);
      q0 = q.topRows(rows);
      q1 = q.bottomRows(rows);
    }
    const Index kept = r.rows();
    Site& next = sites_[p + 1];
    const Index next_cols = next.matrices[0].cols();
    Matrix next0(kept, next_cols), next1(kept, next_cols);
    MultiplyInto(kept, cols, next_cols, r.data(), next.matrices[0].data(), next0.data());
    MultiplyInto(kept, cols, next_cols, r.data(), next.matrices[1].data(), next1.data());
    Weights unit(size_t(kept), T(1));
    site.matrices[0].swap(q0);
    site.matrices[1].swap(q1);
    bond_weights_[p].swap(unit);
    next.matrices[0].swap(next0);
    next.matrices[1].swap(next1);
  }

  // Sweep back: the decomposition of the site holding the norm, with its
  // right weights, gives the Schmidt weights of the bond to its left; its
  // right factor, divided by the weights to its right, is the site's new
  // tensor, and the site to the left takes U, which leaves that site with its
  // new right weights holding the norm.
  const T floor = ExactFormFloor<T>();
  const bool jacobi_always = engine_settings_.always_jacobi;
  Matrix centre;
  for (uint64_t p = n - 1; p >= 1; --p) {
    PollInterruption();
    Site& site = sites_[p];
    const Index rows = site.matrices[0].rows(), cols = site.matrices[0].cols();
    const bool weighted = p + 1 < n && !Site::IsUnitBond(bond_weights_[p]);
    ResizeFresh(centre, rows, 2 * cols);
    centre.leftCols(cols) = site.matrices[0];
    centre.rightCols(cols) = site.matrices[1];
    if (weighted)
      for (Index c = 0; c < cols; ++c) {
        centre.col(c) *= bond_weights_[p][size_t(c)];
        centre.col(cols + c) *= bond_weights_[p][size_t(c)];
      }
    work_->decomposer.Compute(centre, jacobi_always || centre.size() < 4097);
    const auto s = work_->decomposer.S();
    const auto u = work_->decomposer.U();
    const auto vh = work_->decomposer.VH();
    // Values at rounding level carry no weight; keeping them would divide by
    // noise later.
    Index kept = 0;
    while (kept < s.size() && s[kept] > floor * s[0]) ++kept;
    if (kept == 0) return;
    Weights lambda(s.data(), s.data() + kept);
    RenormaliseWeights(lambda, true);
    Matrix right0(vh.block(0, 0, kept, cols)), right1(vh.block(0, cols, kept, cols));
    if (weighted)
      for (Index c = 0; c < cols; ++c) {
        right0.col(c) /= bond_weights_[p][size_t(c)];
        right1.col(c) /= bond_weights_[p][size_t(c)];
      }
    Site& left = sites_[p - 1];
    const Index left_rows = left.matrices[0].rows();
    Matrix left0(left_rows, kept), left1(left_rows, kept);
    MultiplyInto(left_rows, rows, kept, left.matrices[0].data(), u.data(), left0.data());
    MultiplyInto(left_rows, rows, kept, left.matrices[1].data(), u.data(), left1.data());
    site.matrices[0].swap(right0);
    site.matrices[1].swap(right1);
    bond_weights_[p - 1].swap(lambda);
    left.matrices[0].swap(left0);
    left.matrices[1].swap(left1);
  }
  deferred_sweeps_.clear();
  canonical_form_broken_ = false;
  form_approximate_ = false;
}

// The members defined here, for both precisions.
#define HFL_ENGINE_MEASURE_MEMBERS(T) \
  template std::array<T, 2> CpuCoreEngine<T>::OutcomeWeights(uint64_t) const; \
  template uint64_t CpuCoreEngine<T>::Recanonicalize(uint64_t, uint64_t, bool); \
  template void CpuCoreEngine<T>::SettleDeferredSweeps(uint64_t); \
  template void CpuCoreEngine<T>::SettleAllDeferredSweeps(); \
  template const std::string* CpuCoreEngine<T>::ShotGuide() const; \
  template uint64_t CpuCoreEngine<T>::MeasureQubit(uint64_t, uint64_t); \
  template void CpuCoreEngine<T>::Measurequbits(const std::vector<uint64_t>&, const std::vector<uint64_t>&); \
  template void CpuCoreEngine<T>::ResetQubit(uint64_t); \
  template bool CpuCoreEngine<T>::CanSampleBackup() const; \
  template uint64_t CpuCoreEngine<T>::DrawSeed(); \
  template void CpuCoreEngine<T>::SampleBackup(const std::vector<uint64_t>&, std::mt19937_64&, uint64_t, \
                                               std::vector<uint8_t>&) const; \
  template void CpuCoreEngine<T>::EnsureCanonicalForm(); \
  template void CpuCoreEngine<T>::EnsureExactForm(); \
  template void CpuCoreEngine<T>::Canonicalize();
HFL_ENGINE_MEASURE_MEMBERS(float)
HFL_ENGINE_MEASURE_MEMBERS(double)
#undef HFL_ENGINE_MEASURE_MEMBERS
