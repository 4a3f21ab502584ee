// The engine's payload of the system-state file: the whole matrix-product
// state (sites, bond weights, qubit maps) with the counts that tie it to a
// circuit. A payload is outside input: it is read into temporaries, checked
// against the bytes that remain and for a consistent chain of sites, and only
// then swapped into the engine, so a refused file leaves the engine untouched.
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "circuit/errors.h"
#include "engine/cpu_core_engine.h"
#include "engine/site_tensor.h"
#include "engine/svd_kernel.h"
#include "engine/system_state_file_io.h"

namespace {

const char* const kInvalidFile = "Invalid file provided.";

// The parts of an engine that the payload carries.
template <typename T>
struct PayloadState {
  std::vector<SiteTensor<T>> sites;
  std::vector<std::vector<T>> bond_weights;
  std::vector<uint64_t> qubit_index;
  std::vector<uint64_t> qubit_sequence;
};

// Byte count of the payload from its size field to its last qubit map, rounded
// up to the size of one complex value (8 in single, 16 in double precision).
template <typename T>
uint64_t PayloadMemorySize(const std::vector<SiteTensor<T>>& sites, const std::vector<std::vector<T>>& weights,
                           const std::vector<uint64_t>& qubit_index, const std::vector<uint64_t>& qubit_sequence) {
  constexpr uint64_t kComplexBytes = sizeof(std::complex<T>);
  uint64_t size = 40;
  for (const SiteTensor<T>& site : sites) {
    size += 32;
    for (const auto& matrix : site.matrices) {
      size += 16 + static_cast<uint64_t>(matrix.rows()) * static_cast<uint64_t>(matrix.cols()) * kComplexBytes;
    }
  }
  for (const std::vector<T>& vector : weights) size += 8 + vector.size() * sizeof(T);
  size += 16 + 8 * (qubit_index.size() + qubit_sequence.size());
  const uint64_t remainder = size % kComplexBytes;
  return remainder == 0 ? size : size + (kComplexBytes - remainder);
}

template <typename T>
void WritePayload(std::ostream& out, uint64_t num_qubits, uint64_t num_clbits,
                  const std::vector<SiteTensor<T>>& sites, const std::vector<std::vector<T>>& weights,
                  const std::vector<uint64_t>& qubit_index, const std::vector<uint64_t>& qubit_sequence) {
  WriteStringToFile(out, kSystemStateSignature);
  WriteSizeToFile(out, PayloadMemorySize(sites, weights, qubit_index, qubit_sequence));
  WriteInt64ToFile(out, static_cast<int64_t>(num_qubits));
  WriteInt64ToFile(out, static_cast<int64_t>(num_clbits));
  WriteSizeToFile(out, sites.size());
  for (const SiteTensor<T>& site : sites) {
    WriteInt64ToFile(out, site.bond_limit);
    WriteUInt64ToFile(out, site.thread_count);
    WriteUInt64ToFile(out, site.max_thread_count);
    WriteSizeToFile(out, site.matrices.size());
    for (const auto& matrix : site.matrices) {
      const uint64_t rows = static_cast<uint64_t>(matrix.rows());
      const uint64_t cols = static_cast<uint64_t>(matrix.cols());
      WriteSizeToFile(out, rows);
      WriteSizeToFile(out, cols);
      WriteBufferToFile(out, matrix.data(), rows * cols * sizeof(std::complex<T>));
    }
  }
  WriteSizeToFile(out, weights.size());
  for (const std::vector<T>& vector : weights) {
    WriteSizeToFile(out, vector.size());
    WriteBufferToFile(out, vector.data(), vector.size() * sizeof(T));
  }
  for (const std::vector<uint64_t>* map : {&qubit_index, &qubit_sequence}) {
    WriteSizeToFile(out, map->size());
    WriteBufferToFile(out, map->data(), map->size() * sizeof(uint64_t));
  }
}

std::vector<uint64_t> ReadQubitMap(StateFileReader& reader) {
  const uint64_t count = reader.ReadSizeFromFile();
  reader.RequireItems(count, sizeof(uint64_t));
  std::vector<uint64_t> map(static_cast<std::size_t>(count));
  reader.ReadBufferFromFile(map.data(), count * sizeof(uint64_t));
  return map;
}

template <typename T>
bool AllFinite(const EngineMatrix<T>& matrix) {
  const std::complex<T>* data = matrix.data();
  const Eigen::Index count = matrix.size();
  for (Eigen::Index i = 0; i < count; ++i) {
    if (!std::isfinite(data[i].real()) || !std::isfinite(data[i].imag())) return false;
  }
  return true;
}

// The checks that make a loaded state safe for every later engine operation:
// n qubit sites of two equally shaped matrices whose bonds chain from 1 to 1,
// one positive finite weight per bond index, and qubit maps that are inverse
// permutations of 0..n-1.
template <typename T>
bool IsConsistentState(const PayloadState<T>& state, uint64_t num_qubits) {
  const std::size_t n = static_cast<std::size_t>(num_qubits);
  if (state.sites.size() != n || state.bond_weights.size() != n || state.qubit_index.size() != n ||
      state.qubit_sequence.size() != n) {
    return false;
  }
  Eigen::Index left_bond = 1;
  for (std::size_t p = 0; p < n; ++p) {
    const SiteTensor<T>& site = state.sites[p];
    if (site.matrices.size() != 2) return false;
    const Eigen::Index rows = site.matrices[0].rows();
    const Eigen::Index cols = site.matrices[0].cols();
    if (rows != left_bond || cols < 1) return false;
    if (site.matrices[1].rows() != rows || site.matrices[1].cols() != cols) return false;
    if (p + 1 == n && cols != 1) return false;
    for (const auto& matrix : site.matrices) {
      if (!AllFinite<T>(matrix)) return false;
    }
    const std::vector<T>& weights = state.bond_weights[p];
    if (static_cast<Eigen::Index>(weights.size()) != cols) return false;
    for (T weight : weights) {
      if (!std::isfinite(weight) || !(weight > T(0))) return false;
    }
    left_bond = cols;
  }
  std::vector<bool> seen(n, false);
  for (std::size_t p = 0; p < n; ++p) {
    const uint64_t qubit = state.qubit_index[p];
    if (qubit >= num_qubits || seen[static_cast<std::size_t>(qubit)]) return false;
    seen[static_cast<std::size_t>(qubit)] = true;
    if (state.qubit_sequence[static_cast<std::size_t>(qubit)] != p) return false;
  }
  return true;
}

// What the checks of a loaded chain find: the norm of the state, and whether
// the chain is in canonical form. A saved state has norm 1 (up to rounding in
// its precision): damaged amplitudes that still chain consistently would
// otherwise load as a state whose probabilities do not sum to 1. A save
// writes the chain in exact canonical form (EnsureExactForm); a chain out of
// that form (a file of an earlier version, or altered) loads as one, and is
// brought to the form before it is read or measured.
struct ChainCheck {
  bool normalised = false;
  bool canonical = false;
};

using MatrixD = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic>;

// A site's matrix in double precision: the matrix itself in a double chain,
// a converted copy (held in store) in a single-precision one.
template <typename T>
const MatrixD& InDouble(const EngineMatrix<T>& m, MatrixD& store) {
  if constexpr (std::is_same_v<T, double>) {
    (void)store;
    return m;
  } else {
    store = m.template cast<std::complex<double>>();
    return store;
  }
}

// Columns of unit-variance complex Gaussian values.
MatrixD Probes(Eigen::Index rows, Eigen::Index count, std::mt19937_64& generator) {
  std::normal_distribution<double> normal(0.0, std::sqrt(0.5));
  MatrixD x(rows, count);
  for (Eigen::Index e = 0; e < x.size(); ++e) x.data()[e] = {normal(generator), normal(generator)};
  return x;
}

// The canonical form, site by site, with B_v = A_v diag(lambda_r): left
// normalisation, sum_v B_v^H diag(lambda_l)^2 B_v = diag(lambda_r)^2, and
// right normalisation, sum_v B_v B_v^H = 1. Each condition is tested on a
// few random vectors instead of formed (Freivalds' check): products of a
// site with a few columns cost as much as reading it, where forming either
// side costs bond^3 per site (at bond 1024 some 30 seconds for the chain, a
// hundred times its save). A site whose conditions are off by a matrix M
// gives |M x| on a probe x of independent unit-variance complex values;
// for each direction in which M is off by s, |M x| falls below s / 10 on
// one probe with a chance of 1 in 100, on all kProbes with 1 in 10^8. The
// rounding of a canonical chain gives |M x| about bond * epsilon, far below
// the tolerance of bond * 1e-13 (1e-5 in single precision, whose rounding
// the file keeps: there the rounding of canonical chains reached 1.08 times
// bond * 1e-6 on some probes, so that a chain saved canonical was now and
// then taken for one that is not, and brought to canonical form again by its
// first read-out). The seed comes from the system random device, so that no
// file can be made to pass by its choice of probes.
template <typename T>
bool IsCanonicalChain(const PayloadState<T>& state, const std::function<void()>& poll) {
  constexpr Eigen::Index kProbes = 4;
  const double tolerance = std::is_same_v<T, double> ? 1e-13 : 1e-5;
  std::mt19937_64 generator(std::random_device{}());
  MatrixD store[2], y[2], adjoint, summed, product;
  for (std::size_t p = 0; p < state.sites.size(); ++p) {
    poll();
    const SiteTensor<T>& site = state.sites[p];
    const Eigen::Index rows = site.matrices[0].rows(), cols = site.matrices[0].cols();
    const MatrixD* a[2] = {&InDouble<T>(site.matrices[0], store[0]), &InDouble<T>(site.matrices[1], store[1])};
    Eigen::VectorXd left = Eigen::VectorXd::Ones(rows), right(cols);
    if (p > 0)
      for (Eigen::Index r = 0; r < rows; ++r) left[r] = double(state.bond_weights[p - 1][std::size_t(r)]);
    for (Eigen::Index c = 0; c < cols; ++c) right[c] = double(state.bond_weights[p][std::size_t(c)]);
    const Eigen::VectorXd left2 = left.cwiseAbs2(), right2 = right.cwiseAbs2();

    // Left: z = diag(right) sum_v A_v^H diag(left)^2 A_v diag(right) x.
    const MatrixD x = Probes(cols, kProbes, generator);
    const MatrixD xw = right.asDiagonal() * x;
    summed = MatrixD::Zero(kProbes, cols);
    for (int v = 0; v < 2; ++v) {
      y[v].resize(rows, kProbes);
      MultiplyInto(rows, cols, kProbes, a[v]->data(), xw.data(), y[v].data());
      adjoint = (left2.asDiagonal() * y[v]).adjoint();
      product.resize(kProbes, cols);
      MultiplyInto(kProbes, rows, cols, adjoint.data(), a[v]->data(), product.data());
      summed += product;
    }
    const MatrixD z = right.asDiagonal() * summed.adjoint();
    const double left_off = (z - right2.asDiagonal() * x).colwise().norm().maxCoeff();

    // Right: sum_v A_v diag(right)^2 A_v^H u.
    const MatrixD u = Probes(rows, kProbes, generator);
    adjoint = u.adjoint();
    MatrixD w = MatrixD::Zero(rows, kProbes);
    for (int v = 0; v < 2; ++v) {
      product.resize(kProbes, cols);
      MultiplyInto(kProbes, rows, cols, adjoint.data(), a[v]->data(), product.data());
      const MatrixD back = (product * right2.asDiagonal()).adjoint();
      y[v].resize(rows, kProbes);
      MultiplyInto(rows, cols, kProbes, a[v]->data(), back.data(), y[v].data());
      w += y[v];
    }
    const double right_off = (w - u).colwise().norm().maxCoeff();
    if (!(left_off <= tolerance * double(cols)) || !(right_off <= tolerance * double(rows))) return false;
  }
  return true;
}

// The squared norm of a chain out of canonical form, contracted from the
// left: E <- sum_v B_v^H E B_v, in double precision.
template <typename T>
double ChainSquaredNorm(const PayloadState<T>& state, const std::function<void()>& poll) {
  MatrixD environment = MatrixD::Ones(1, 1), store, weighted, front, adjoint;
  for (std::size_t p = 0; p < state.sites.size(); ++p) {
    const SiteTensor<T>& site = state.sites[p];
    const Eigen::Index rows = site.matrices[0].rows(), cols = site.matrices[0].cols();
    MatrixD next = MatrixD::Zero(cols, cols), part(cols, cols);
    for (const auto& matrix : site.matrices) {
      poll();
      weighted = InDouble<T>(matrix, store);
      for (Eigen::Index c = 0; c < cols; ++c) weighted.col(c) *= double(state.bond_weights[p][std::size_t(c)]);
      front.resize(rows, cols);
      MultiplyInto(rows, rows, cols, environment.data(), weighted.data(), front.data());
      adjoint = weighted.adjoint();
      MultiplyInto(cols, rows, cols, adjoint.data(), front.data(), part.data());
      next += part;
    }
    environment.swap(next);
  }
  return std::abs(environment(0, 0));
}

template <typename T>
ChainCheck CheckChain(const PayloadState<T>& state, const std::function<void()>& poll) {
  const double tolerance = std::is_same_v<T, double> ? 1e-8 : 1e-4;
  ChainCheck check;
  check.canonical = IsCanonicalChain(state, poll);
  double norm2 = 0.0;
  if (check.canonical) {
    // Every bond of a canonical chain holds the squared norm in its weights.
    for (const std::vector<T>& weights : state.bond_weights) {
      double sum = 0.0;
      for (T w : weights) sum += double(w) * double(w);
      if (!(std::abs(std::sqrt(sum) - 1.0) <= tolerance)) return check;
    }
    norm2 = 1.0;
  } else {
    norm2 = ChainSquaredNorm(state, poll);
  }
  const double norm = std::sqrt(norm2);
  check.normalised = std::isfinite(norm) && std::abs(norm - 1.0) <= tolerance;
  return check;
}

// Reads the whole payload into state; throws on the first failing check. The
// caller's engine is not touched here.
template <typename T>
ChainCheck ReadPayload(std::istream& in, uint64_t num_qubits, uint64_t num_clbits, uint64_t current_sites,
                       PayloadState<T>& state, const std::function<void()>& poll) {
  StateFileReader reader(in);
  if (reader.ReadStringFromFile() != kSystemStateSignature) {
    throw RunTimeError("Invalid file provided. Key string does not match.");
  }
  const uint64_t memory_size = reader.ReadSizeFromFile();
  const uint64_t qubits = static_cast<uint64_t>(reader.ReadInt64FromFile());
  if (qubits != num_qubits) {
    throw std::runtime_error("Number of qubits is not matching. Given: " + std::to_string(qubits) +
                             " Actual: " + std::to_string(num_qubits));
  }
  const uint64_t clbits = static_cast<uint64_t>(reader.ReadInt64FromFile());
  if (clbits != num_clbits) {
    throw std::runtime_error("Number of clbits is not matching. Given: " + std::to_string(clbits) +
                             " Actual: " + std::to_string(num_clbits));
  }
  const uint64_t site_count = reader.ReadSizeFromFile();
  if (site_count != current_sites) {
    throw std::runtime_error("Qubit States are not matching. Given: " + std::to_string(site_count) +
                             " Actual: " + std::to_string(current_sites));
  }

  constexpr uint64_t kComplexBytes = sizeof(std::complex<T>);
  // No bond of an n-qubit chain is wider than 2^(n/2).
  const uint64_t max_bond = num_qubits / 2 >= 62 ? uint64_t{1} << 62 : uint64_t{1} << (num_qubits / 2);
  reader.RequireItems(site_count, 32);
  state.sites.resize(static_cast<std::size_t>(site_count));
  for (SiteTensor<T>& site : state.sites) {
    site.bond_limit = reader.ReadInt64FromFile();
    site.thread_count = reader.ReadUInt64FromFile();
    site.max_thread_count = reader.ReadUInt64FromFile();
    const uint64_t matrix_count = reader.ReadSizeFromFile();
    reader.RequireItems(matrix_count, 16);
    site.matrices.resize(static_cast<std::size_t>(matrix_count));
    for (auto& matrix : site.matrices) {
      const uint64_t rows = reader.ReadSizeFromFile();
      const uint64_t cols = reader.ReadSizeFromFile();
      // Each dimension on its own: a product can be small (0 x 2^64-1) while
      // one factor is no size a matrix can have.
      reader.RequireItems(rows, kComplexBytes);
      reader.RequireItems(cols, kComplexBytes);
      if (rows == 0 || cols == 0 || rows > max_bond || cols > max_bond) throw RunTimeError(kInvalidFile);
      uint64_t elements = 0;
      if (__builtin_mul_overflow(rows, cols, &elements)) reader.CloseFileOnReadError();
      reader.RequireItems(elements, kComplexBytes);
      ResizeFresh(matrix, static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
      reader.ReadBufferFromFile(matrix.data(), elements * kComplexBytes);
    }
  }

  const uint64_t weight_count = reader.ReadSizeFromFile();
  reader.RequireItems(weight_count, 8);
  state.bond_weights.resize(static_cast<std::size_t>(weight_count));
  for (std::vector<T>& vector : state.bond_weights) {
    const uint64_t length = reader.ReadSizeFromFile();
    reader.RequireItems(length, sizeof(T));
    vector.resize(static_cast<std::size_t>(length));
    reader.ReadBufferFromFile(vector.data(), length * sizeof(T));
  }

  state.qubit_index = ReadQubitMap(reader);
  state.qubit_sequence = ReadQubitMap(reader);

  const uint64_t found = PayloadMemorySize(state.sites, state.bond_weights, state.qubit_index, state.qubit_sequence);
  if (found != memory_size) {
    throw std::runtime_error("Memory Sizes are not matching. Given: " + std::to_string(memory_size) +
                             " Found: " + std::to_string(found));
  }
  if (!IsConsistentState(state, num_qubits)) throw RunTimeError(kInvalidFile);
  const ChainCheck check = CheckChain(state, poll);
  if (!check.normalised) throw RunTimeError(kInvalidFile);
  return check;
}

}  // namespace

// The chain in exact form, which every read-out of the engine reads too (a
// save neither moves a qubit nor cuts anything), with its maps: the file
// holds the normalised state the read-outs show.
template <typename T>
void CpuCoreEngine<T>::SaveSystemState(std::ostream& out) {
  EnsureExactForm();
  WritePayload(out, num_qubits_, num_clbits_, sites_, bond_weights_, qubit_index_, qubit_sequence_);
}

template <typename T>
void CpuCoreEngine<T>::LoadSystemState(std::istream& in) {
  PayloadState<T> loaded;
  const ChainCheck check = ReadPayload(in, num_qubits_, num_clbits_, static_cast<uint64_t>(sites_.size()), loaded,
                                       [this] { PollInterruption(); });
  std::vector<Weights> aux(static_cast<std::size_t>(num_qubits_), Weights{T(1)});
  // Everything is allocated and checked; from here on nothing can fail.
  sites_.swap(loaded.sites);
  bond_weights_.swap(loaded.bond_weights);
  qubit_index_.swap(loaded.qubit_index);
  qubit_sequence_.swap(loaded.qubit_sequence);
  bond_weights_aux_.swap(aux);
  deferred_sweeps_.clear();
  discarded_weight_ = 0.0;
  bond_limit_cut_ = false;
  canonical_form_broken_ = !check.canonical;
  form_approximate_ = false;
  state_loaded_ = true;
}

template void CpuCoreEngine<float>::SaveSystemState(std::ostream&);
template void CpuCoreEngine<float>::LoadSystemState(std::istream&);
template void CpuCoreEngine<double>::SaveSystemState(std::ostream&);
template void CpuCoreEngine<double>::LoadSystemState(std::istream&);
