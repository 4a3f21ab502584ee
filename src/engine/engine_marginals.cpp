// Read-outs of the reduced state of listed qubits: their joint probabilities
// and their density matrix, the other qubits traced out. Both read the chain
// in exact form over the run of sites between the lowest and the highest
// listed position alone (engine_readout.cpp), and move no site.
//
// Probabilities. An outcome x of the listed sites met so far, walking along
// the chain one way, is held as a matrix psi_x whose columns run over the
// bond reached and whose rows over what was traced out on the way: only
// psi_x^H psi_x matters, so rows beyond the column count are folded away by
// a QR decomposition. A listed site turns psi_x into psi_x B^v for v = 0, 1;
// an unlisted one stacks the two, [psi_x B^0; psi_x B^1]. The listed sites
// are split into two halves at a bond c between two of them, where the
// chain is narrowest: the left half's outcomes are walked to the right up to
// c, the right half's to the left down to c (the same steps on the
// transposed sites), and each pair of a left and a right outcome meets at c:
// its probability is |psi_left phi_right|^2, phi = psi^T of the right half.
// All pairs at once are one product of matrices, either of the Gram matrices
// G = psi^H psi of both halves (sum_ij G_left(i, j) G_right(i, j), in real
// arithmetic: chi_c^2 per pair) or, where the folded psi are thin (next to
// the ends of the chain), of the psi themselves. Walking all k listed sites
// one way would cost 2^k products of chi^3; the halves cost 2^(k/2) each.
//
// The density matrix keeps every outcome's amplitudes (MergeRun): the
// traced rows of all outcomes are folded together, which keeps the products
// between outcomes. With the whole list nothing is traced, and the merged
// run is the state vector.
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "circuit/errors.h"
#include "engine/cpu_core_engine_internal.h"

namespace {

using namespace cpu_core_engine_internal;
using Eigen::Index;

// Real numbers that the pairing of the two halves may hold at once: the
// right half's outcomes, a batch of the left half's, and their products.
constexpr double kPairingReals = double(1 << 22);

// One half of the listed run: its steps from the outer end to the cut, one
// per site, the first a listed site.
template <typename T>
struct Half {
  using Matrix = EngineMatrix<T>;
  using Weights = std::vector<T>;
  struct Step {
    const Matrix* gamma[2];
    bool transposed;        // the right half walks the transposed sites
    const Weights* weights;  // scale the columns of the product, or null
    uint64_t bit;            // a listed site's bit of the answer; 0: traced out
    Index Rows() const { return transposed ? gamma[0]->cols() : gamma[0]->rows(); }
    Index Cols() const { return transposed ? gamma[0]->rows() : gamma[0]->cols(); }
  };
  std::vector<Step> steps;
  // Where not null, the weights that scale the first step's rows (those of
  // the bond outside the half).
  const Weights* start_weights = nullptr;
  size_t listed = 0;

  Index StartRows() const { return steps.front().Rows(); }
  // The rows psi has on reaching the cut, the same for every outcome.
  Index CutRows() const {
    Index r = StartRows();
    for (size_t j = 0; j < steps.size(); ++j) {
      if (j > 0 && steps[j].bit == 0) r *= 2;
      r = std::min(r, steps[j].Cols());
    }
    return r;
  }
  Index CutWidth() const { return steps.back().Cols(); }
  // Elements a walk holds at its peak: the psi of every listed level and of
  // the widest stack of a traced site.
  double HeldElements() const {
    double held = 0, transient = 0;
    Index r = StartRows();
    for (size_t j = 0; j < steps.size(); ++j) {
      const double cols = double(steps[j].Cols());
      if (j > 0 && steps[j].bit == 0) {
        transient = std::max(transient, 4.0 * double(r) * cols);
        r *= 2;
      } else {
        held += 2.0 * double(r) * cols;
      }
      r = std::min(r, steps[j].Cols());
    }
    return held + transient;
  }
};

// Walks a half depth first, one outcome at a time, and hands each outcome's
// psi at the cut to sink(bits, psi).
template <typename T, typename Sink>
class HalfWalk {
 public:
  using Matrix = EngineMatrix<T>;
  using Step = typename Half<T>::Step;

  HalfWalk(const Half<T>& half, const std::function<void()>& poll, Sink& sink)
      : half_(half), poll_(poll), sink_(sink) {}

  void Run() { Descend(0, nullptr, 0); }

 private:
  // out = psi B^v of the step; psi null: B^v itself, with the start weights.
  void Apply(const Matrix* psi, const Step& step, int v, Matrix& out) const {
    const Matrix& g = *step.gamma[v];
    const Matrix* front = psi;
    if (front != nullptr) {
      // OpenBLAS's product, on operands laid out as it reads them: a
      // transposed site is copied so first (a site's worth of elements, where
      // the product costs a site's worth per row of psi).
      const Matrix* factor = &g;
      if (step.transposed) {
        ResizeFresh(transposed_, g.cols(), g.rows());
        transposed_ = g.transpose();
        factor = &transposed_;
      }
      ResizeFresh(out, front->rows(), step.Cols());
      MultiplyInto(front->rows(), factor->rows(), factor->cols(), front->data(), factor->data(), out.data());
    } else {
      ResizeFresh(out, step.Rows(), step.Cols());
      if (step.transposed) {
        out = g.transpose();
      } else {
        out = g;
      }
      if (half_.start_weights != nullptr && !SiteTensor<T>::IsUnitBond(*half_.start_weights))
        for (Index r = 0; r < out.rows(); ++r) out.row(r) *= (*half_.start_weights)[size_t(r)];
    }
    if (step.weights != nullptr) ScaleColumnsBy(out, *step.weights);
  }

  void Descend(size_t j, const Matrix* psi, uint64_t bits) {
    const auto& steps = half_.steps;
    Matrix entering, stacked, zero, one;
    // Sites traced out one after the other, in place (never the first step).
    while (j < steps.size() && steps[j].bit == 0) {
      poll_();
      Apply(psi, steps[j], 0, zero);
      Apply(psi, steps[j], 1, one);
      ResizeFresh(stacked, zero.rows() + one.rows(), zero.cols());
      stacked.topRows(zero.rows()) = zero;
      stacked.bottomRows(one.rows()) = one;
      FoldRows(stacked);
      entering.swap(stacked);
      psi = &entering;
      ++j;
    }
    if (j == steps.size()) {
      sink_(bits, *psi);
      return;
    }
    Matrix child;
    for (int v = 0; v < 2; ++v) {
      poll_();
      Apply(psi, steps[j], v, child);
      FoldRows(child);
      Descend(j + 1, &child, v ? bits | steps[j].bit : bits);
    }
  }

  const Half<T>& half_;
  const std::function<void()>& poll_;
  Sink& sink_;
  mutable Matrix transposed_;
};

// The probabilities of the listed positions: the halves, where they meet and
// how, planned from the shapes of the chain.
template <typename T>
class PairedHalves {
 public:
  using Matrix = EngineMatrix<T>;
  using Weights = std::vector<T>;
  using RealMatrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

  // positions in list order, on a chain in exact form.
  PairedHalves(const std::vector<SiteTensor<T>>& sites, const std::vector<Weights>& weights,
               const std::vector<uint64_t>& positions)
      : sites_(sites), weights_(weights) {
    const size_t k = positions.size();
    sorted_ = positions;
    std::sort(sorted_.begin(), sorted_.end());
    bit_of_.assign(sorted_.size(), 0);
    for (size_t i = 0; i < k; ++i)
      bit_of_[size_t(std::lower_bound(sorted_.begin(), sorted_.end(), positions[i]) - sorted_.begin())] =
          uint64_t(1) << i;
    // The left half takes the larger share; the right half's outcomes, all
    // held at once, must fit the pairing's budget.
    for (size_t m = (k + 1) / 2; m <= k; ++m) {
      Plan(m);
      if (m == k || StoreReals() <= kPairingReals / 2) break;
    }
    batch_ = size_t(std::max(1.0, std::min(double(size_t(1) << left_.listed), (kPairingReals / 2) / PerLeftReals())));
  }

  // Complex values held at the peak, besides the answer.
  double PeakElements() const {
    double peak = left_.HeldElements();
    if (right_.listed > 0) peak += right_.HeldElements();
    const double pairing = StoreReals() + double(batch_) * PerLeftReals();
    return peak + pairing / 2 + double(width_ * width_);
  }

  // probabilities[j] for every outcome j (already sized 2^k, zeros).
  void Probabilities(std::vector<double>& probabilities, const std::function<void()>& poll) {
    out_ = probabilities.data();
    if (right_.listed == 0) {
      auto sink = [this](uint64_t bits, const Matrix& psi) { out_[bits] = double(psi.squaredNorm()); };
      HalfWalk<T, decltype(sink)>(left_, poll, sink).Run();
      return;
    }
    // The right half first, all its outcomes kept; then the left half's in
    // batches, each paired with all of them.
    right_bits_.clear();
    if (gram_) {
      ResizeFresh(right_store_, Index(right_count_), width_ * width_);
    } else {
      ResizeFresh(right_psi_, width_, Index(right_count_) * right_rows_);
    }
    auto right_sink = [this](uint64_t bits, const Matrix& psi) {
      const Index o = Index(right_bits_.size());
      right_bits_.push_back(bits);
      if (gram_) {
        Pack(psi, false, right_store_.row(o));
      } else {
        Place(psi, right_rows_);
        right_psi_.middleCols(o * right_rows_, right_rows_) = psi.transpose();
      }
    };
    HalfWalk<T, decltype(right_sink)>(right_, poll, right_sink).Run();
    left_bits_.clear();
    if (gram_) {
      ResizeFresh(left_store_, Index(batch_), width_ * width_);
    } else {
      ResizeFresh(left_psi_, Index(batch_) * left_rows_, width_);
    }
    auto left_sink = [this, &poll](uint64_t bits, const Matrix& psi) {
      const Index o = Index(left_bits_.size());
      left_bits_.push_back(bits);
      if (gram_) {
        Pack(psi, true, left_store_.row(o));
      } else {
        Place(psi, left_rows_);
        left_psi_.middleRows(o * left_rows_, left_rows_) = psi;
      }
      if (left_bits_.size() == batch_) Flush(poll);
    };
    HalfWalk<T, decltype(left_sink)>(left_, poll, left_sink).Run();
    Flush(poll);
  }

 private:
  // The halves for m listed sites on the left.
  void Plan(size_t m) {
    const size_t k = sorted_.size();
    const uint64_t n = sites_.size();
    const uint64_t lo = sorted_.front(), hi = sorted_.back();
    // The cut: the narrowest bond between the last left and the first right
    // listed site.
    uint64_t cut = hi;
    if (m < k) {
      cut = sorted_[m - 1];
      for (uint64_t b = sorted_[m - 1]; b < sorted_[m]; ++b)
        if (sites_[b].matrices[0].cols() < sites_[cut].matrices[0].cols()) cut = b;
    }
    auto weights_right_of = [&](uint64_t s) -> const Weights* {
      return s + 1 < n && !SiteTensor<T>::IsUnitBond(weights_[s]) ? &weights_[s] : nullptr;
    };
    left_ = Half<T>();
    if (lo > 0) left_.start_weights = &weights_[lo - 1];
    size_t next = 0;
    for (uint64_t s = lo; s <= cut; ++s) {
      const bool listed = next < k && sorted_[next] == s;
      left_.steps.push_back({{&sites_[s].matrices[0], &sites_[s].matrices[1]}, false, weights_right_of(s),
                             listed ? bit_of_[next] : 0});
      if (listed) ++next, ++left_.listed;
    }
    width_ = left_.CutWidth();
    left_rows_ = left_.CutRows();
    right_ = Half<T>();
    right_count_ = 0;
    gram_ = true;
    if (m == k) return;
    // The right half walks B_hi^T ... B_{cut+1}^T, B_s^T = lambda_s Gamma_s^T:
    // lambda_hi goes in front, and each step's product takes the weights of
    // the bond to its left, but the cut's, which the left half holds.
    right_.start_weights = weights_right_of(hi);
    size_t back = k;
    for (uint64_t s = hi; s > cut; --s) {
      const bool listed = back > 0 && sorted_[back - 1] == s;
      const Weights* w = s - 1 > cut ? weights_right_of(s - 1) : nullptr;
      right_.steps.push_back({{&sites_[s].matrices[0], &sites_[s].matrices[1]}, true, w,
                              listed ? bit_of_[back - 1] : 0});
      if (listed) --back, ++right_.listed;
    }
    right_rows_ = right_.CutRows();
    right_count_ = size_t(1) << right_.listed;
    // Thin psi pair more cheaply as themselves (a complex product of
    // rows_left x width x rows_right per pair) than as Gram matrices (width^2
    // real products per pair).
    gram_ = 4 * left_rows_ * right_rows_ >= width_;
  }

  // Real numbers a left outcome takes in a batch: its own and its products
  // with the right half's outcomes.
  double PerLeftReals() const {
    if (gram_) return double(width_ * width_) + double(right_count_);
    return 2.0 * double(left_rows_) * (double(width_) + double(right_count_) * double(right_rows_));
  }

  // Real numbers the right half's outcomes take.
  double StoreReals() const {
    if (right_.listed == 0) return 0;
    return gram_ ? double(right_count_) * double(width_ * width_) : 2.0 * double(right_count_) * double(width_ * right_rows_);
  }

  void Place(const Matrix& psi, Index rows) const {
    if (psi.rows() != rows || psi.cols() != width_) throw std::logic_error("A half's outcome has another shape");
  }

  // The Gram matrix psi^H psi, its upper triangle laid out in real numbers:
  // the diagonal, then each pair i < j as its real and its imaginary part.
  // The left half's has the pairs doubled, the right half's the imaginary
  // parts negated, so that their dot product is sum_ij G_left(i, j)
  // G_right(i, j).
  template <typename Row>
  void Pack(const Matrix& psi, bool left, Row row) const {
    if (psi.cols() != width_) throw std::logic_error("A half's outcome has another shape");
    Matrix gram = Matrix::Zero(width_, width_);
    gram.template selfadjointView<Eigen::Upper>().rankUpdate(psi.adjoint());
    const T pair = left ? T(2) : T(1), imaginary = left ? T(2) : T(-1);
    Index e = 0;
    for (Index i = 0; i < width_; ++i) row(e++) = gram(i, i).real();
    for (Index j = 1; j < width_; ++j)
      for (Index i = 0; i < j; ++i) {
        row(e++) = pair * gram(i, j).real();
        row(e++) = imaginary * gram(i, j).imag();
      }
  }

  // Pairs the left outcomes gathered so far with every right one.
  void Flush(const std::function<void()>& poll) {
    const Index count = Index(left_bits_.size());
    if (count == 0) return;
    poll();
    if (gram_) {
      RealMatrix products(count, Index(right_count_));
      products.noalias() = left_store_.topRows(count) * right_store_.transpose();
      for (Index i = 0; i < count; ++i)
        for (Index j = 0; j < Index(right_count_); ++j)
          out_[left_bits_[size_t(i)] | right_bits_[size_t(j)]] = std::max(0.0, double(products(i, j)));
    } else {
      // A last batch that is not full is copied to lie without gaps, as
      // OpenBLAS's product reads it.
      const Index rows = count * left_rows_;
      Matrix gathered;
      const Matrix* batch = &left_psi_;
      if (rows != left_psi_.rows()) {
        gathered = left_psi_.topRows(rows);
        batch = &gathered;
      }
      Matrix products(rows, Index(right_count_) * right_rows_);
      MultiplyInto(rows, width_, Index(right_count_) * right_rows_, batch->data(), right_psi_.data(),
                   products.data());
      const RealMatrix squares = products.cwiseAbs2();
      for (Index j = 0; j < Index(right_count_); ++j)
        for (Index i = 0; i < count; ++i) {
          double sum = 0.0;
          for (Index b = j * right_rows_; b < (j + 1) * right_rows_; ++b)
            for (Index a = i * left_rows_; a < (i + 1) * left_rows_; ++a) sum += double(squares(a, b));
          out_[left_bits_[size_t(i)] | right_bits_[size_t(j)]] = sum;
        }
    }
    left_bits_.clear();
  }

  const std::vector<SiteTensor<T>>& sites_;
  const std::vector<Weights>& weights_;
  std::vector<uint64_t> sorted_, bit_of_;
  Half<T> left_, right_;
  Index width_ = 1, left_rows_ = 1, right_rows_ = 1;
  size_t right_count_ = 0, batch_ = 1;
  bool gram_ = true;
  double* out_ = nullptr;
  std::vector<uint64_t> left_bits_, right_bits_;
  RealMatrix left_store_, right_store_;
  Matrix left_psi_, right_psi_;
};

}  // namespace

template <typename T>
double CpuCoreEngine<T>::ProbabilitiesWorkspaceBytes(const std::vector<uint64_t>& qubits) {
  CheckQubitList(qubits);
  const std::vector<uint64_t> positions = ReadPositions(qubits);
  // The shapes the read-out will meet, those of the exact form.
  EnsureExactForm();
  const PairedHalves<T> halves(sites_, bond_weights_, positions);
  return halves.PeakElements() * double(sizeof(std::complex<T>));
}

template <typename T>
void CpuCoreEngine<T>::GetProbabilities(const std::vector<uint64_t>& qubits, std::vector<double>& probabilities) {
  CheckQubitList(qubits);
  const std::vector<uint64_t> positions = ReadPositions(qubits);
  EnsureExactForm();
  PairedHalves<T> halves(sites_, bond_weights_, positions);
  std::vector<double> values(size_t(1) << qubits.size(), 0.0);
  halves.Probabilities(values, [this] { PollInterruption(); });
  probabilities.swap(values);
}

template <typename T>
void CpuCoreEngine<T>::GetDensityMatrix(const std::vector<uint64_t>& qubits,
                                        std::vector<std::vector<std::complex<double>>>& rows) {
  CheckQubitList(qubits);
  const std::vector<uint64_t> positions = ReadPositions(qubits);
  std::vector<uint64_t> sorted(positions);
  std::sort(sorted.begin(), sorted.end());
  const uint64_t lo = sorted.front(), hi = sorted.back();
  std::vector<char> listed(hi - lo + 1, 0);
  for (uint64_t p : positions) listed[p - lo] = 1;
  EnsureExactForm();
  Matrix merged;
  Eigen::Index traced = 0;
  MergeRun(lo, hi, listed, merged, traced);
  const Eigen::Index outcomes = Eigen::Index(1) << qubits.size(), cr = merged.cols();
  // Row c of flat is outcome c's amplitudes over the traced rows and the
  // bond; then rho(c, c') = sum of flat(c, e) * conj(flat(c', e)).
  Matrix flat(outcomes, traced * cr);
  for (Eigen::Index c = 0; c < outcomes; ++c)
    for (Eigen::Index b = 0; b < cr; ++b)
      for (Eigen::Index a = 0; a < traced; ++a) flat(c, a + traced * b) = merged(a + traced * c, b);
  PollInterruption();
  const Matrix rho = flat * flat.adjoint();
  // Bit r of the run's outcome is the r-th listed position; bit i of the
  // answer's index the i-th listed qubit.
  std::vector<uint64_t> run_bit(qubits.size());
  for (size_t i = 0; i < qubits.size(); ++i)
    run_bit[i] = uint64_t(std::lower_bound(sorted.begin(), sorted.end(), positions[i]) - sorted.begin());
  std::vector<uint64_t> run_of(static_cast<size_t>(outcomes));
  for (uint64_t j = 0; j < uint64_t(outcomes); ++j) {
    uint64_t c = 0;
    for (size_t i = 0; i < run_bit.size(); ++i) c |= ((j >> i) & 1u) << run_bit[i];
    run_of[j] = c;
  }
  const size_t count = static_cast<size_t>(outcomes);
  std::vector<std::vector<std::complex<double>>> values(count, std::vector<std::complex<double>>(count));
  for (uint64_t r = 0; r < uint64_t(outcomes); ++r)
    for (uint64_t c = 0; c < uint64_t(outcomes); ++c)
      values[r][c] = std::complex<double>(rho(Eigen::Index(run_of[r]), Eigen::Index(run_of[c])));
  rows.swap(values);
}

// The members defined here, for both precisions.
#define HFL_ENGINE_MARGINALS_MEMBERS(T) \
  template double CpuCoreEngine<T>::ProbabilitiesWorkspaceBytes(const std::vector<uint64_t>&); \
  template void CpuCoreEngine<T>::GetProbabilities(const std::vector<uint64_t>&, std::vector<double>&); \
  template void CpuCoreEngine<T>::GetDensityMatrix(const std::vector<uint64_t>&, std::vector<std::vector<std::complex<double>>>&);
HFL_ENGINE_MARGINALS_MEMBERS(float)
HFL_ENGINE_MARGINALS_MEMBERS(double)
#undef HFL_ENGINE_MARGINALS_MEMBERS
