// Read-outs of the reduced state of listed qubits: their joint probabilities
// and their density matrix, the other qubits traced out.
//
// Both contract the chain toward the answer from the first listed site to
// the last, in natural qubit order, and move no site: the bonds keep their
// widths, and nothing is cut on the way. The chain is in canonical form when
// they read it (RestoreNaturalQubitOrder sees to it), so the sites left of
// the first listed one contract to the identity on its left bond, and those
// right of the last one to the squares of its right bond's weights.
//
// An outcome x of the listed sites met so far is held as a matrix psi_x
// whose columns run over the bond right of the last site met (its weights
// included) and whose rows run over what was traced out before it: psi_x^H
// psi_x is the reduced density of the left part of the chain restricted to
// x. A listed site s turns psi_x into psi_x Gamma_s^b for b = 0, 1; an
// unlisted one stacks the two, [psi_x Gamma_s^0; psi_x Gamma_s^1], and only
// psi_x^H psi_x matters, so rows beyond the column count are folded away by
// a QR decomposition. The probability of x over all listed sites is the
// squared norm of its final psi_x.
//
// Outcomes are visited depth first, so that only one psi per listed site is
// held; the last listed sites, whose outcomes are many and small, go breadth
// first in batches within a fixed budget, where one product serves them all.
#include <Eigen/Core>
#include <Eigen/QR>
#include <algorithm>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "circuit/errors.h"
#include "engine/cpu_core_engine_internal.h"

namespace {

using namespace cpu_core_engine_internal;
using Eigen::Index;

// Elements (complex values) that the breadth-first batch of the last listed
// sites may hold at once.
constexpr double kBatchElements = double(1 << 19);

// Joint run value c of the outcome whose listed qubit i carries bit i of j;
// rank[i] is the place of listed qubit i among the listed qubits in ascending
// order, which is its bit in the run value.
inline uint64_t RunIndex(uint64_t j, const std::vector<uint64_t>& rank) {
  uint64_t c = 0;
  for (size_t i = 0; i < rank.size(); ++i) c |= ((j >> i) & 1u) << rank[i];
  return c;
}

std::vector<uint64_t> Ranks(const std::vector<uint64_t>& qubits) {
  std::vector<uint64_t> sorted(qubits);
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint64_t> rank(qubits.size());
  for (size_t i = 0; i < qubits.size(); ++i)
    rank[i] = uint64_t(std::lower_bound(sorted.begin(), sorted.end(), qubits[i]) - sorted.begin());
  return rank;
}

bool IsConsecutive(std::vector<uint64_t> positions) {
  std::sort(positions.begin(), positions.end());
  for (size_t i = 1; i < positions.size(); ++i)
    if (positions[i] != positions[i - 1] + 1) return false;
  return true;
}

// The chain between the first and the last listed site, and the steps that
// contract it. Listed positions ascend; mask[j] is the bit of the answer's
// index that listed position j carries.
template <typename T>
class ChainContraction {
 public:
  using Matrix = EngineMatrix<T>;
  using Site = SiteTensor<T>;
  using Weights = std::vector<T>;

  ChainContraction(const std::vector<Site>& sites, const std::vector<Weights>& weights,
                   const std::vector<uint64_t>& qubits, std::function<void()> poll)
      : sites_(sites), weights_(weights), poll_(std::move(poll)) {
    listed_ = qubits;
    std::sort(listed_.begin(), listed_.end());
    mask_.resize(qubits.size());
    for (size_t i = 0; i < qubits.size(); ++i)
      mask_[size_t(std::lower_bound(listed_.begin(), listed_.end(), qubits[i]) - listed_.begin())] = uint64_t(1)
                                                                                                       << i;
    Plan();
  }

  // Complex values held at the peak, besides the answer.
  double PeakElements() const { return peak_elements_; }

  // probabilities[j] for every outcome j (already sized 2^k).
  void Probabilities(std::vector<double>& probabilities) {
    out_ = probabilities.data();
    Descend(0, nullptr, 0);
  }

  // rows[r][c] for every pair of outcomes (already sized 2^k x 2^k).
  void DensityMatrix(std::vector<std::vector<std::complex<double>>>& rows) {
    rows_ = &rows;
    DescendPairs(0, nullptr, 0, 0, true);
  }

 private:
  Index Left(uint64_t s) const { return sites_[s].matrices[0].rows(); }
  Index Right(uint64_t s) const { return sites_[s].matrices[0].cols(); }
  const Matrix& Gamma(uint64_t s, int b) const { return sites_[s].matrices[size_t(b)]; }
  // The weights of the bond right of s, or null where they are all 1.
  const Weights* RightWeights(uint64_t s) const {
    if (s + 1 >= sites_.size() || Site::IsUnitBond(weights_[s])) return nullptr;
    return &weights_[s];
  }
  const Weights* StartWeights() const {
    const uint64_t s = listed_.front();
    if (s == 0 || Site::IsUnitBond(weights_[s - 1])) return nullptr;
    return &weights_[s - 1];
  }
  void ScaleColumns(Matrix& m, uint64_t s) const {
    if (const Weights* w = RightWeights(s))
      for (Index c = 0; c < m.cols(); ++c) m.col(c) *= (*w)[size_t(c)];
  }
  void Poll() const {
    if (poll_) poll_();
  }

  // out = psi Gamma_s^b with the weights right of s; psi null: the start,
  // Gamma_s^b with the weights left of s on its rows.
  void Apply(const Matrix* psi, uint64_t s, int b, Matrix& out) const {
    const Matrix& g = Gamma(s, b);
    if (psi == nullptr) {
      ResizeFresh(out, g.rows(), g.cols());
      out = g;
      if (const Weights* w = StartWeights())
        for (Index r = 0; r < out.rows(); ++r) out.row(r) *= (*w)[size_t(r)];
    } else {
      ResizeFresh(out, psi->rows(), g.cols());
      out.noalias() = *psi * g;
    }
    ScaleColumns(out, s);
  }

  // Folds the rows of m beyond its column count away, keeping m^H m.
  static void Fold(Matrix& m) {
    if (m.rows() <= m.cols()) return;
    const Index cols = m.cols();
    Eigen::HouseholderQR<Matrix> qr(m);
    Matrix r = qr.matrixQR().topRows(cols).template triangularView<Eigen::Upper>();
    m.swap(r);
  }

  // The unlisted site s traced out of psi, into out.
  void Trace(const Matrix& psi, uint64_t s, Matrix& out) const {
    const Index r = psi.rows();
    ResizeFresh(out, 2 * r, Right(s));
    out.topRows(r).noalias() = psi * Gamma(s, 0);
    out.bottomRows(r).noalias() = psi * Gamma(s, 1);
    ScaleColumns(out, s);
    Fold(out);
  }

  // The rows a psi has on entering each listed site (after the unlisted
  // sites before it) when outcomes go one at a time, and from these the
  // listed site where the batch begins: the first whose batch fits the
  // budget, or the last. PeakElements follows.
  void Plan() {
    const size_t k = listed_.size();
    std::vector<double> entering(k), held(k);
    double rows = double(Left(listed_[0]));
    for (size_t j = 0; j < k; ++j) {
      double transient = 0;
      if (j > 0) {
        for (uint64_t s = listed_[j - 1] + 1; s < listed_[j]; ++s) {
          transient = std::max(transient, rows * double(Left(s)) + 2 * rows * double(Right(s)));
          rows = std::min(2 * rows, double(Right(s)));
        }
      }
      entering[j] = rows;
      // A level holds the psi it entered with and one child.
      held[j] = std::max(transient, rows * double(Left(listed_[j])) + rows * double(Right(listed_[j])));
      rows = std::min(rows, double(Right(listed_[j])));
    }
    batch_from_ = k - 1;
    peak_elements_ = 0;
    for (size_t t = k; t-- > 0;) {
      const double peak = BatchPeak(t, entering[t]);
      if (t + 1 < k && peak > kBatchElements) break;
      batch_from_ = t;
      peak_elements_ = peak;
    }
    for (size_t j = 0; j < batch_from_; ++j) peak_elements_ += held[j];
  }

  // Elements a batch from listed site t holds at once, entering with rows.
  double BatchPeak(size_t t, double rows) const {
    double count = 1, peak = 0;
    for (size_t j = t; j < listed_.size(); ++j) {
      if (j > t) {
        for (uint64_t s = listed_[j - 1] + 1; s < listed_[j]; ++s) {
          // The batch, its stacked successor and one folded block.
          peak = std::max(peak, count * rows * double(Left(s)) + count * 2 * rows * double(Right(s)) +
                                    2 * rows * double(Right(s)));
          rows = std::min(2 * rows, double(Right(s)));
        }
      }
      const uint64_t s = listed_[j];
      peak = std::max(peak, count * rows * double(Left(s)) + 2 * count * rows * double(Right(s)));
      count *= 2;
      // Folded blocks go to a batch of their own.
      if (j + 1 < listed_.size() && rows > double(Right(s))) {
        peak = std::max(peak, count * rows * double(Right(s)) + count * double(Right(s)) * double(Right(s)));
        rows = double(Right(s));
      }
    }
    return peak;
  }

  // Depth first through listed level j; psi as the previous listed site
  // left it (null at level 0), index the answer bits of the outcome so far.
  void Descend(size_t j, const Matrix* psi, uint64_t index) {
    Matrix entering, spare;
    if (j > 0) {
      for (uint64_t s = listed_[j - 1] + 1; s < listed_[j]; ++s) {
        Trace(*psi, s, spare);
        entering.swap(spare);
        psi = &entering;
      }
    }
    if (j >= batch_from_) {
      Batch(j, psi, index);
      return;
    }
    Matrix child;
    for (int b = 0; b < 2; ++b) {
      Poll();
      Apply(psi, listed_[j], b, child);
      Fold(child);
      Descend(j + 1, &child, b ? index | mask_[j] : index);
    }
  }

  // Breadth first from listed level j to the last: all outcomes of the
  // levels left in one matrix, outcome o in rows o * rows .. (o + 1) * rows.
  void Batch(size_t j0, const Matrix* psi, uint64_t index) {
    const size_t k = listed_.size();
    std::vector<uint64_t> outcome{index};
    Matrix batch, next;
    Index rows = 0;
    for (size_t j = j0; j < k; ++j) {
      const uint64_t site = listed_[j];
      if (j > j0) {
        for (uint64_t s = listed_[j - 1] + 1; s < site; ++s) {
          Poll();
          // Each outcome's two blocks stacked, then folded.
          const Index count = Index(outcome.size()), right = Right(s);
          ResizeFresh(next, count * 2 * rows, right);
          for (Index o = 0; o < count; ++o) {
            next.middleRows(2 * o * rows, rows).noalias() = batch.middleRows(o * rows, rows) * Gamma(s, 0);
            next.middleRows((2 * o + 1) * rows, rows).noalias() = batch.middleRows(o * rows, rows) * Gamma(s, 1);
          }
          ScaleColumns(next, s);
          batch.swap(next);
          rows *= 2;
          FoldBlocks(batch, count, rows, next);
        }
      }
      Poll();
      const Index count = Index(outcome.size());
      if (j == j0) {
        // The batch starts from psi (or from the chain's start).
        Matrix zero, one;
        Apply(psi, site, 0, zero);
        Apply(psi, site, 1, one);
        rows = zero.rows();
        ResizeFresh(next, 2 * rows, zero.cols());
        next.topRows(rows) = zero;
        next.bottomRows(rows) = one;
      } else {
        ResizeFresh(next, 2 * count * rows, Right(site));
        next.topRows(count * rows).noalias() = batch * Gamma(site, 0);
        next.bottomRows(count * rows).noalias() = batch * Gamma(site, 1);
        ScaleColumns(next, site);
      }
      batch.swap(next);
      ResizeFresh(next, 0, 0);
      outcome.resize(2 * outcome.size());
      for (Index o = 0; o < count; ++o) outcome[size_t(count + o)] = outcome[size_t(o)] | mask_[j];
      if (j + 1 < k) FoldBlocks(batch, 2 * count, rows, next);
    }
    for (size_t o = 0; o < outcome.size(); ++o)
      out_[outcome[o]] = double(batch.middleRows(Index(o) * rows, rows).squaredNorm());
  }

  // Folds each of the count blocks of rows rows in batch to at most its
  // column count (rows then holds the new count); spare is scratch.
  static void FoldBlocks(Matrix& batch, Index count, Index& rows, Matrix& spare) {
    const Index cols = batch.cols();
    if (rows <= cols) return;
    ResizeFresh(spare, count * cols, cols);
    Matrix block;
    for (Index o = 0; o < count; ++o) {
      ResizeFresh(block, rows, cols);
      block = batch.middleRows(o * rows, rows);
      Fold(block);
      spare.middleRows(o * cols, cols) = block;
    }
    batch.swap(spare);
    ResizeFresh(spare, 0, 0);
    rows = cols;
  }

  // The pair (x, y) of outcomes as E = psi_y^H psi_x, whose trace is
  // rho(x, y); E null at level 0. A pair whose outcomes are equal so far
  // (same) leaves out the child (1, 0), the mirror of (0, 1).
  void DescendPairs(size_t j, const Matrix* e, uint64_t row, uint64_t col, bool same) {
    Matrix entering, spare;
    if (j > 0) {
      for (uint64_t s = listed_[j - 1] + 1; s < listed_[j]; ++s) {
        TransferPair(*e, s, 0, 0, spare);
        Matrix other;
        TransferPair(*e, s, 1, 1, other);
        spare += other;
        entering.swap(spare);
        e = &entering;
      }
    }
    Matrix child;
    for (int bx = 0; bx < 2; ++bx) {
      for (int by = 0; by < 2; ++by) {
        if (same && bx == 1 && by == 0) continue;
        Poll();
        TransferPair(e, listed_[j], bx, by, child);
        const uint64_t r = bx ? row | mask_[j] : row, c = by ? col | mask_[j] : col;
        const bool both = same && bx == by;
        if (j + 1 < listed_.size()) {
          DescendPairs(j + 1, &child, r, c, both);
          continue;
        }
        const std::complex<double> value(child.trace());
        (*rows_)[size_t(r)][size_t(c)] = value;
        if (!both) (*rows_)[size_t(c)][size_t(r)] = std::conj(value);
      }
    }
  }

  // out = Gamma_s^by^H E Gamma_s^bx with the weights right of s on both
  // sides; E null: the start, whose E is the squares of the weights left.
  void TransferPair(const Matrix* e, uint64_t s, int bx, int by, Matrix& out) const {
    Matrix half;
    ResizeFresh(half, Left(s), Right(s));
    if (e == nullptr) {
      half = Gamma(s, bx);
      if (const Weights* w = StartWeights())
        for (Index r = 0; r < half.rows(); ++r) half.row(r) *= (*w)[size_t(r)] * (*w)[size_t(r)];
    } else {
      half.noalias() = *e * Gamma(s, bx);
    }
    ResizeFresh(out, Right(s), Right(s));
    out.noalias() = Gamma(s, by).adjoint() * half;
    if (const Weights* w = RightWeights(s)) {
      for (Index c = 0; c < out.cols(); ++c) out.col(c) *= (*w)[size_t(c)];
      for (Index r = 0; r < out.rows(); ++r) out.row(r) *= (*w)[size_t(r)];
    }
  }
  void TransferPair(const Matrix& e, uint64_t s, int bx, int by, Matrix& out) const {
    TransferPair(&e, s, bx, by, out);
  }

  const std::vector<Site>& sites_;
  const std::vector<Weights>& weights_;
  std::function<void()> poll_;
  std::vector<uint64_t> listed_;
  std::vector<uint64_t> mask_;
  size_t batch_from_ = 0;
  double peak_elements_ = 0;
  double* out_ = nullptr;
  std::vector<std::vector<std::complex<double>>>* rows_ = nullptr;
};

}  // namespace

template <typename T>
double CpuCoreEngine<T>::ProbabilitiesWorkspaceBytes(const std::vector<uint64_t>& qubits) {
  CheckQubitList(qubits);
  RestoreNaturalQubitOrder();
  std::vector<uint64_t> positions(qubits.size());
  for (size_t i = 0; i < qubits.size(); ++i) positions[i] = qubit_sequence_[qubits[i]];
  const ChainContraction<T> contraction(sites_, bond_weights_, positions, {});
  return contraction.PeakElements() * double(sizeof(std::complex<T>));
}

template <typename T>
void CpuCoreEngine<T>::GetProbabilities(const std::vector<uint64_t>& qubits, std::vector<double>& probabilities) {
  CheckQubitList(qubits);
  RestoreNaturalQubitOrder();
  std::vector<uint64_t> positions(qubits.size());
  for (size_t i = 0; i < qubits.size(); ++i) positions[i] = qubit_sequence_[qubits[i]];
  ChainContraction<T> contraction(sites_, bond_weights_, positions, [this] { PollInterruption(); });
  std::vector<double> values(size_t(1) << qubits.size(), 0.0);
  contraction.Probabilities(values);
  probabilities.swap(values);
}

template <typename T>
void CpuCoreEngine<T>::GetDensityMatrix(const std::vector<uint64_t>& qubits,
                                        std::vector<std::vector<std::complex<double>>>& rows) {
  CheckQubitList(qubits);
  RestoreNaturalQubitOrder();
  std::vector<uint64_t> positions(qubits.size());
  for (size_t i = 0; i < qubits.size(); ++i) positions[i] = qubit_sequence_[qubits[i]];
  const Eigen::Index outcomes = Eigen::Index(1) << qubits.size();
  if (!IsConsecutive(positions)) {
    // Qubits apart: the pairs of outcomes contracted one by one, each at
    // the cost of the bonds it passes; the answer holds 4^k values anyway.
    std::vector<std::vector<std::complex<double>>> values(
        static_cast<size_t>(outcomes), std::vector<std::complex<double>>(static_cast<size_t>(outcomes)));
    ChainContraction<T> contraction(sites_, bond_weights_, positions, [this] { PollInterruption(); });
    contraction.DensityMatrix(values);
    rows.swap(values);
    return;
  }
  // A run of consecutive qubits, the whole chain among them: one merged
  // matrix whose rows pair up into the answer.
  Matrix merged;
  int64_t left_dim = 0;
  const auto range = std::minmax_element(positions.begin(), positions.end());
  MergeRun(*range.first, *range.second, merged, left_dim);
  const Eigen::Index cl = left_dim, cr = merged.cols();
  // Row c of flat is the matrix of run outcome c, flattened; then
  // rho(c, c') = sum over elements of M_c * conj(M_c').
  Matrix flat(outcomes, cl * cr);
  for (Eigen::Index c = 0; c < outcomes; ++c)
    for (Eigen::Index b = 0; b < cr; ++b)
      for (Eigen::Index a = 0; a < cl; ++a) flat(c, a + cl * b) = merged(a + cl * c, b);
  const Matrix rho = flat * flat.adjoint();
  const std::vector<uint64_t> rank = Ranks(qubits);
  std::vector<uint64_t> run_of(static_cast<size_t>(outcomes));
  for (uint64_t j = 0; j < uint64_t(outcomes); ++j) run_of[j] = RunIndex(j, rank);
  rows.assign(size_t(outcomes), std::vector<std::complex<double>>(size_t(outcomes)));
  for (uint64_t r = 0; r < uint64_t(outcomes); ++r)
    for (uint64_t c = 0; c < uint64_t(outcomes); ++c)
      rows[r][c] = std::complex<double>(rho(Eigen::Index(run_of[r]), Eigen::Index(run_of[c])));
}

// The members defined here, for both precisions.
#define HFL_ENGINE_MARGINALS_MEMBERS(T) \
  template double CpuCoreEngine<T>::ProbabilitiesWorkspaceBytes(const std::vector<uint64_t>&); \
  template void CpuCoreEngine<T>::GetProbabilities(const std::vector<uint64_t>&, std::vector<double>&); \
  template void CpuCoreEngine<T>::GetDensityMatrix(const std::vector<uint64_t>&, std::vector<std::vector<std::complex<double>>>&);
HFL_ENGINE_MARGINALS_MEMBERS(float)
HFL_ENGINE_MARGINALS_MEMBERS(double)
#undef HFL_ENGINE_MARGINALS_MEMBERS
