// State read-outs: state vectors, amplitudes and Pauli expectation values, and
// what every read-out shares (the reduced state of listed qubits is in
// engine_marginals.cpp).
//
// A read-out reads one state: the chain in exact canonical form, which
// EnsureExactForm brings about in place before the first read-out after a
// change (a cut leaves the other bonds' weights off, and a measurement may
// have put sweeps off). A chain that no cut touched is so already, and
// nothing is done; otherwise the canonicalisation runs once, and the next
// read-outs find the form. It changes the gauge only: no qubit moves, and
// what it drops is at rounding level of each bond's largest weight. Every
// read-out, the saved file, the backup and the snapshots thus describe the
// same normalised state, and agree to rounding.
//
// In that form the amplitudes are the products B_0^v0 B_1^v1 ... of the sites
// with the weights of their right bond, B_p = Gamma_p lambda_p, every B_p is
// right-normalised (sum_v B_p^v B_p^v^H = 1) and what lies left of a bond
// contributes its squared weights: a read-out of positions lo..hi contracts
// those sites alone, the weights of the bond left of lo in front, whatever
// the length of the chain.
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
void CpuCoreEngine<T>::MergeRun(uint64_t lo, uint64_t hi, const std::vector<char>& listed, Matrix& merged,
                                Index& rows) const {
  const uint64_t n = num_qubits_;
  const Matrix& h0 = sites_[lo].matrices[0];
  const Matrix& h1 = sites_[lo].matrices[1];
  // Position lo is listed: it starts the first bit of the outcomes.
  rows = h0.rows();
  ResizeFresh(merged, 2 * rows, h0.cols());
  merged.topRows(rows) = h0;
  merged.bottomRows(rows) = h1;
  if (lo > 0 && !Site::IsUnitBond(bond_weights_[lo - 1])) {
    const Weights& w = bond_weights_[lo - 1];
    for (Index r = 0; r < merged.rows(); ++r) merged.row(r) *= w[size_t(r % rows)];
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
}

template <typename T>
std::vector<std::complex<double>> CpuCoreEngine<T>::GetStatevector() {
  if (num_qubits_ >= 17) throw RunTimeError("State Vector is supported only for 16 qubits or less.");
  const uint64_t n = num_qubits_;
  if (sites_.size() != n) ThrowIndexError();
  const std::vector<uint64_t> sequence = ReadSequence();
  EnsureExactForm();
  Matrix merged;
  Index rows = 0;
  MergeRun(0, n - 1, std::vector<char>(n, 1), merged, rows);
  std::vector<std::complex<double>> result;
  try {
    result.resize(size_t(1) << n);
  } catch (const std::exception&) {
    // Memory that runs out is MemoryError, whatever the read-out.
    throw OutOfMemory("Insufficient memory for the statevector operation");
  }
  // The whole chain has bond dimension 1 at both ends: one column, and row c
  // is the amplitude of the values whose bit p is the value at position p.
  // Entry i of the answer has qubit q at bit q.
  std::vector<size_t> bit_at(n);
  for (uint64_t q = 0; q < n; ++q) bit_at[sequence[q]] = size_t(1) << q;
  for (size_t c = 0; c < result.size(); ++c) {
    size_t i = 0;
    for (uint64_t p = 0; p < n; ++p)
      if ((c >> p) & 1u) i |= bit_at[p];
    result[i] = std::complex<double>(merged(Index(c), 0));
  }
  return result;
}

template <typename T>
std::complex<double> CpuCoreEngine<T>::GetPauliExpectationValue(const std::vector<uint64_t>& qubits,
                                                                const std::string& paulis) {
  using Complex = std::complex<T>;
  const uint64_t n = num_qubits_;
  if (qubits.empty() || sites_.size() != n) ThrowIndexError();
  for (uint64_t q : qubits)
    if (q >= n) ThrowIndexError();
  const std::vector<uint64_t> positions = ReadPositions(qubits);
  EnsureExactForm();
  const uint64_t lo = *std::min_element(positions.begin(), positions.end());
  const uint64_t hi = *std::max_element(positions.begin(), positions.end());
  // The operator on each site of the run, P(x, y) for values x, y: the last
  // letter belongs to the first listed qubit; a qubit without a letter, or
  // not listed, carries the identity.
  using Operator = Eigen::Matrix<Complex, 2, 2>;
  std::vector<Operator> op(hi - lo + 1, Operator::Identity());
  for (size_t i = 0; i < qubits.size() && i < paulis.size(); ++i) {
    Operator letter = Operator::Identity();
    switch (paulis[paulis.size() - 1 - i]) {
      case 'X': case 'x': letter << T(0), T(1), T(1), T(0); break;
      case 'Y': case 'y': letter << T(0), Complex(0, -1), Complex(0, 1), T(0); break;
      case 'Z': case 'z': letter << T(1), T(0), T(0), T(-1); break;
      default: break;
    }
    op[positions[i] - lo] = letter * op[positions[i] - lo];
  }

  // With T_s^v = A_s^v lambda_s (and the weights left of lo in front at lo),
  // the value is the trace of E_hi, E_s = sum_x T_s^x^H E_{s-1} Q_s^x with
  // Q_s^x = sum_y P_s(x, y) T_s^y and E_{lo-1} = 1: the chain right of hi is
  // right-normalised. Both values of a site go through one product: the
  // site's matrices side by side, [T^0 T^1] (and Q likewise), or stacked,
  // [T^0; T^1].
  Matrix ket, bra, product, stacked, environment;
  std::complex<double> value = 0.0;
  for (uint64_t s = lo; s <= hi; ++s) {
    PollInterruption();
    const Matrix& a0 = sites_[s].matrices[0];
    const Matrix& a1 = sites_[s].matrices[1];
    const Index rows = a0.rows(), cols = a0.cols();
    const Operator& p = op[s - lo];
    // bra = [T^0 T^1], ket = [Q^0 Q^1].
    ResizeFresh(bra, rows, 2 * cols);
    bra.leftCols(cols) = a0;
    bra.rightCols(cols) = a1;
    if (s == lo && lo > 0 && !Site::IsUnitBond(bond_weights_[lo - 1])) {
      const Weights& w = bond_weights_[lo - 1];
      for (Index r = 0; r < rows; ++r) bra.row(r) *= w[size_t(r)];
    }
    if (s + 1 < n && !Site::IsUnitBond(bond_weights_[s])) {
      const Weights& w = bond_weights_[s];
      for (Index c = 0; c < cols; ++c) {
        bra.col(c) *= w[size_t(c)];
        bra.col(cols + c) *= w[size_t(c)];
      }
    }
    ResizeFresh(ket, rows, 2 * cols);
    for (int x = 0; x < 2; ++x) {
      auto q = ket.middleCols(x * cols, cols);
      if (p(x, 0) == Complex(0) && p(x, 1) == Complex(1)) {
        q = bra.rightCols(cols);
      } else if (p(x, 0) == Complex(1) && p(x, 1) == Complex(0)) {
        q = bra.leftCols(cols);
      } else {
        q = p(x, 0) * bra.leftCols(cols) + p(x, 1) * bra.rightCols(cols);
      }
    }
    // E_{s-1} Q: the first site has none in front.
    const Matrix* front = &ket;
    if (s > lo) {
      ResizeFresh(product, rows, 2 * cols);
      MultiplyInto(rows, rows, 2 * cols, environment.data(), ket.data(), product.data());
      front = &product;
    }
    if (s == hi) {
      // The trace of sum_x T^x^H F^x, F = E_{s-1} Q: the elementwise
      // products of bra and F, summed.
      const Index count = bra.size();
      const Complex* b = bra.data();
      const Complex* f = front->data();
      for (Index e = 0; e < count; ++e) value += std::complex<double>(std::conj(b[e]) * f[e]);
      break;
    }
    // E_s = [T^0; T^1]^H [F^0; F^1].
    ResizeFresh(stacked, 2 * rows, cols);
    stacked.topRows(rows) = front->leftCols(cols);
    stacked.bottomRows(rows) = front->rightCols(cols);
    Matrix adjoint(cols, 2 * rows);
    adjoint.leftCols(rows) = bra.leftCols(cols).adjoint();
    adjoint.rightCols(rows) = bra.rightCols(cols).adjoint();
    Matrix next(cols, cols);
    MultiplyInto(cols, 2 * rows, cols, adjoint.data(), stacked.data(), next.data());
    environment.swap(next);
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
  // measured bit strings refer to it. It was taken in exact form.
  if (!has_backup_) EnsureExactForm();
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
  return std::complex<double>(v(0));
}


// The members defined here, for both precisions.
#define HFL_ENGINE_READOUT_MEMBERS(T) \
  template void CpuCoreEngine<T>::CheckQubitList(const std::vector<uint64_t>&) const; \
  template std::vector<uint64_t> CpuCoreEngine<T>::ReadSequence() const; \
  template std::vector<uint64_t> CpuCoreEngine<T>::ReadPositions(const std::vector<uint64_t>&) const; \
  template void CpuCoreEngine<T>::MergeRun(uint64_t, uint64_t, const std::vector<char>&, Matrix&, \
                                           Eigen::Index&) const; \
  template std::vector<std::complex<double>> CpuCoreEngine<T>::GetStatevector(); \
  template std::complex<double> CpuCoreEngine<T>::GetPauliExpectationValue(const std::vector<uint64_t>&, const std::string&); \
  template std::complex<double> CpuCoreEngine<T>::GetAmplitude(const std::string&);
HFL_ENGINE_READOUT_MEMBERS(float)
HFL_ENGINE_READOUT_MEMBERS(double)
#undef HFL_ENGINE_READOUT_MEMBERS
