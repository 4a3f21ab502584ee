// State read-outs: state vectors, amplitudes and Pauli expectation values, and
// what every read-out shares (the reduced state of listed qubits is in
// engine_marginals.cpp).
//
// A read-out reads. It works from the chain as the last operation left it,
// finds each qubit through the position maps (and through a pending
// qubit_remap, which stays pending), and changes nothing: no site moves, no
// bond is decomposed again, nothing is cut. Two read-outs in a row agree, and
// the next gate continues from the state the run made.
//
// The amplitudes are the products B_0^v0 B_1^v1 ... B_{n-1}^v{n-1} of the
// sites with the weights of their right bond, B_p = Gamma_p lambda_p. A
// read-out of positions lo..hi needs what the rest of the chain contributes:
// from the left L = sum over the values there of P^H P, P = B_0 ... B_{lo-1},
// and from the right R = sum of Q Q^H, Q = B_{hi+1} ... B_{n-1}. Every site
// stays left-normalised until a cut breaks the canonical form (a gate update
// that truncated, a sweep cut short); until then L = lambda_{lo-1}^2 and the
// state has norm 1. The sites right of the last position whose backward sweep
// was put off (engine_measure.cpp), all sites when there is none, are also
// right-normalised, and there R is the identity. Where the form does not give
// them, the read-out contracts L and R itself, as factors C and D with
// C^H C = L and D D^H = R, each folded to at most the width of its bond; the
// answers of a chain whose form is broken are divided by its norm. A run that
// cut weight thus reads as the normalised state it made, the same state that
// a canonicalisation would leave.
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "circuit/errors.h"
#include "engine/cpu_core_engine_internal.h"

namespace {

using namespace cpu_core_engine_internal;
using Eigen::Index;

// The factor C of the sites left of position upto, contracted from the
// chain's start: C^H C = L.
template <typename T>
EngineMatrix<T> LeftFactor(const std::vector<SiteTensor<T>>& sites, const std::vector<std::vector<T>>& weights,
                           uint64_t upto, const std::function<void()>& poll) {
  using Matrix = EngineMatrix<T>;
  Matrix c = Matrix::Ones(1, 1), next;
  for (uint64_t s = 0; s < upto; ++s) {
    poll();
    const Matrix& g0 = sites[s].matrices[0];
    const Matrix& g1 = sites[s].matrices[1];
    const Index r = c.rows();
    ResizeFresh(next, 2 * r, g0.cols());
    next.topRows(r).noalias() = c * g0;
    next.bottomRows(r).noalias() = c * g1;
    if (s + 1 < sites.size()) ScaleColumnsBy(next, weights[s]);
    FoldRows(next);
    c.swap(next);
  }
  return c;
}

}  // namespace

template <typename T>
void CpuCoreEngine<T>::CheckQubitList(const std::vector<uint64_t>& qubits) const {
  if (qubits.empty() || sites_.size() != num_qubits_) ThrowIndexError();
  std::vector<char> seen(num_qubits_, 0);
  for (uint64_t q : qubits) {
    if (q >= num_qubits_ || seen[q]) ThrowIndexError();
    seen[q] = 1;
  }
  // 2^k outcomes must be countable; memory gives out long before.
  if (qubits.size() > 60) throw std::length_error("cannot create std::vector larger than max_size()");
}

template <typename T>
std::vector<uint64_t> CpuCoreEngine<T>::ReadSequence() const {
  if (qubit_remap.empty()) return qubit_sequence_;
  // Qubit k of the pending layout is the one now called qubit_remap[k], as
  // RelabelQubits would make it.
  const uint64_t n = num_qubits_;
  std::vector<uint64_t> sequence(n, n);
  std::vector<char> seen(n, 0);
  bool valid = qubit_remap.size() == n && qubit_sequence_.size() == n;
  for (uint64_t k = 0; valid && k < n; ++k) {
    const uint64_t q = qubit_remap[k];
    if (q >= n || seen[q]) {
      valid = false;
    } else {
      seen[q] = 1;
      sequence[k] = qubit_sequence_[q];
    }
  }
  if (!valid) throw RunTimeError("Invalid qubit layout: expected a permutation of all qubits of the circuit");
  return sequence;
}

template <typename T>
std::vector<uint64_t> CpuCoreEngine<T>::ReadPositions(const std::vector<uint64_t>& qubits) const {
  const std::vector<uint64_t> sequence = ReadSequence();
  std::vector<uint64_t> positions(qubits.size());
  for (size_t i = 0; i < qubits.size(); ++i) positions[i] = sequence[qubits[i]];
  return positions;
}

template <typename T>
void CpuCoreEngine<T>::ReadFactors(uint64_t lo, uint64_t hi, Matrix& left, Matrix& right) const {
  const uint64_t n = num_qubits_;
  const std::function<void()> poll = [this] { PollInterruption(); };
  ResizeFresh(left, 0, 0);
  ResizeFresh(right, 0, 0);
  if (canonical_form_broken_ && lo > 0) {
    Matrix c = LeftFactor(sites_, bond_weights_, lo, poll);
    left.swap(c);
  }
  // R is the identity on the bonds from `from` on.
  uint64_t from = 0;
  if (canonical_form_broken_) {
    from = n - 1;
  } else {
    for (uint64_t p : deferred_sweeps_) from = std::max(from, p);
  }
  if (hi >= from) return;
  const Index width = sites_[from].matrices[0].cols();
  Matrix d = Matrix::Identity(width, width), scaled, next;
  for (uint64_t s = from; s > hi; --s) {
    poll();
    // R of the bond left of s is M M^H, M = [Gamma_s^0 w, Gamma_s^1 w] with
    // w = lambda_s D: its columns are folded as the rows of M^H.
    scaled = d;
    if (s + 1 < n && !Site::IsUnitBond(bond_weights_[s]))
      for (Index r = 0; r < scaled.rows(); ++r) scaled.row(r) *= bond_weights_[s][size_t(r)];
    const Index k = scaled.cols();
    const Matrix& g0 = sites_[s].matrices[0];
    const Matrix& g1 = sites_[s].matrices[1];
    ResizeFresh(next, 2 * k, g0.rows());
    next.topRows(k).noalias() = scaled.adjoint() * g0.adjoint();
    next.bottomRows(k).noalias() = scaled.adjoint() * g1.adjoint();
    FoldRows(next);
    Matrix folded = next.adjoint();
    d.swap(folded);
  }
  right.swap(d);
}

template <typename T>
double CpuCoreEngine<T>::ReadSquaredNorm() const {
  if (!canonical_form_broken_) return 1.0;
  const Matrix c = LeftFactor(sites_, bond_weights_, num_qubits_, [this] { PollInterruption(); });
  return double(c.squaredNorm());
}

template <typename T>
void CpuCoreEngine<T>::MergeRun(uint64_t lo, uint64_t hi, const std::vector<char>& listed, const Matrix& left,
                                const Matrix& right, Matrix& merged, Index& rows) const {
  const uint64_t n = num_qubits_;
  const Matrix& h0 = sites_[lo].matrices[0];
  const Matrix& h1 = sites_[lo].matrices[1];
  // Position lo is listed: it starts the first bit of the outcomes.
  if (left.size() > 0) {
    rows = left.rows();
    ResizeFresh(merged, 2 * rows, h0.cols());
    merged.topRows(rows).noalias() = left * h0;
    merged.bottomRows(rows).noalias() = left * h1;
  } else {
    rows = h0.rows();
    ResizeFresh(merged, 2 * rows, h0.cols());
    merged.topRows(rows) = h0;
    merged.bottomRows(rows) = h1;
    if (lo > 0 && !Site::IsUnitBond(bond_weights_[lo - 1])) {
      const Weights& w = bond_weights_[lo - 1];
      for (Index r = 0; r < merged.rows(); ++r) merged.row(r) *= w[size_t(r % rows)];
    }
  }
  if (lo + 1 < n) ScaleColumnsBy(merged, bond_weights_[lo]);
  Index outcomes = 2;
  Matrix next;
  for (uint64_t s = lo + 1; s <= hi; ++s) {
    PollInterruption();
    const Matrix& g0 = sites_[s].matrices[0];
    const Matrix& g1 = sites_[s].matrices[1];
    const Index height = merged.rows();
    ResizeFresh(next, 2 * height, g0.cols());
    if (listed[s - lo]) {
      // The site's value is the outcome's new highest bit.
      next.topRows(height).noalias() = merged * g0;
      next.bottomRows(height).noalias() = merged * g1;
      outcomes *= 2;
      merged.swap(next);
    } else {
      // The traced value joins the rows of every outcome: row a + rows * v
      // of outcome c is row (a + rows * v) + 2 * rows * c.
      for (Index c = 0; c < outcomes; ++c) {
        next.middleRows(2 * rows * c, rows).noalias() = merged.middleRows(rows * c, rows) * g0;
        next.middleRows(2 * rows * c + rows, rows).noalias() = merged.middleRows(rows * c, rows) * g1;
      }
      rows *= 2;
      merged.swap(next);
      // The traced rows of all outcomes are folded together, which keeps the
      // products between outcomes: merged is, column after column, rows x
      // (outcomes * columns), column c + outcomes * j holding outcome c.
      const Index width = merged.cols();
      if (rows > outcomes * width) {
        Matrix joint = Eigen::Map<const Matrix>(merged.data(), rows, outcomes * width);
        QrUpperFactor(joint);
        rows = joint.rows();
        ResizeFresh(merged, rows * outcomes, width);
        merged = Eigen::Map<const Matrix>(joint.data(), rows * outcomes, width);
      }
    }
    if (s + 1 < n) ScaleColumnsBy(merged, bond_weights_[s]);
  }
  if (right.size() > 0) {
    ResizeFresh(next, merged.rows(), right.cols());
    next.noalias() = merged * right;
    merged.swap(next);
  }
}

template <typename T>
std::vector<std::complex<double>> CpuCoreEngine<T>::GetStatevector() {
  if (num_qubits_ >= 17) throw RunTimeError("State Vector is supported only for 16 qubits or less.");
  const uint64_t n = num_qubits_;
  if (sites_.size() != n) ThrowIndexError();
  const std::vector<uint64_t> sequence = ReadSequence();
  Matrix merged;
  Index rows = 0;
  MergeRun(0, n - 1, std::vector<char>(n, 1), Matrix(), Matrix(), merged, rows);
  std::vector<std::complex<double>> result;
  try {
    result.resize(size_t(1) << n);
  } catch (const std::exception&) {
    throw RunTimeError("Insufficient memory for the statevector operation");
  }
  // The whole chain has bond dimension 1 at both ends: one column, and row c
  // is the amplitude of the values whose bit p is the value at position p.
  // Entry i of the answer has qubit q at bit q.
  std::vector<size_t> bit_at(n);
  for (uint64_t q = 0; q < n; ++q) bit_at[sequence[q]] = size_t(1) << q;
  double scale = 1.0;
  if (canonical_form_broken_) {
    const double norm = double(merged.norm());
    if (norm > 0.0 && std::isfinite(norm)) scale = 1.0 / norm;
  }
  for (size_t c = 0; c < result.size(); ++c) {
    size_t i = 0;
    for (uint64_t p = 0; p < n; ++p)
      if ((c >> p) & 1u) i |= bit_at[p];
    result[i] = std::complex<double>(merged(Index(c), 0)) * scale;
  }
  return result;
}

template <typename T>
std::complex<double> CpuCoreEngine<T>::GetPauliExpectationValue(const std::vector<uint64_t>& qubits,
                                                                const std::string& paulis) {
  const uint64_t n = num_qubits_;
  if (qubits.empty() || sites_.size() != n) ThrowIndexError();
  for (uint64_t q : qubits)
    if (q >= n) ThrowIndexError();
  const std::vector<uint64_t> positions = ReadPositions(qubits);
  const uint64_t lo = *std::min_element(positions.begin(), positions.end());
  const uint64_t hi = *std::max_element(positions.begin(), positions.end());
  // The last letter belongs to the first listed qubit; a qubit without a
  // letter, or not listed, carries the identity.
  std::vector<std::string> letters(hi - lo + 1);
  for (size_t i = 0; i < qubits.size(); ++i)
    if (i < paulis.size()) letters[positions[i] - lo] += paulis[paulis.size() - 1 - i];
  Matrix left, right;
  ReadFactors(lo, hi, left, right);

  // E = sum over the values of the run of K^H P(K), K the run's product
  // B_lo ... B_s with what lies left of lo in front.
  Matrix environment;
  for (uint64_t s = lo; s <= hi; ++s) {
    PollInterruption();
    Site site = sites_[s];
    if (s + 1 < n) site.ScaleColumns(bond_weights_[s]);
    if (s == lo && left.size() > 0) {
      for (Matrix& m : site.matrices) {
        Matrix product = left * m;
        m.swap(product);
      }
    } else if (s == lo && lo > 0) {
      site.ScaleRows(bond_weights_[lo - 1]);
    }
    const Matrix bra0 = site.matrices[0].adjoint();
    const Matrix bra1 = site.matrices[1].adjoint();
    for (char letter : letters[s - lo]) site.ApplyPauli(letter);
    // Each new environment is made aside and swapped in: assigned over the
    // old one of another shape, a failed allocation would leave it holding a
    // freed buffer.
    Matrix next;
    if (s == lo) {
      next.noalias() = bra0 * site.matrices[0];
      next.noalias() += bra1 * site.matrices[1];
    } else {
      const Matrix y0 = environment * site.matrices[0];
      const Matrix y1 = environment * site.matrices[1];
      next.noalias() = bra0 * y0;
      next.noalias() += bra1 * y1;
    }
    environment.swap(next);
  }
  std::complex<double> value;
  if (right.size() > 0) {
    const Matrix closed = right.adjoint() * environment * right;
    value = std::complex<double>(closed.trace());
  } else {
    value = std::complex<double>(environment.trace());
  }
  if (canonical_form_broken_) {
    const double norm2 = ReadSquaredNorm();
    if (norm2 > 0.0 && std::isfinite(norm2)) value /= norm2;
  }
  return value;
}

template <typename T>
std::complex<double> CpuCoreEngine<T>::GetAmplitude(const std::string& bitstring) {
  const uint64_t n = num_qubits_;
  if (bitstring.size() != n) {
    std::fputs("Invalid measurement string\n", stderr);
    std::fflush(stderr);
    return {0.0, 0.0};
  }
  for (char ch : bitstring) {
    if (ch != '0' && ch != '1') {
      std::fputs("Invalid characters in measurement string\n", stderr);
      std::fflush(stderr);
      return {0.0, 0.0};
    }
  }
  // The backup holds the state before the first measurement; amplitudes of
  // measured bit strings refer to it. It was taken in canonical form.
  const std::vector<Site>& sites = has_backup_ ? backup_sites_ : sites_;
  const std::vector<Weights>& weights = has_backup_ ? backup_bond_weights_ : bond_weights_;
  // Only an engine without a whole chain gets here (never prepared, cleared,
  // or left half-updated by a failed operation). No amplitude can be read
  // from it, and a 0 would pass for one.
  auto cannot = []() -> std::complex<double> { throw RunTimeError("Can't calculate amplitude."); };
  if (n == 0 || sites.size() != n || weights.size() != n) return cannot();
  // The live state is past its measurements: its amplitude would pass for
  // the one asked for.
  if (!has_backup_ && backup_lost_) return cannot();
  if (!has_backup_ && qubit_sequence_.size() != n) return cannot();
  const std::vector<uint64_t> sequence = has_backup_ ? backup_qubit_sequence_ : ReadSequence();
  if (sequence.size() != n) return cannot();
  // The last character is qubit 0; qubit q sits at position sequence[q].
  std::vector<int> value_at(n, 0);
  for (uint64_t q = 0; q < n; ++q) {
    if (sequence[q] >= n) return cannot();
    value_at[sequence[q]] = bitstring[n - 1 - q] == '1' ? 1 : 0;
  }
  if (sites[0].matrices.size() != 2 || sites[0].matrices[0].rows() != 1) return cannot();
  Eigen::Matrix<std::complex<T>, 1, Eigen::Dynamic> v = sites[0].matrices[size_t(value_at[0])];
  for (uint64_t p = 1; p < n; ++p) {
    const Weights& w = weights[p - 1];
    if (sites[p].matrices.size() != 2) return cannot();
    const Matrix& a = sites[p].matrices[size_t(value_at[p])];
    if (uint64_t(v.cols()) != w.size() || a.rows() != v.cols()) return cannot();
    for (Eigen::Index j = 0; j < v.cols(); ++j) v(j) *= w[size_t(j)];
    // Made aside and swapped in, as the environment above.
    Eigen::Matrix<std::complex<T>, 1, Eigen::Dynamic> next = v * a;
    v.swap(next);
  }
  const Weights& closing = weights[n - 1];
  if (uint64_t(v.cols()) != closing.size()) return cannot();
  for (Eigen::Index j = 0; j < v.cols(); ++j) v(j) *= closing[size_t(j)];
  std::complex<double> amplitude(v(0));
  if (!has_backup_ && canonical_form_broken_) {
    const double norm2 = ReadSquaredNorm();
    if (norm2 > 0.0 && std::isfinite(norm2)) amplitude /= std::sqrt(norm2);
  }
  return amplitude;
}


// The members defined here, for both precisions.
#define HFL_ENGINE_READOUT_MEMBERS(T) \
  template void CpuCoreEngine<T>::CheckQubitList(const std::vector<uint64_t>&) const; \
  template std::vector<uint64_t> CpuCoreEngine<T>::ReadSequence() const; \
  template std::vector<uint64_t> CpuCoreEngine<T>::ReadPositions(const std::vector<uint64_t>&) const; \
  template void CpuCoreEngine<T>::ReadFactors(uint64_t, uint64_t, Matrix&, Matrix&) const; \
  template double CpuCoreEngine<T>::ReadSquaredNorm() const; \
  template void CpuCoreEngine<T>::MergeRun(uint64_t, uint64_t, const std::vector<char>&, const Matrix&, \
                                           const Matrix&, Matrix&, Eigen::Index&) const; \
  template std::vector<std::complex<double>> CpuCoreEngine<T>::GetStatevector(); \
  template std::complex<double> CpuCoreEngine<T>::GetPauliExpectationValue(const std::vector<uint64_t>&, const std::string&); \
  template std::complex<double> CpuCoreEngine<T>::GetAmplitude(const std::string&);
HFL_ENGINE_READOUT_MEMBERS(float)
HFL_ENGINE_READOUT_MEMBERS(double)
#undef HFL_ENGINE_READOUT_MEMBERS
