// State read-outs: gathering and merging runs of sites, state vectors,
// amplitudes and Pauli expectation values (the reduced state of listed
// qubits is in engine_marginals.cpp).
//
//
// Every read-out first restores the natural qubit order, so that position q
// holds qubit q. A merged run of positions first..last is one matrix whose
// row a + left_dim * c belongs to left bond index a and to the joint value c
// of the run, bit r of c being the value of the site at first + r; its columns
// run over the right bond. The outer weights of the run are included.
#include <Eigen/Core>
#include <complex>
#include <cstdint>

#include "circuit/errors.h"
#include "engine/cpu_core_engine_internal.h"

namespace {

using namespace cpu_core_engine_internal;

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
void CpuCoreEngine<T>::GatherQubitsBySwaps(const std::vector<uint64_t>& positions, std::vector<uint64_t>& gathered) {
  std::vector<uint64_t> sorted(positions);
  std::sort(sorted.begin(), sorted.end());
  const uint64_t first = sorted[0];
  // Each listed site moves down next to the one before it; the unlisted sites
  // in between move up past it. Later listed sites are not disturbed.
  for (uint64_t i = 1; i < sorted.size(); ++i) {
    for (uint64_t p = sorted[i]; p > first + i; --p) SwapAdjacent(p - 1);
  }
  gathered.resize(sorted.size());
  for (uint64_t i = 0; i < sorted.size(); ++i) gathered[i] = first + i;
}

template <typename T>
void CpuCoreEngine<T>::MergeRun(uint64_t first, uint64_t last, Matrix& merged, int64_t& left_dim) const {
  using Eigen::Index;
  const Site& head = sites_[first];
  const Index cl = head.matrices[0].rows();
  left_dim = cl;
  ResizeFresh(merged, 2 * cl, head.matrices[0].cols());
  merged.topRows(cl) = head.matrices[0];
  merged.bottomRows(cl) = head.matrices[1];
  if (first > 0 && !Site::IsUnitBond(bond_weights_[first - 1])) {
    const Weights& w = bond_weights_[first - 1];
    for (Index c = 0; c < merged.cols(); ++c)
      for (Index r = 0; r < merged.rows(); ++r) merged(r, c) *= w[size_t(r % cl)];
  }
  Matrix next;
  for (uint64_t s = first + 1; s <= last; ++s) {
    const Weights& w = bond_weights_[s - 1];
    if (!Site::IsUnitBond(w))
      for (Index c = 0; c < merged.cols(); ++c) merged.col(c) *= w[size_t(c)];
    const Site& site = sites_[s];
    const Index rows = merged.rows();
    ResizeFresh(next, 2 * rows, site.matrices[0].cols());
    next.topRows(rows).noalias() = merged * site.matrices[0];
    next.bottomRows(rows).noalias() = merged * site.matrices[1];
    merged.swap(next);
  }
  if (last + 1 < num_qubits_ && !Site::IsUnitBond(bond_weights_[last])) {
    const Weights& w = bond_weights_[last];
    for (Index c = 0; c < merged.cols(); ++c) merged.col(c) *= w[size_t(c)];
  }
}


template <typename T>
std::vector<std::complex<double>> CpuCoreEngine<T>::GetStatevector() {
  if (num_qubits_ >= 17) throw RunTimeError("State Vector is supported only for 16 qubits or less.");
  RestoreNaturalQubitOrder();
  if (sites_.size() != num_qubits_) ThrowIndexError();
  Matrix merged;
  int64_t left_dim = 0;
  MergeRun(0, num_qubits_ - 1, merged, left_dim);
  std::vector<std::complex<double>> result;
  try {
    result.resize(size_t(1) << num_qubits_);
  } catch (const std::exception&) {
    throw RunTimeError("Insufficient memory for the statevector operation");
  }
  // The whole chain has bond dimension 1 at both ends: one column, and row i
  // is the amplitude of basis state i (qubit q at bit q).
  for (size_t i = 0; i < result.size(); ++i) result[i] = std::complex<double>(merged(Eigen::Index(i), 0));
  return result;
}

template <typename T>
std::vector<std::complex<double>> CpuCoreEngine<T>::GetStatevectorOfQubits(const std::vector<uint64_t>& qubits) {
  CheckQubitList(qubits);
  RestoreNaturalQubitOrder();
  std::vector<uint64_t> positions(qubits.size()), gathered;
  for (size_t i = 0; i < qubits.size(); ++i) positions[i] = qubit_sequence_[qubits[i]];
  GatherQubitsBySwaps(positions, gathered);
  EnsureCanonicalForm();
  Matrix merged;
  int64_t left_dim = 0;
  MergeRun(gathered.front(), gathered.back(), merged, left_dim);
  std::vector<std::complex<double>> result;
  try {
    result.resize(size_t(1) << qubits.size());
  } catch (const std::exception&) {
    throw RunTimeError("Insufficient memory for the statevector operation");
  }
  // Element (0, 0) of each outcome's matrix: the component along the first
  // (largest) left and right bond index; not normalised.
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = std::complex<double>(merged(Eigen::Index(i) * left_dim, 0));
  return result;
}

template <typename T>
std::complex<double> CpuCoreEngine<T>::GetPauliExpectationValue(const std::vector<uint64_t>& qubits,
                                                                const std::string& paulis) {
  if (qubits.empty() || sites_.size() != num_qubits_) ThrowIndexError();
  for (uint64_t q : qubits)
    if (q >= num_qubits_) ThrowIndexError();
  RestoreNaturalQubitOrder();
  uint64_t lo = num_qubits_, hi = 0;
  for (uint64_t q : qubits) {
    lo = std::min(lo, qubit_sequence_[q]);
    hi = std::max(hi, qubit_sequence_[q]);
  }
  // The last letter belongs to the first listed qubit; a qubit without a
  // letter, or not listed, carries the identity.
  std::vector<std::string> letters(hi - lo + 1);
  for (size_t i = 0; i < qubits.size(); ++i)
    if (i < paulis.size()) letters[qubit_sequence_[qubits[i]] - lo] += paulis[paulis.size() - 1 - i];

  Matrix environment;
  for (uint64_t s = lo; s <= hi; ++s) {
    Site site = sites_[s];
    if (s > 0) site.ScaleRows(bond_weights_[s - 1]);
    if (s == hi && hi + 1 < num_qubits_) site.ScaleColumns(bond_weights_[hi]);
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
  std::complex<T> trace(0, 0);
  const Eigen::Index d = std::min(environment.rows(), environment.cols());
  for (Eigen::Index i = 0; i < d; ++i) trace += environment(i, i);
  return std::complex<double>(trace);
}

template <typename T>
std::complex<double> CpuCoreEngine<T>::GetAmplitude(const std::string& bitstring) {
  RestoreNaturalQubitOrder();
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
  // measured bit strings refer to it.
  const std::vector<Site>& sites = has_backup_ ? backup_sites_ : sites_;
  const std::vector<Weights>& weights = has_backup_ ? backup_bond_weights_ : bond_weights_;
  const std::vector<uint64_t>& sequence = has_backup_ ? backup_qubit_sequence_ : qubit_sequence_;
  // Only an engine without a whole chain gets here (never prepared, cleared,
  // or left half-updated by a failed operation). No amplitude can be read
  // from it, and a 0 would pass for one.
  auto cannot = []() -> std::complex<double> { throw RunTimeError("Can't calculate amplitude."); };
  if (n == 0 || sites.size() != n || weights.size() != n || sequence.size() != n) return cannot();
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
  template void CpuCoreEngine<T>::GatherQubitsBySwaps(const std::vector<uint64_t>&, std::vector<uint64_t>&); \
  template void CpuCoreEngine<T>::MergeRun(uint64_t, uint64_t, Matrix&, int64_t&) const; \
  template std::vector<std::complex<double>> CpuCoreEngine<T>::GetStatevector(); \
  template std::vector<std::complex<double>> CpuCoreEngine<T>::GetStatevectorOfQubits(const std::vector<uint64_t>&); \
  template std::complex<double> CpuCoreEngine<T>::GetPauliExpectationValue(const std::vector<uint64_t>&, const std::string&); \
  template std::complex<double> CpuCoreEngine<T>::GetAmplitude(const std::string&);
HFL_ENGINE_READOUT_MEMBERS(float)
HFL_ENGINE_READOUT_MEMBERS(double)
#undef HFL_ENGINE_READOUT_MEMBERS
