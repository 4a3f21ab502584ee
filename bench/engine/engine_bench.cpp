// Two-qubit gate throughput of the matrix-product-state engine.
//
// For n qubits and a brickwork of Haar-random two-qubit gates on neighbouring
// qubits it prints, per bond limit, precision and decomposition:
//   - the time per gate over the whole circuit (build-up included),
//   - the time per gate on saturated bulk bonds (both outer bonds at the
//     limit), measured gate by gate side by side with one bare Eigen BDCSVD
//     (thin U and V) of the very block that gate decomposes, and their ratio;
//     where the engine decomposes with JacobiSVD (always_jacobi, or blocks
//     below 4097 elements) also beside one bare JacobiSVD of the block, which
//     shows the engine's own overhead,
//   - the peak state memory (site matrices, weights and maps).
// It can also write the circuit to a file, so that another simulator can run
// the same gates (see aer_compare.py).
//
// Usage: engine_bench [--qubits N] [--chi 16,32,...] [--precision float,double]
//                     [--svd bdc,jacobi] [--samples K] [--jacobi-samples K]
//                     [--threads T] [--seed S] [--circuit-dir DIR]
#include <Eigen/QR>
#include <Eigen/SVD>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cpu_core_engine.h"
#include "engine/engine_operations.h"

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
      Eigen::JacobiSVD<EngineMatrix<T>> bare_jacobi(theta, Eigen::ComputeThinU | Eigen::ComputeThinV);
      const auto j1 = Clock::now();
      if (bare_jacobi.singularValues()(0) < 0) std::puts("");
      own = Seconds(j0, j1);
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
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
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
