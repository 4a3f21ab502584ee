// Shared helpers of the engine tests: a dense state-vector reference written
// from the textbook definitions, gate matrices from their formulas, random
// unitaries, and a harness that applies the same gate to the engine (through
// the engine interface, as the gate dispatcher does) and to the reference.
#pragma once
#include <gtest/gtest.h>

#include <Eigen/QR>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/cpu_core_engine.h"
#include "engine/engine_operations.h"

namespace engine_test {

using C = std::complex<double>;
using CVec = std::vector<C>;
using Mat = Eigen::Matrix<C, Eigen::Dynamic, Eigen::Dynamic>;

// Amplitude tolerance of the two precisions.
template <typename T>
double Tol();
template <>
inline double Tol<double>() { return 1e-10; }
template <>
inline double Tol<float>() { return 1e-4; }

// Dense state of n qubits; qubit q is bit q of the index.
struct Dense {
  unsigned n;
  CVec amp;
  explicit Dense(unsigned qubits) : n(qubits), amp(size_t(1) << qubits, C(0)) { amp[0] = 1; }

  void Apply1(unsigned q, const Mat& u) {
    const size_t bit = size_t(1) << q;
    for (size_t i = 0; i < amp.size(); ++i) {
      if (i & bit) continue;
      const C a0 = amp[i], a1 = amp[i | bit];
      amp[i] = u(0, 0) * a0 + u(0, 1) * a1;
      amp[i | bit] = u(1, 0) * a0 + u(1, 1) * a1;
    }
  }
  // m is indexed by b1 + 2 * b2, b1 the value of q1.
  void Apply2(unsigned q1, unsigned q2, const Mat& m) {
    const size_t b1 = size_t(1) << q1, b2 = size_t(1) << q2;
    for (size_t i = 0; i < amp.size(); ++i) {
      if ((i & b1) || (i & b2)) continue;
      const size_t idx[4] = {i, i | b1, i | b2, i | b1 | b2};
      C in[4];
      for (int k = 0; k < 4; ++k) in[k] = amp[idx[k]];
      for (int g = 0; g < 4; ++g) {
        C s = 0;
        for (int t = 0; t < 4; ++t) s += m(g, t) * in[t];
        amp[idx[g]] = s;
      }
    }
  }
  double Norm2() const {
    double s = 0;
    for (const C& a : amp) s += std::norm(a);
    return s;
  }
  // Probability that listed qubit i has bit i of j.
  std::vector<double> Probabilities(const std::vector<uint64_t>& qubits) const {
    std::vector<double> p(size_t(1) << qubits.size(), 0.0);
    for (size_t i = 0; i < amp.size(); ++i) p[Outcome(i, qubits)] += std::norm(amp[i]);
    return p;
  }
  Mat Density(const std::vector<uint64_t>& qubits) const {
    const size_t d = size_t(1) << qubits.size();
    Mat rho = Mat::Zero(Eigen::Index(d), Eigen::Index(d));
    uint64_t listed = 0;
    for (uint64_t q : qubits) listed |= uint64_t(1) << q;
    for (size_t i = 0; i < amp.size(); ++i)
      for (size_t k = 0; k < amp.size(); ++k)
        if ((i & ~listed) == (k & ~listed))
          rho(Eigen::Index(Outcome(i, qubits)), Eigen::Index(Outcome(k, qubits))) += amp[i] * std::conj(amp[k]);
    return rho;
  }
  // <psi| P |psi>, the last letter acting on the first listed qubit.
  C Pauli(const std::vector<uint64_t>& qubits, const std::string& letters) const;
  static size_t Outcome(size_t basis, const std::vector<uint64_t>& qubits) {
    size_t j = 0;
    for (size_t i = 0; i < qubits.size(); ++i) j |= ((basis >> qubits[i]) & 1u) << i;
    return j;
  }
};

inline Mat M2(C a, C b, C c, C d) {  // rows [a b], [c d]
  Mat m(2, 2);
  m << a, b, c, d;
  return m;
}

inline Mat PauliMatrix(char letter) {
  switch (letter) {
    case 'X': return M2(0, 1, 1, 0);
    case 'Y': return M2(0, C(0, -1), C(0, 1), 0);
    case 'Z': return M2(1, 0, 0, -1);
    default: return M2(1, 0, 0, 1);
  }
}

inline C Dense::Pauli(const std::vector<uint64_t>& qubits, const std::string& letters) const {
  Dense copy(*this);
  for (size_t i = 0; i < qubits.size(); ++i) copy.Apply1(unsigned(qubits[i]), PauliMatrix(letters[letters.size() - 1 - i]));
  C s = 0;
  for (size_t i = 0; i < amp.size(); ++i) s += std::conj(amp[i]) * copy.amp[i];
  return s;
}

// Textbook matrices.
inline Mat Hadamard() { const double h = 1 / std::sqrt(2.0); return M2(h, h, h, -h); }
inline Mat RY(double t) { return M2(std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)); }
// Controlled u, control = first qubit: identity on g = 0, 2; u on g = 1, 3.
inline Mat Controlled(const Mat& u) {
  Mat m = Mat::Zero(4, 4);
  m(0, 0) = m(2, 2) = 1;
  m(1, 1) = u(0, 0); m(1, 3) = u(0, 1); m(3, 1) = u(1, 0); m(3, 3) = u(1, 1);
  return m;
}
inline Mat CX() { return Controlled(M2(0, 1, 1, 0)); }
inline Mat CZ() { Mat m = Mat::Identity(4, 4); m(3, 3) = -1; return m; }
inline Mat Swap() { Mat m = Mat::Zero(4, 4); m(0, 0) = m(1, 2) = m(2, 1) = m(3, 3) = 1; return m; }

inline Mat RandomUnitary(int dim, std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  Mat a(dim, dim);
  for (int r = 0; r < dim; ++r)
    for (int c = 0; c < dim; ++c) a(r, c) = C(g(rng), g(rng));
  Eigen::HouseholderQR<Mat> qr(a);
  Mat q = qr.householderQ();
  Mat r = qr.matrixQR().triangularView<Eigen::Upper>();
  for (int c = 0; c < dim; ++c) q.col(c) *= std::polar(1.0, std::arg(r(c, c)));
  return q;
}

inline CVec RandomState(unsigned n, std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  CVec v(size_t(1) << n);
  double s = 0;
  for (C& a : v) { a = C(g(rng), g(rng)); s += std::norm(a); }
  for (C& a : v) a /= std::sqrt(s);
  return v;
}

template <typename T>
std::vector<std::complex<T>> Data(const Mat& m) {
  std::vector<std::complex<T>> d(size_t(m.size()));
  for (Eigen::Index i = 0; i < m.size(); ++i) d[size_t(i)] = std::complex<T>(m.data()[i]);
  return d;
}

inline EngineSettings TestSettings(bool jacobi = true) {
  EngineSettings s;
  s.thread_count = 1;
  s.max_thread_count = 1;
  s.always_jacobi = jacobi;
  return s;
}

// Drives an engine and a dense reference with the same gates. Qubits are
// turned into positions as the gate dispatcher does.
template <typename T>
struct Mirror {
  CpuCoreEngine<T> engine;
  Dense dense;
  Mirror(unsigned n, uint64_t bond_limit = 1024, uint64_t clbits = 0, bool jacobi = true)
      : engine(n, clbits, TestSettings(jacobi)), dense(n) {
    engine.InitializeState(bond_limit, 0.0);
  }
  PrecisionEngine<T>& e() { return engine; }
  void One(unsigned q, const Mat& u) {
    const auto d = Data<T>(u);
    e().ApplyOneQubitGate(d.data(), 2, 2, e().GetQubitPosition(q));
    dense.Apply1(q, u);
  }
  void Two(unsigned q1, unsigned q2, int32_t code, const Mat& m) {
    const auto d = Data<T>(m);
    e().ApplyTwoQubitGate(d.data(), 4, 4, code, e().GetQubitPosition(q1), e().GetQubitPosition(q2));
    dense.Apply2(q1, q2, m);
  }
  void H(unsigned q) { One(q, Hadamard()); }
  void Cx(unsigned c, unsigned t) { Two(c, t, engine_op::kCX, CX()); }
};

template <typename T>
void ExpectStatesNear(const CVec& expected, const CVec& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(expected[i].real(), actual[i].real(), Tol<T>()) << "amplitude " << i;
    EXPECT_NEAR(expected[i].imag(), actual[i].imag(), Tol<T>()) << "amplitude " << i;
  }
}

// The amplitudes the chain stands for, Gamma_0 lambda_0 Gamma_1 ... Gamma_{n-1},
// contracted here in double; bit p of the index is the value at position p.
// Not normalised.
template <typename T>
Mat ContractChain(const CpuCoreEngine<T>& engine) {
  const auto& sites = engine.Sites();
  const auto& weights = engine.BondWeights();
  Mat prefix = Mat::Ones(1, 1);
  for (size_t p = 0; p < sites.size(); ++p) {
    const Eigen::Index cols = sites[p].matrices[0].cols();
    EXPECT_EQ(sites[p].matrices[0].rows(), prefix.cols()) << "position " << p;
    Mat next(2 * prefix.rows(), cols);
    for (int v = 0; v < 2; ++v) {
      Mat factor = sites[p].matrices[size_t(v)].template cast<C>();
      if (p + 1 < sites.size() && !(weights[p].size() == 1 && weights[p][0] == T(1))) {
        EXPECT_EQ(Eigen::Index(weights[p].size()), cols) << "position " << p;
        for (Eigen::Index c = 0; c < cols; ++c) factor.col(c) *= double(weights[p][size_t(c)]);
      }
      next.middleRows(v * prefix.rows(), prefix.rows()) = prefix * factor;
    }
    prefix.swap(next);
  }
  return prefix;
}

inline Mat Normalised(const Mat& v) { return v / v.norm(); }

// The normalised state of the chain as a dense reference indexed by qubit
// (qubit q at bit q), through the engine's position maps.
template <typename T>
Dense DenseOfChain(const CpuCoreEngine<T>& engine) {
  const Mat chain = Normalised(ContractChain(engine));
  const std::vector<uint64_t>& sequence = engine.QubitSequence();
  Dense dense(unsigned(sequence.size()));
  for (size_t i = 0; i < dense.amp.size(); ++i) {
    size_t c = 0;
    for (size_t q = 0; q < sequence.size(); ++q)
      if ((i >> q) & 1u) c |= size_t(1) << sequence[q];
    dense.amp[i] = chain(Eigen::Index(c), 0);
  }
  return dense;
}

using Precisions = ::testing::Types<float, double>;

}  // namespace engine_test
