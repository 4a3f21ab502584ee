// Two-qubit gate throughput of the matrix-product-state engine.
//
// For n qubits and a brickwork of Haar-random two-qubit gates on neighbouring
// qubits it prints, per bond limit, precision and decomposition:
//   - the time per gate over the whole circuit (build-up included),
//   - the time per gate on saturated bulk bonds (both outer bonds at the
//     limit), measured gate by gate side by side with one bare Eigen BDCSVD
//     (thin U and V) of the very block that gate decomposes, and their ratio;
//     where the engine decomposes by one-sided Jacobi (always_jacobi, or
//     blocks below 4097 elements) also beside one bare Jacobi decomposition
//     of the block by the engine's decomposer (its Compute, the roads the
//     engine takes), which shows what the update costs beyond it,
//   - the peak state memory (site matrices, weights and maps).
// It can also write the circuit to a file, so that another simulator can run
// the same gates (see aer_compare.py).
//
// With --blocks it times instead, on one thread, the one-sided Jacobi
// decompositions available to the engine on the very blocks that a brickwork
// at each given bond limit makes (every gate's block from the first layer on,
// so the growing bonds and the chain's ends are there beside the saturated
// bulk), grouped by shape, a wide block counted as its adjoint: Eigen's
// JacobiSVD; LAPACK's ?gejsv finding V from a second QR (jobv 'V'), the same
// allowed to work on the adjoint of a square block (jobt 'T'), and ?gejsv
// accumulating its rotations into V ('J'); LAPACK's pivoted QR (?geqp3)
// followed by ?gesvj on the adjoint of R with V accumulated and ?unmqr for U
// (timed only: it leaves the null space of a rank-deficient block out); the
// engine's decomposer as built; and, beside them, the engine's divide and
// conquer (?gesdd), a road that is not Jacobi. Median microseconds of a call,
// each on a fresh copy of the block, workspaces queried once per shape. This
// is where the engine's switch sizes are read.
//
// Usage: engine_bench [--qubits N] [--chi 16,32,...] [--precision float,double]
//                     [--svd bdc,jacobi] [--samples K] [--jacobi-samples K]
//                     [--threads T] [--seed S] [--circuit-dir DIR]
//        engine_bench --blocks 8,16,32 [--qubits N] [--precision float,double] [--seed S]
#include <lapacke.h>

#include <Eigen/QR>
#include <Eigen/SVD>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cpu_core_engine.h"
#include "engine/engine_operations.h"
#include "engine/svd_kernel.h"

extern "C" void openblas_set_num_threads(int);

namespace {

using Clock = std::chrono::steady_clock;
using Cd = std::complex<double>;
using Mat4 = Eigen::Matrix<Cd, 4, 4>;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

Mat4 HaarUnitary(std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  Mat4 a;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a(r, c) = Cd(g(rng), g(rng));
  Eigen::HouseholderQR<Mat4> qr(a);
  Mat4 q = qr.householderQ();
  for (int c = 0; c < 4; ++c) q.col(c) *= std::polar(1.0, std::arg(qr.matrixQR()(c, c)));
  return q;
}

struct Gate {
  uint64_t lower;
  Mat4 u;  // index b_lower + 2 b_upper
};

// Full brickwork layers: even pairs, then odd pairs.
std::vector<Gate> Brickwork(uint64_t n, int layers, std::mt19937_64& rng) {
  std::vector<Gate> gates;
  for (int l = 0; l < layers; ++l)
    for (uint64_t start : {uint64_t(0), uint64_t(1)})
      for (uint64_t q = start; q + 1 < n; q += 2) gates.push_back({q, HaarUnitary(rng)});
  return gates;
}

template <typename T>
std::vector<std::complex<T>> Data(const Mat4& u) {
  std::vector<std::complex<T>> d(16);
  for (int i = 0; i < 16; ++i) d[size_t(i)] = std::complex<T>(u.data()[i]);
  return d;
}

// The block the engine decomposes for a matrix gate on (p, p + 1), built the
// same way: outer weights, middle weights, merge, gate.
template <typename T>
EngineMatrix<T> TwoSiteBlock(const CpuCoreEngine<T>& e, uint64_t p, const Mat4& gate) {
  using M = EngineMatrix<T>;
  const auto& sites = e.Sites();
  const auto& w = e.BondWeights();
  const uint64_t n = sites.size();
  const M& l0 = sites[p].matrices[0];
  const M& l1 = sites[p].matrices[1];
  const Eigen::Index cl = l0.rows(), cm = l0.cols(), cr = sites[p + 1].matrices[0].cols();
  M left(2 * cl, cm), right(cm, 2 * cr);
  for (Eigen::Index c = 0; c < cm; ++c)
    for (Eigen::Index r = 0; r < cl; ++r) {
      const T f = (p > 0 ? w[p - 1][size_t(r)] : T(1)) * w[p][size_t(c)];
      left(r, c) = l0(r, c) * f;
      left(cl + r, c) = l1(r, c) * f;
    }
  for (int j = 0; j < 2; ++j)
    for (Eigen::Index c = 0; c < cr; ++c)
      right.col(j * cr + c) = sites[p + 1].matrices[size_t(j)].col(c) * (p + 2 < n ? w[p + 1][size_t(c)] : T(1));
  M theta = left * right;
  M out(2 * cl, 2 * cr);
  const int idx[4] = {0, 2, 1, 3};
  auto block = [cl, cr](M& m, int k) { return m.block((k >> 1) * cl, (k & 1) * cr, cl, cr); };
  for (int g = 0; g < 4; ++g) {
    out.block((idx[g] >> 1) * cl, (idx[g] & 1) * cr, cl, cr) =
        std::complex<T>(gate(g, 0)) * block(theta, idx[0]) + std::complex<T>(gate(g, 1)) * block(theta, idx[1]) +
        std::complex<T>(gate(g, 2)) * block(theta, idx[2]) + std::complex<T>(gate(g, 3)) * block(theta, idx[3]);
  }
  return out;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) parts.push_back(item);
  return parts;
}

// Median time of calls of f in microseconds, over about a fifth of a second
// (at least five calls).
template <typename F>
double MedianMicroseconds(F&& f) {
  std::vector<double> times;
  const auto start = Clock::now();
  while (times.size() < 5 || (Seconds(start, Clock::now()) < 0.2 && times.size() < 4000)) {
    const auto t0 = Clock::now();
    f();
    times.push_back(1e6 * Seconds(t0, Clock::now()));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The LAPACK routines of the roads, in both precisions.
using Zc = lapack_complex_double;
using Cc = lapack_complex_float;
template <typename P>
auto* L(P* p) {
  using C = typename std::conditional<std::is_same<typename std::remove_const<P>::type, std::complex<double>>::value,
                                      Zc, Cc>::type;
  return reinterpret_cast<typename std::conditional<std::is_const<P>::value, const C*, C*>::type>(p);
}
int Gejsv(char jobv, char jobt, int m, int n, Cd* a, double* s, Cd* u, Cd* v, Cd* w, int lw, double* rw, int lrw,
          int* iw) {
  return LAPACKE_zgejsv_work(LAPACK_COL_MAJOR, 'A', 'U', jobv, 'N', jobt, 'N', m, n, L(a), m, s, L(u), m, L(v), n,
                             L(w), lw, rw, lrw, iw);
}
int Gejsv(char jobv, char jobt, int m, int n, std::complex<float>* a, float* s, std::complex<float>* u,
          std::complex<float>* v, std::complex<float>* w, int lw, float* rw, int lrw, int* iw) {
  return LAPACKE_cgejsv_work(LAPACK_COL_MAJOR, 'A', 'U', jobv, 'N', jobt, 'N', m, n, L(a), m, s, L(u), m, L(v), n,
                             L(w), lw, rw, lrw, iw);
}
int Geqp3(int m, int n, Cd* a, int* pivots, Cd* tau, Cd* w, int lw, double* rw) {
  return LAPACKE_zgeqp3_work(LAPACK_COL_MAJOR, m, n, L(a), m, pivots, L(tau), L(w), lw, rw);
}
int Geqp3(int m, int n, std::complex<float>* a, int* pivots, std::complex<float>* tau, std::complex<float>* w, int lw,
          float* rw) {
  return LAPACKE_cgeqp3_work(LAPACK_COL_MAJOR, m, n, L(a), m, pivots, L(tau), L(w), lw, rw);
}
int Gesvj(char shape, int m, int n, Cd* a, double* s, int mv, Cd* v, Cd* w, int lw, double* rw, int lrw) {
  return LAPACKE_zgesvj_work(LAPACK_COL_MAJOR, shape, 'U', 'V', m, n, L(a), m, s, mv, L(v), mv, L(w), lw, rw, lrw);
}
int Gesvj(char shape, int m, int n, std::complex<float>* a, float* s, int mv, std::complex<float>* v,
          std::complex<float>* w, int lw, float* rw, int lrw) {
  return LAPACKE_cgesvj_work(LAPACK_COL_MAJOR, shape, 'U', 'V', m, n, L(a), m, s, mv, L(v), mv, L(w), lw, rw, lrw);
}
int Unmqr(int m, int n, int k, const Cd* a, const Cd* tau, Cd* c, Cd* w, int lw) {
  return LAPACKE_zunmqr_work(LAPACK_COL_MAJOR, 'L', 'N', m, n, k, L(a), m, L(tau), L(c), m, L(w), lw);
}
int Unmqr(int m, int n, int k, const std::complex<float>* a, const std::complex<float>* tau, std::complex<float>* c,
          std::complex<float>* w, int lw) {
  return LAPACKE_cunmqr_work(LAPACK_COL_MAJOR, 'L', 'N', m, n, k, L(a), m, L(tau), L(c), m, L(w), lw);
}

// Buffers for one shape of tall block (m >= n), with room behind each as the
// engine gives it (OpenBLAS reads past a matrix's end).
template <typename T>
struct RoadBuffers {
  using C = std::complex<T>;
  int m, n;
  std::vector<C> a, u, v, w, tau;
  std::vector<T> s, rw;
  std::vector<int> iw;
  RoadBuffers(int rows, int cols) : m(rows), n(cols) {
    const size_t room = size_t(4 * (m + n) + 512);
    a.resize(size_t(m) * n + room);
    u.resize(size_t(m) * n + room);
    v.resize(size_t(n) * n + room);
    tau.resize(size_t(n) + room);
    s.resize(size_t(n) + room);
    iw.resize(size_t(m + 3 * n + 3) + room);
    rw.resize(size_t(8 * n + 64) + room);
  }
  void Load(const EngineMatrix<T>& block) { std::copy(block.data(), block.data() + block.size(), a.begin()); }
  // Workspaces of ?gejsv for jobv and jobt, from a query.
  void SizeGejsv(char jobv, char jobt, int& lw, int& lrw) {
    C w_size[2] = {};
    T rw_size[7] = {};
    Gejsv(jobv, jobt, m, n, a.data(), s.data(), u.data(), v.data(), w_size, -1, rw_size, -1, iw.data());
    lw = int(w_size[0].real()) + 1;
    lrw = int(rw_size[0]) + 1;
    w.resize(std::max(w.size(), size_t(lw + 4 * (m + n) + 512)));
    rw.resize(std::max(rw.size(), size_t(lrw + 4 * (m + n) + 512)));
  }
  bool RunGejsv(char jobv, char jobt, int lw, int lrw) {
    return Gejsv(jobv, jobt, m, n, a.data(), s.data(), u.data(), v.data(), w.data(), lw, rw.data(), lrw,
                 iw.data()) == 0;
  }
  // ?geqp3, then ?gesvj on R^H (n x r, r the rows of R above the precision
  // times its first), then U = Q [Y; I] by ?unmqr.
  bool RunQrJacobi() {
    const int lw = int(w.size()) - 4 * (m + n) - 512;
    std::fill(iw.begin(), iw.begin() + n, 0);
    if (Geqp3(m, n, a.data(), iw.data(), tau.data(), w.data(), lw, rw.data()) != 0) return false;
    const T top = std::abs(a[0]);
    int r = 1;
    while (r < n && std::abs(a[size_t(r) * m + r]) > std::numeric_limits<T>::epsilon() * top) ++r;
    // R^H into u (n x r), Y into v (r x r).
    std::fill(u.begin(), u.begin() + size_t(n) * r, C(0));
    for (int i = 0; i < r; ++i)
      for (int j = i; j < n; ++j) u[size_t(i) * n + j] = std::conj(a[size_t(j) * m + i]);
    if (Gesvj(r == n ? 'L' : 'G', n, r, u.data(), s.data(), r, v.data(), w.data(), lw, rw.data(),
              int(rw.size()) - 4 * (m + n) - 512) != 0)
      return false;
    // The values come scaled by rw[0]; U = Q [Y 0; 0 I; 0] in v's room is
    // too small, so it goes to a fresh buffer kept for the next call.
    std::vector<C>& q = spare;
    q.assign(size_t(m) * n + size_t(4 * (m + n) + 512), C(0));
    for (int j = 0; j < r; ++j)
      for (int i = 0; i < r; ++i) q[size_t(j) * m + i] = v[size_t(j) * r + i];
    for (int j = r; j < n; ++j) q[size_t(j) * m + j] = C(1);
    return Unmqr(m, n, n, a.data(), tau.data(), q.data(), w.data(), lw) == 0;
  }
  std::vector<C> spare;
};

// Blocks of every two-site update of a brickwork at bond limit chi on
// qubits qubits, tall (a wide block as its adjoint), by shape.
template <typename T>
std::map<std::pair<int, int>, std::vector<EngineMatrix<T>>> BrickworkBlocks(uint64_t qubits, uint64_t chi,
                                                                            std::mt19937_64& rng) {
  int layers = 2;
  while ((uint64_t(1) << layers) < chi) ++layers;
  layers += 2;
  const std::vector<Gate> circuit = Brickwork(qubits, layers, rng);
  EngineSettings settings;
  settings.thread_count = 1;
  settings.max_thread_count = 1;
  CpuCoreEngine<T> engine(qubits, 0, settings);
  engine.InitializeState(chi, 0.0);
  std::map<std::pair<int, int>, std::vector<EngineMatrix<T>>> blocks;
  for (const Gate& g : circuit) {
    EngineMatrix<T> theta = TwoSiteBlock(engine, g.lower, g.u);
    if (theta.rows() < theta.cols()) theta = EngineMatrix<T>(theta.adjoint());
    auto& list = blocks[{int(theta.rows()), int(theta.cols())}];
    if (list.size() < 8) list.push_back(theta);
    const auto d = Data<T>(g.u);
    engine.ApplyTwoQubitGate(d.data(), 4, 4, engine_op::kMatrix, g.lower, g.lower + 1);
  }
  return blocks;
}

template <typename T>
void TimeRoads(const std::vector<EngineMatrix<T>>& blocks) {
  using M = EngineMatrix<T>;
  const int m = int(blocks[0].rows()), n = int(blocks[0].cols());
  RoadBuffers<T> b(m, n);
  size_t next = 0;
  auto each = [&](auto&& road) {
    return MedianMicroseconds([&] {
      const M& block = blocks[next++ % blocks.size()];
      road(block);
    });
  };
  bool failed = false;
  const unsigned thin = Eigen::ComputeThinU | Eigen::ComputeThinV;
  Eigen::JacobiSVD<M> eigen(m, n, thin);
  const double eigen_us = each([&](const M& block) { eigen.compute(block, thin); });
  double gejsv_us[3];
  const char options[3][2] = {{'V', 'N'}, {'V', 'T'}, {'J', 'N'}};
  for (int o = 0; o < 3; ++o) {
    if (options[o][1] == 'T' && m != n) {
      gejsv_us[o] = std::nan("");
      continue;
    }
    int lw = 0, lrw = 0;
    b.Load(blocks[0]);
    b.SizeGejsv(options[o][0], options[o][1], lw, lrw);
    gejsv_us[o] = each([&](const M& block) {
      b.Load(block);
      failed |= !b.RunGejsv(options[o][0], options[o][1], lw, lrw);
    });
  }
  const double qr_us = each([&](const M& block) {
    b.Load(block);
    failed |= !b.RunQrJacobi();
  });
  BlockDecomposer<T> engine;
  const double engine_us = each([&](const M& block) { engine.Compute(block, true); });
  // Divide and conquer, which the engine keeps for large blocks: what the
  // same block costs on a road that is not Jacobi.
  const double dnc_us = each([&](const M& block) { engine.Compute(block, false); });
  const double roads[] = {eigen_us, gejsv_us[0], gejsv_us[1], gejsv_us[2], qr_us};
  const char* names[] = {"Eigen", "gejsv V", "gejsv V T", "gejsv J", "geqp3+gesvj"};
  int best = 0;
  for (int r = 1; r < 5; ++r)
    if (roads[r] < roads[best]) best = r;
  std::printf("%-6s  %5d  %5d  %6zu  %10.1f  %10.1f  %10.1f  %10.1f  %11.1f  %10.1f  %-11s  %10.1f%s\n",
              std::is_same<T, double>::value ? "double" : "float", m, n, blocks.size(), eigen_us, gejsv_us[0],
              gejsv_us[1], gejsv_us[2], qr_us, engine_us, names[best], dnc_us,
              failed ? "  (a LAPACK call failed)" : "");
  std::fflush(stdout);
}

template <typename T>
void TimeBlocks(uint64_t qubits, const std::vector<uint64_t>& chis, uint64_t seed) {
  std::map<std::pair<int, int>, std::vector<EngineMatrix<T>>> shapes;
  for (const uint64_t chi : chis) {
    std::mt19937_64 rng(seed + chi);
    for (auto& [shape, list] : BrickworkBlocks<T>(qubits, chi, rng)) {
      auto& all = shapes[shape];
      for (auto& block : list)
        if (all.size() < 8) all.push_back(std::move(block));
    }
  }
  for (const auto& entry : shapes) TimeRoads<T>(entry.second);
}

struct Options {
  uint64_t qubits = 50;
  std::vector<uint64_t> chis{16, 32, 64, 128, 256};
  std::vector<std::string> precisions{"double", "float"};
  std::vector<std::string> svds{"bdc", "jacobi"};
  int samples = 12;
  int jacobi_samples = 4;
  uint64_t threads = 1;
  uint64_t seed = 2024;
  std::string circuit_dir;
  bool blocks = false;
};

template <typename T>
void Run(const Options& o, uint64_t chi, const std::string& svd_name) {
  const bool jacobi = svd_name == "jacobi";
  std::mt19937_64 rng(o.seed + chi);
  // Enough layers for the bulk bonds to reach the limit, plus two more.
  int layers = 2;
  while ((uint64_t(1) << layers) < chi) ++layers;
  layers += 2;
  const std::vector<Gate> circuit = Brickwork(o.qubits, layers, rng);
  if (!o.circuit_dir.empty() && std::is_same<T, double>::value && !jacobi) {
    std::ofstream out(o.circuit_dir + "/brickwork_n" + std::to_string(o.qubits) + "_chi" + std::to_string(chi) +
                      ".txt");
    out.precision(17);
    out << o.qubits << " " << circuit.size() << "\n";
    for (const Gate& g : circuit) {
      out << g.lower;
      for (int i = 0; i < 16; ++i) out << " " << g.u.data()[i].real() << " " << g.u.data()[i].imag();
      out << "\n";
    }
  }

  EngineSettings settings;
  settings.thread_count = o.threads;
  settings.max_thread_count = o.threads;
  settings.always_jacobi = jacobi;
  CpuCoreEngine<T> engine(o.qubits, 0, settings);
  engine.InitializeState(chi, 0.0);
  uint64_t peak = engine.GetStateMemorySize();

  // The whole circuit is timed only where it is affordable: with Jacobi the
  // large bonds would take minutes, so those runs build the state with
  // BDCSVD and time Jacobi on the sampled gates only.
  const bool whole = !jacobi || chi <= 64;
  if (!whole) {
    EngineSettings build = settings;
    build.always_jacobi = false;
    engine.SetEngineSettings(build);
  }
  const auto t0 = Clock::now();
  for (const Gate& g : circuit) {
    const auto d = Data<T>(g.u);
    engine.ApplyTwoQubitGate(d.data(), 4, 4, engine_op::kMatrix, g.lower, g.lower + 1);
    peak = std::max(peak, engine.GetStateMemorySize());
  }
  const double whole_time = Seconds(t0, Clock::now());
  engine.SetEngineSettings(settings);

  // Side by side on saturated bulk bonds: the bare BDCSVD of the block a gate
  // will decompose, then the gate itself.
  const int samples = jacobi ? o.jacobi_samples : o.samples;
  double engine_time = 0, svd_time = 0, own_time = 0;
  BlockDecomposer<T> bare_jacobi;
  int measured = 0;
  const auto& w = engine.BondWeights();
  for (uint64_t p = 1; p + 2 < o.qubits && measured < samples; ++p) {
    if (w[p - 1].size() != chi || w[p + 1].size() != chi || w[p].size() != chi) continue;
    const Mat4 u = HaarUnitary(rng);
    const EngineMatrix<T> theta = TwoSiteBlock(engine, p, u);
    const auto s0 = Clock::now();
    Eigen::BDCSVD<EngineMatrix<T>> bare(theta, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const auto s1 = Clock::now();
    if (bare.singularValues()(0) < 0) std::puts("");  // keeps the decomposition alive
    double own = Seconds(s0, s1);
    if (jacobi || theta.rows() * theta.cols() < 4097) {
      const auto j0 = Clock::now();
      bare_jacobi.Compute(theta, true);
      own = Seconds(j0, Clock::now());
    }
    own_time += own;
    const auto d = Data<T>(u);
    const auto e0 = Clock::now();
    engine.ApplyTwoQubitGate(d.data(), 4, 4, engine_op::kMatrix, p, p + 1);
    const auto e1 = Clock::now();
    svd_time += Seconds(s0, s1);
    engine_time += Seconds(e0, e1);
    ++measured;
    ++p;  // next pair without overlap
  }
  const char* precision = std::is_same<T, double>::value ? "double" : "float";
  std::printf("%4llu  %-6s  %-6s  %6zu  ", (unsigned long long)chi, precision, svd_name.c_str(), circuit.size());
  if (whole)
    std::printf("%12.4f  ", 1e3 * whole_time / double(circuit.size()));
  else
    std::printf("%12s  ", "-");
  if (measured > 0)
    std::printf("%3d  %12.4f  %12.4f  %6.2f  %12.4f  %6.2f  ", measured, 1e3 * engine_time / measured,
                1e3 * svd_time / measured, engine_time / svd_time, 1e3 * own_time / measured, engine_time / own_time);
  else
    std::printf("%3d  %12s  %12s  %6s  %12s  %6s  ", 0, "-", "-", "-", "-", "-");
  std::printf("%10.2f\n", double(peak) / 1048576.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--qubits") o.qubits = std::stoull(value);
    else if (key == "--chi") {
      o.chis.clear();
      for (const auto& c : Split(value)) o.chis.push_back(std::stoull(c));
    } else if (key == "--precision") o.precisions = Split(value);
    else if (key == "--svd") o.svds = Split(value);
    else if (key == "--samples") o.samples = std::stoi(value);
    else if (key == "--jacobi-samples") o.jacobi_samples = std::stoi(value);
    else if (key == "--threads") o.threads = std::stoull(value);
    else if (key == "--seed") o.seed = std::stoull(value);
    else if (key == "--circuit-dir") o.circuit_dir = value;
    else if (key == "--blocks") {
      o.blocks = true;
      o.chis.clear();
      for (const auto& c : Split(value)) o.chis.push_back(std::stoull(c));
    } else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.blocks) {
    openblas_set_num_threads(1);
    std::printf("one-sided Jacobi roads on the blocks of %llu-qubit brickworks, one thread: median us a call\n",
                (unsigned long long)o.qubits);
    std::printf("%-6s  %5s  %5s  %6s  %10s  %10s  %10s  %10s  %11s  %10s  %-11s  %10s\n", "prec", "rows", "cols",
                "blocks", "Eigen", "gejsv V", "gejsv V T", "gejsv J", "geqp3+gesvj", "engine", "fastest", "gesdd");
    for (const auto& precision : o.precisions) {
      if (precision == "double") TimeBlocks<double>(o.qubits, o.chis, o.seed);
      else TimeBlocks<float>(o.qubits, o.chis, o.seed);
    }
    return 0;
  }
  std::printf("n = %llu, brickwork of Haar-random two-qubit gates on neighbouring qubits, %llu thread(s)\n",
              (unsigned long long)o.qubits, (unsigned long long)o.threads);
  std::printf("ms/gate: whole circuit; bulk: saturated bonds, gate by gate beside one bare Eigen BDCSVD of its\n"
              "block (ratio) and one bare decomposition of the method the engine used (own, own ratio)\n");
  std::printf("%4s  %-6s  %-6s  %6s  %12s  %3s  %12s  %12s  %6s  %12s  %6s  %10s\n", "chi", "prec", "svd", "gates",
              "ms/gate", "n", "bulk ms/gate", "bare BDC ms", "ratio", "own ms", "ratio", "peak MB");
  for (uint64_t chi : o.chis)
    for (const auto& precision : o.precisions)
      for (const auto& svd : o.svds) {
        if (precision == "double") Run<double>(o, chi, svd);
        else Run<float>(o, chi, svd);
      }
  return 0;
}
