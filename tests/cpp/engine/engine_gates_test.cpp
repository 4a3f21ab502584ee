// One- and two-qubit gates, routing and truncation of the matrix-product-state
// engine, checked against a dense state vector.
#include <gtest/gtest.h>

#include "circuit/errors.h"
#include "circuit/gate_ids.h"
#include "engine_test_support.h"

using namespace engine_test;

template <typename T>
class EngineGates : public ::testing::Test {};
TYPED_TEST_SUITE(EngineGates, Precisions);

namespace {

// Textbook two-qubit gates that runs apply by their matrix (control or first
// qubit = low bit of the index).
std::vector<Mat> DiscreteTwoQubitGates() {
  const C i(0, 1);
  const double h = 1 / std::sqrt(2.0);
  Mat iswap = Mat::Identity(4, 4);
  iswap(1, 1) = iswap(2, 2) = 0;
  iswap(1, 2) = iswap(2, 1) = i;
  Mat dcx = Mat::Zero(4, 4);
  dcx(0, 0) = dcx(1, 3) = dcx(2, 1) = dcx(3, 2) = 1;
  Mat ecr(4, 4);
  ecr << 0, 1, 0, i, 1, 0, -i, 0, 0, i, 0, 1, -i, 0, 1, 0;
  ecr *= h;
  Mat rxx(4, 4);  // exp(-i pi/4 X X)
  rxx << h, 0, 0, -i * h, 0, h, -i * h, 0, 0, -i * h, h, 0, -i * h, 0, 0, h;
  return {Controlled(M2(0, -i, i, 0)),
          Controlled(Hadamard()),
          Controlled(M2(1, 0, 0, i)),
          Controlled(M2(1, 0, 0, -i)),
          Controlled(M2(C(0.5, 0.5), C(0.5, -0.5), C(0.5, -0.5), C(0.5, 0.5))),
          Controlled(M2(1, 0, 0, std::polar(1.0, M_PI / 4))),
          iswap,
          dcx,
          ecr,
          rxx};
}

// Applies a random circuit to the mirror. With haar set the gates are random
// unitaries; otherwise they come from Clifford+T and textbook gates, whose
// Schmidt values stay far above the truncation threshold.
template <typename T>
void RandomCircuit(Mirror<T>& m, unsigned n, bool haar, std::mt19937_64& rng) {
  static const auto discrete = DiscreteTwoQubitGates();
  std::uniform_int_distribution<unsigned> qubit(0, n - 1);
  std::uniform_int_distribution<int> kind(0, 12);
  for (int g = 0; g < 12 * int(n); ++g) {
    const int k = kind(rng);
    const unsigned a = qubit(rng);
    unsigned b = qubit(rng);
    const bool two = n > 1 && k >= 7;
    if (two)
      while (b == a) b = qubit(rng);
    PrecisionEngine<T>& e = m.e();
    switch (k) {
      case 0:
        e.ApplyX(e.GetQubitPosition(a));
        m.dense.Apply1(a, M2(0, 1, 1, 0));
        break;
      case 1:
        e.ApplyT(e.GetQubitPosition(a));
        m.dense.Apply1(a, M2(1, 0, 0, std::polar(1.0, M_PI / 4)));
        break;
      case 2:
        e.ApplyS(e.GetQubitPosition(a));
        m.dense.Apply1(a, M2(1, 0, 0, C(0, 1)));
        break;
      case 3:
        e.ApplyTdg(e.GetQubitPosition(a));
        m.dense.Apply1(a, M2(1, 0, 0, std::polar(1.0, -M_PI / 4)));
        break;
      case 4:
        e.ApplySdg(e.GetQubitPosition(a));
        m.dense.Apply1(a, M2(1, 0, 0, C(0, -1)));
        break;
      case 5:
        e.ApplyH(e.GetQubitPosition(a));
        m.dense.Apply1(a, Hadamard());
        break;
      default:
        if (!two) {
          m.One(a, haar ? RandomUnitary(2, rng) : RY(M_PI / 4 * double(rng() % 8)));
        } else if (k == 7) {
          m.Two(a, b, engine_op::kCX, CX());
        } else if (k == 8) {
          m.Two(a, b, engine_op::kCZ, CZ());
        } else if (k == 9) {
          m.Two(a, b, engine_op::kSWAP, Swap());
        } else if (k == 10) {
          const double theta =
              haar ? std::uniform_real_distribution<double>(-M_PI, M_PI)(rng) : M_PI / 4 * double(rng() % 8);
          Mat stored = Mat::Identity(4, 4);
          stored(3, 3) = theta;  // cu1 carries its bare angle
          const auto d = Data<T>(stored);
          e.ApplyTwoQubitGate(d.data(), 4, 4, engine_op::kCU1, e.GetQubitPosition(a), e.GetQubitPosition(b));
          Mat phase = Mat::Identity(4, 4);
          phase(3, 3) = std::polar(1.0, double(T(theta)));
          m.dense.Apply2(a, b, phase);
        } else if (haar) {
          m.Two(a, b, engine_op::kMatrix, RandomUnitary(4, rng));
        } else {
          m.Two(a, b, engine_op::kMatrix, discrete[rng() % discrete.size()]);
        }
        break;
    }
  }
}

}  // namespace

// Random circuits of one- and two-qubit gates on arbitrary (also distant and
// reversed) qubit pairs, with an unlimited bond, agree with the dense state
// amplitude by amplitude.
TYPED_TEST(EngineGates, RandomCircuitsMatchDenseReference) {
  using T = TypeParam;
  std::mt19937_64 rng(20240611);
  for (unsigned n = 1; n <= 10; ++n) {
    for (int trial = 0; trial < 3; ++trial) {
      for (bool jacobi : {true, false}) {
        Mirror<T> m(n, 1024, 0, jacobi);
        RandomCircuit(m, n, false, rng);
        ExpectStatesNear<T>(m.dense.amp, m.e().GetStatevector());
        if (::testing::Test::HasFailure()) {
          ADD_FAILURE() << "n = " << n << ", trial " << trial << ", jacobi " << jacobi;
          return;
        }
      }
    }
  }
}

// With random unitaries the Schmidt values are continuous, and a value whose
// square falls below the keep threshold (1e-8 double, 1e-6 float) is dropped
// even with an unlimited bond. Small states are exact; larger ones lose at
// most such tiny weights.
TYPED_TEST(EngineGates, HaarRandomCircuitsMatchDenseReference) {
  using T = TypeParam;
  std::mt19937_64 rng(77031);
  for (unsigned n = 1; n <= 10; ++n) {
    for (int trial = 0; trial < 2; ++trial) {
      for (bool jacobi : {true, false}) {
        Mirror<T> m(n, 1024, 0, jacobi);
        RandomCircuit(m, n, true, rng);
        const CVec actual = m.e().GetStatevector();
        if (n <= 6) {
          ExpectStatesNear<T>(m.dense.amp, actual);
        } else {
          C overlap = 0;
          for (size_t i = 0; i < actual.size(); ++i) overlap += std::conj(m.dense.amp[i]) * actual[i];
          EXPECT_GT(std::norm(overlap), (std::is_same<T, float>::value ? 1 - 1e-3 : 1 - 1e-6));
        }
        if (::testing::Test::HasFailure()) {
          ADD_FAILURE() << "n = " << n << ", trial " << trial << ", jacobi " << jacobi;
          return;
        }
      }
    }
  }
}

TYPED_TEST(EngineGates, DedicatedOneQubitOperations) {
  using T = TypeParam;
  CpuCoreEngine<T> e(1, 0, TestSettings());
  e.InitializeState(64, 0.0);
  const auto& site = e.Sites()[0];
  e.ApplyX(0);
  EXPECT_EQ(site.matrices[0](0, 0), std::complex<T>(0, 0));
  EXPECT_EQ(site.matrices[1](0, 0), std::complex<T>(1, 0));
  e.ApplyS(0);
  EXPECT_EQ(site.matrices[1](0, 0), std::complex<T>(0, 1));
  e.ApplySdg(0);
  EXPECT_EQ(site.matrices[1](0, 0), std::complex<T>(1, 0));
  const T c = std::is_same<T, float>::value ? T(0.70710677f) : T(0.7071067811865476);
  e.ApplyT(0);
  EXPECT_EQ(site.matrices[1](0, 0), std::complex<T>(c, c));
  e.ApplyX(0);
  e.ApplyX(0);
  EXPECT_EQ(site.matrices[1](0, 0), std::complex<T>(c, c));
  e.ApplyIdentity(0);
  EXPECT_EQ(site.matrices[1](0, 0), std::complex<T>(c, c));

  CpuCoreEngine<T> h(1, 0, TestSettings());
  h.InitializeState(64, 0.0);
  h.ApplyTdg(0);  // a phase on |0> changes nothing
  EXPECT_EQ(h.Sites()[0].matrices[1](0, 0), std::complex<T>(0, 0));
  h.ApplyH(0);
  EXPECT_NEAR(std::abs(h.Sites()[0].matrices[0](0, 0) - std::complex<T>(c, 0)), 0, 1e-7);
  EXPECT_NEAR(std::abs(h.Sites()[0].matrices[1](0, 0) - std::complex<T>(c, 0)), 0, 1e-7);
  h.ApplyH(0);
  EXPECT_NEAR(std::abs(h.Sites()[0].matrices[0](0, 0) - std::complex<T>(1, 0)), 0, Tol<T>());
  EXPECT_NEAR(std::abs(h.Sites()[0].matrices[1](0, 0)), 0, Tol<T>());
  EXPECT_EQ(h.ApplyNoQubitOperation(gate_id::kComposite), 0);
  EXPECT_THROW(h.ApplyX(1), std::out_of_range);
}

TYPED_TEST(EngineGates, AnEngineTakesMatricesOfItsOwnPrecisionOnly) {
  using T = TypeParam;
  using Other = typename std::conditional<std::is_same<T, float>::value, double, float>::type;
  using OneQubit = decltype(&PrecisionEngine<T>::ApplyOneQubitGate);
  using TwoQubit = decltype(&PrecisionEngine<T>::ApplyTwoQubitGate);
  static_assert(std::is_invocable_v<OneQubit, PrecisionEngine<T>&, const std::complex<T>*, uint64_t, uint64_t,
                                    uint64_t>);
  static_assert(!std::is_invocable_v<OneQubit, PrecisionEngine<T>&, const std::complex<Other>*, uint64_t, uint64_t,
                                     uint64_t>);
  static_assert(!std::is_invocable_v<TwoQubit, PrecisionEngine<T>&, const std::complex<Other>*, uint64_t, uint64_t,
                                     int32_t, uint64_t, uint64_t>);
  Mirror<T> m(1);
  EXPECT_EQ(m.e().IsDoublePrecision(), (std::is_same<T, double>::value));
}

TYPED_TEST(EngineGates, InvalidTwoQubitCallsAreRefusedBeforeAnyChange) {
  using T = TypeParam;
  Mirror<T> m(4);
  m.H(0);
  m.Cx(0, 1);
  const CVec before = m.e().GetStatevector();
  const auto d = Data<T>(CX());
  try {
    m.e().ApplyTwoQubitGate(d.data(), 4, 4, 99, 0, 3);  // no operation of the engine
    FAIL() << "code 99 accepted";
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Invalid two-qubit quantum gate received");
  }
  EXPECT_THROW(m.e().ApplyTwoQubitGate(d.data(), 4, 4, 0, 0, 1), RunTimeError);
  EXPECT_THROW(m.e().ApplyTwoQubitGate(d.data(), 2, 2, engine_op::kMatrix, 0, 1), RunTimeError);
  EXPECT_THROW(m.e().ApplyTwoQubitGate(nullptr, 4, 4, engine_op::kCU1, 0, 1), RunTimeError);
  EXPECT_THROW(m.e().ApplyTwoQubitGate(d.data(), 4, 4, engine_op::kCX, 0, 4), std::out_of_range);
  EXPECT_THROW(m.e().ApplyTwoQubitGate(d.data(), 4, 4, engine_op::kCX, 2, 2), RunTimeError);
  // Nothing was routed: the qubits are where they were.
  EXPECT_EQ(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{0, 1, 2, 3}));
  ExpectStatesNear<T>(before, m.e().GetStatevector());
}

TYPED_TEST(EngineGates, DistantGatesRouteTheSecondQubitAndLeaveItThere) {
  using T = TypeParam;
  Mirror<T> m(5);
  m.H(0);
  m.Cx(0, 3);
  EXPECT_EQ(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{0, 3, 1, 2, 4}));
  EXPECT_EQ(m.e().GetQubitPosition(3), 1u);
  // Reversed order: the first qubit travels down next to the second.
  m.H(4);
  m.Cx(4, 2);
  EXPECT_EQ(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{0, 3, 1, 2, 4}));
  m.Two(4, 0, engine_op::kMatrix, Controlled(Hadamard()));
  EXPECT_EQ(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{0, 4, 3, 1, 2}));
  // The read-out finds the qubits where they are and leaves them there.
  ExpectStatesNear<T>(m.dense.amp, m.e().GetStatevector());
  EXPECT_EQ(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{0, 4, 3, 1, 2}));
}

TYPED_TEST(EngineGates, BellPairHasTwoEqualWeights) {
  using T = TypeParam;
  Mirror<T> m(2);
  m.H(0);
  m.Cx(0, 1);
  const auto& w = m.engine.BondWeights()[0];
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NEAR(w[0], 1 / std::sqrt(2.0), Tol<T>());
  EXPECT_NEAR(w[1], 1 / std::sqrt(2.0), Tol<T>());
  ExpectStatesNear<T>(m.dense.amp, m.e().GetStatevector());
}

// Two pairs a|00> + b|11> on (q0, q1) and c|00> + d|11> on (q2, q3); exchanging
// q1 and q2 gives the middle bond the Schmidt values ac > bc > ad > bd.
TYPED_TEST(EngineGates, TruncationKeepsTheLargestSchmidtValuesRenormalised) {
  using T = TypeParam;
  const double a = 0.8, b = 0.6, c = 0.9, d = std::sqrt(1 - 0.81);
  Mirror<T> m(4, 2);
  m.One(0, M2(a, -b, b, a));
  m.One(2, M2(c, -d, d, c));
  m.Cx(0, 1);
  m.Cx(2, 3);
  m.e().ApplySwap(1, 2);
  const auto& w = m.engine.BondWeights()[1];
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NEAR(w[0], 0.8, Tol<T>());
  EXPECT_NEAR(w[1], 0.6, Tol<T>());
  // The kept state: (a|00> + b|11>) on (q0, q1), q2 and q3 in |00>.
  CVec expected(16, 0.0);
  expected[0] = a;
  expected[5] = b;  // the SWAP gate left the pair on q0 and q2
  ExpectStatesNear<T>(expected, m.e().GetStatevector());
}

TYPED_TEST(EngineGates, FourEqualSchmidtValuesCutToTwo) {
  using T = TypeParam;
  Mirror<T> m(4, 2);
  m.H(0);
  m.H(2);
  m.Cx(0, 1);
  m.Cx(2, 3);
  m.e().ApplySwap(1, 2);  // the middle bond would need four values of 1/2
  const auto& w = m.engine.BondWeights()[1];
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NEAR(w[0], 1 / std::sqrt(2.0), Tol<T>());
  EXPECT_NEAR(w[1], 1 / std::sqrt(2.0), Tol<T>());
  // The kept state is normalised and holds half of the original.
  CVec original(16, 0.0);
  original[0] = original[5] = original[10] = original[15] = 0.5;  // pairs (q0, q2), (q1, q3)
  const CVec kept = m.e().GetStatevector();
  double norm = 0;
  C overlap = 0;
  for (size_t i = 0; i < 16; ++i) {
    norm += std::norm(kept[i]);
    overlap += std::conj(original[i]) * kept[i];
  }
  EXPECT_NEAR(norm, 1.0, Tol<T>());
  EXPECT_NEAR(std::norm(overlap), 0.5, 10 * Tol<T>());
}

TYPED_TEST(EngineGates, BondLimitOneLeavesProductStates) {
  using T = TypeParam;
  Mirror<T> m(3, 1);
  m.H(0);
  m.Cx(0, 1);
  m.Cx(1, 2);
  for (size_t p = 0; p < 3; ++p) {
    ASSERT_EQ(m.engine.BondWeights()[p].size(), 1u);
    EXPECT_NEAR(m.engine.BondWeights()[p][0], 1.0, Tol<T>());
  }
  double norm = 0;
  for (const C& a : m.e().GetStatevector()) norm += std::norm(a);
  EXPECT_NEAR(norm, 1.0, Tol<T>());
  // The Bell pair lost half its weight; the product state after it nothing.
  EXPECT_NEAR(m.e().GetDiscardedWeight(), 0.5, Tol<T>());
}

// Cuts on one bond leave the other bonds' weights stale; the chain is brought
// back to canonical form before it is read, so the whole state has norm 1 and
// the marginals taken from local weights agree with it.
TYPED_TEST(EngineGates, TruncatedStatesStayNormalisedAndConsistent) {
  using T = TypeParam;
  std::mt19937_64 rng(5150);
  for (uint64_t limit : {2u, 3u}) {
    Mirror<T> m(7, limit);
    RandomCircuit(m, 7, true, rng);
    EXPECT_GT(m.e().GetDiscardedWeight(), 0.0);
    EXPECT_LE(m.e().GetDiscardedWeight(), 1.0);
    const CVec state = m.e().GetStatevector();
    double norm = 0;
    for (const C& a : state) norm += std::norm(a);
    EXPECT_NEAR(norm, 1.0, (std::is_same<T, float>::value ? 1e-5 : 1e-12));
    for (const std::vector<uint64_t>& qubits : {std::vector<uint64_t>{3}, {1, 2}, {5, 0}}) {
      std::vector<double> marginal;
      m.e().GetProbabilities(qubits, marginal);
      std::vector<double> expected(size_t(1) << qubits.size(), 0.0);
      for (size_t i = 0; i < state.size(); ++i) {
        size_t j = 0;
        for (size_t k = 0; k < qubits.size(); ++k) j |= ((i >> qubits[k]) & 1u) << k;
        expected[j] += std::norm(state[i]);
      }
      for (size_t j = 0; j < expected.size(); ++j) EXPECT_NEAR(marginal[j], expected[j], 10 * Tol<T>()) << limit;
    }
  }
}

// In single precision a singular value of 0.001 is kept (its square, formed in
// float and widened, exceeds 1e-6) and 0.000999999 is dropped.
TEST(EngineGatesFloat, KeepThresholdOfTheSinglePrecisionUpdate) {
  for (const auto& [small, kept] : {std::pair<float, size_t>{0.001f, 2}, {0.000999999f, 1}}) {
    const double s1 = small, s0 = std::sqrt(1.0 - double(small) * small);
    Mirror<float> m(2);
    m.One(0, M2(s0, -s1, s1, s0));
    m.Cx(0, 1);
    EXPECT_EQ(m.engine.BondWeights()[0].size(), kept) << small;
  }
}

TYPED_TEST(EngineGates, SwapCzAndCxShortcuts) {
  using T = TypeParam;
  Mirror<T> m(3);
  m.H(0);
  m.H(2);
  m.e().ApplyCX(0, 1);
  m.dense.Apply2(0, 1, CX());
  m.e().ApplyCZ(2, 1);
  m.dense.Apply2(2, 1, CZ());
  // ApplySwap takes positions; the order is still natural, so they are qubits.
  m.e().ApplySwap(0, 2);
  m.dense.Apply2(0, 2, Swap());
  ExpectStatesNear<T>(m.dense.amp, m.e().GetStatevector());
}
