// Read-outs of the engine (state vectors, amplitudes, probabilities, density
// matrices, Pauli expectation values) against the dense reference.
#include <gtest/gtest.h>

#include <sstream>

#include "circuit/errors.h"
#include "engine_test_support.h"

using namespace engine_test;

template <typename T>
class EngineReadout : public ::testing::Test {};
TYPED_TEST_SUITE(EngineReadout, Precisions);

namespace {

// Named states prepared with gates on the engine and the reference alike.
template <typename T>
std::unique_ptr<Mirror<T>> Prepare(const std::string& name, unsigned n, std::mt19937_64& rng) {
  auto m = std::make_unique<Mirror<T>>(n);
  if (name == "bell") {
    m->H(0);
    m->Cx(0, 1);
  } else if (name == "ghz") {
    m->H(0);
    for (unsigned q = 1; q < n; ++q) m->Cx(q - 1, q);
  } else if (name == "w") {
    // W on qubits 0..n-1, built as a cascade of controlled rotations.
    m->One(0, M2(0, 1, 1, 0));
    for (unsigned q = 1; q < n; ++q) {
      const double t = 2 * std::acos(std::sqrt(1.0 / double(n - q + 1)));
      m->Two(q - 1, q, engine_op::kMatrix, Controlled(RY(t)));
      m->Cx(q, q - 1);
    }
  } else {  // random: dense layers of random gates, also between distant qubits
    for (int layer = 0; layer < 3; ++layer) {
      for (unsigned q = 0; q < n; ++q) m->One(q, RandomUnitary(2, rng));
      for (unsigned q = 0; q + 1 < n; ++q) m->Two(q, (q + 2) % n, engine_op::kMatrix, RandomUnitary(4, rng));
    }
  }
  return m;
}

}  // namespace

TYPED_TEST(EngineReadout, StatesAndListsAgainstDenseReference) {
  using T = TypeParam;
  std::mt19937_64 rng(515);
  const std::vector<std::pair<std::string, unsigned>> states = {
      {"bell", 2}, {"ghz", 4}, {"w", 3}, {"w", 5}, {"random", 5}, {"random", 6}};
  const std::vector<std::vector<uint64_t>> lists = {{0}, {1}, {0, 1}, {1, 0}, {0, 2}, {2, 0, 1}, {1, 3},
                                                    {3, 0}, {4, 1, 3}, {0, 1, 2, 3, 4}, {5, 0}};
  for (const auto& [name, n] : states) {
    auto m = Prepare<T>(name, n, rng);
    ExpectStatesNear<T>(m->dense.amp, m->e().GetStatevector());
    for (const auto& list : lists) {
      bool fits = true;
      for (uint64_t q : list) fits = fits && q < n;
      if (!fits) continue;
      SCOPED_TRACE(name + " n=" + std::to_string(n) + " list size " + std::to_string(list.size()) + " first " +
                   std::to_string(list[0]));
      const auto expected_p = m->dense.Probabilities(list);
      std::vector<double> p{9, 9, 9};  // replaced, not appended to
      m->e().GetProbabilities(list, p);
      ASSERT_EQ(p.size(), expected_p.size());
      for (size_t j = 0; j < p.size(); ++j) EXPECT_NEAR(p[j], expected_p[j], 10 * Tol<T>());

      const Mat expected_rho = m->dense.Density(list);
      std::vector<std::vector<C>> rho;
      m->e().GetDensityMatrix(list, rho);
      ASSERT_EQ(rho.size(), size_t(expected_rho.rows()));
      for (size_t r = 0; r < rho.size(); ++r) {
        ASSERT_EQ(rho[r].size(), rho.size());
        for (size_t c = 0; c < rho.size(); ++c)
          EXPECT_NEAR(std::abs(rho[r][c] - expected_rho(Eigen::Index(r), Eigen::Index(c))), 0, 10 * Tol<T>());
      }

      std::string letters;
      for (size_t i = 0; i < list.size(); ++i) letters += "IXYZ"[rng() % 4];
      const C expected_v = m->dense.Pauli(list, letters);
      const C v = m->e().GetPauliExpectationValue(list, letters);
      EXPECT_NEAR(std::abs(v - expected_v), 0, 10 * Tol<T>()) << letters;
    }
    // Read-outs left the state as it was.
    ExpectStatesNear<T>(m->dense.amp, m->e().GetStatevector());
  }
}

TYPED_TEST(EngineReadout, DocumentedSmallCases) {
  using T = TypeParam;
  {  // |q1 q0> = |01>
    Mirror<T> m(2);
    m.One(0, M2(0, 1, 1, 0));
    std::vector<double> p;
    m.e().GetProbabilities({0, 1}, p);
    EXPECT_EQ(p, (std::vector<double>{0, 1, 0, 0}));
    m.e().GetProbabilities({1, 0}, p);
    EXPECT_EQ(p, (std::vector<double>{0, 0, 1, 0}));
    EXPECT_NEAR(m.e().GetPauliExpectationValue({0, 1}, "IZ").real(), -1, Tol<T>());
    EXPECT_NEAR(m.e().GetPauliExpectationValue({0, 1}, "ZI").real(), 1, Tol<T>());
    EXPECT_NEAR(m.e().GetPauliExpectationValue({0}, "XZ").real(), -1, Tol<T>());  // only the last letter counts
    EXPECT_NEAR(m.e().GetPauliExpectationValue({0}, "z").real(), -1, Tol<T>());
  }
  {  // |q2 q1 q0> = |101>
    Mirror<T> m(3);
    m.One(0, M2(0, 1, 1, 0));
    m.One(2, M2(0, 1, 1, 0));
    std::vector<double> p;
    m.e().GetProbabilities({0, 2}, p);
    EXPECT_EQ(p[3], 1.0);
    m.e().GetProbabilities({2, 0}, p);
    EXPECT_EQ(p[3], 1.0);
    m.e().GetProbabilities({1}, p);
    EXPECT_EQ(p, (std::vector<double>{1, 0}));
    EXPECT_NEAR(m.e().GetPauliExpectationValue({0, 2}, "ZI").real(), -1, Tol<T>());
    EXPECT_NEAR(std::abs(m.e().GetAmplitude("101") - C(1, 0)), 0, Tol<T>());
    EXPECT_EQ(m.e().GetAmplitude("001"), C(0, 0));
  }
  {  // Bell pair
    Mirror<T> m(2);
    m.H(0);
    m.Cx(0, 1);
    EXPECT_NEAR(m.e().GetPauliExpectationValue({0, 1}, "XX").real(), 1, Tol<T>());
    EXPECT_NEAR(m.e().GetPauliExpectationValue({0, 1}, "YY").real(), -1, Tol<T>());
    EXPECT_NEAR(m.e().GetPauliExpectationValue({0, 1}, "ZZ").real(), 1, Tol<T>());
    EXPECT_NEAR(std::abs(m.e().GetPauliExpectationValue({0, 1}, "ZI")), 0, Tol<T>());
  }
}

TYPED_TEST(EngineReadout, ReadoutsAfterDistantGatesUseQubitNumbers) {
  using T = TypeParam;
  std::mt19937_64 rng(99);
  Mirror<T> m(6);
  for (unsigned q = 0; q < 6; ++q) m.One(q, RandomUnitary(2, rng));
  m.Two(0, 5, engine_op::kMatrix, RandomUnitary(4, rng));
  m.Two(4, 1, engine_op::kMatrix, RandomUnitary(4, rng));
  ASSERT_NE(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  // Every amplitude, read one at a time, equals the dense entry of its index.
  for (size_t i = 0; i < m.dense.amp.size(); ++i) {
    std::string bits(6, '0');
    for (unsigned q = 0; q < 6; ++q)
      if ((i >> q) & 1u) bits[5 - q] = '1';
    EXPECT_NEAR(std::abs(m.e().GetAmplitude(bits) - m.dense.amp[i]), 0, Tol<T>()) << bits;
  }
  ExpectStatesNear<T>(m.dense.amp, m.e().GetStatevector());
}

// With a backup the amplitudes come from the backup, whose maps may hold any
// permutation.
TYPED_TEST(EngineReadout, AmplitudesOfAPermutedBackup) {
  using T = TypeParam;
  std::mt19937_64 rng(4);
  Mirror<T> m(5, 1024, 5);
  for (unsigned q = 0; q < 5; ++q) m.One(q, RandomUnitary(2, rng));
  m.Two(0, 4, engine_op::kMatrix, RandomUnitary(4, rng));
  m.Two(3, 0, engine_op::kMatrix, RandomUnitary(4, rng));
  const auto order = m.e().GetQubitIndexVector();
  ASSERT_NE(order, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  m.e().TakeBackup();
  m.e().Measurequbits({0, 1, 2, 3, 4}, {0, 1, 2, 3, 4});
  for (size_t i = 0; i < m.dense.amp.size(); ++i) {
    std::string bits(5, '0');
    for (unsigned q = 0; q < 5; ++q)
      if ((i >> q) & 1u) bits[4 - q] = '1';
    EXPECT_NEAR(std::abs(m.e().GetAmplitude(bits) - m.dense.amp[i]), 0, Tol<T>()) << bits;
  }
}

TYPED_TEST(EngineReadout, BadAmplitudeStringsReportAndReturnZero) {
  using T = TypeParam;
  Mirror<T> m(3);
  for (const char* bits : {"01", "0121", "0 1"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(m.e().GetAmplitude(bits), C(0, 0));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(bits).size() == 3 ? "Invalid characters in measurement string\n"
                                                 : "Invalid measurement string\n");
  }
  EXPECT_EQ(m.e().GetAmplitude("000"), C(1, 0));
}

TYPED_TEST(EngineReadout, AnEngineWithoutAWholeChainHasNoAmplitude) {
  // Never prepared, or cleared: there is no amplitude to read, and an answer
  // of 0 would pass for one.
  using T = TypeParam;
  CpuCoreEngine<T> unprepared(3, 0, TestSettings());
  CpuCoreEngine<T> cleared(3, 0, TestSettings());
  cleared.InitializeState(64, 0);
  cleared.ApplyX(0);
  cleared.ClearState();
  for (CpuCoreEngine<T>* engine : {&unprepared, &cleared}) {
    ::testing::internal::CaptureStderr();
    try {
      engine->GetAmplitude("001");
      ADD_FAILURE() << "an amplitude was returned";
    } catch (const RunTimeError& e) {
      EXPECT_STREQ(e.what(), "Can't calculate amplitude.");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // A prepared state reads as usual afterwards.
    engine->InitializeState(64, 0);
    engine->ApplyX(0);
    EXPECT_EQ(engine->GetAmplitude("001"), C(1, 0));
  }
}

TYPED_TEST(EngineReadout, StatevectorLimitAndSubsets) {
  using T = TypeParam;
  CpuCoreEngine<T> big(17, 0, TestSettings());
  big.InitializeState(64, 0);
  try {
    big.GetStatevector();
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "State Vector is supported only for 16 qubits or less.");
  }
  CpuCoreEngine<T> sixteen(16, 0, TestSettings());
  sixteen.InitializeState(64, 0);
  sixteen.ApplyX(3);
  const CVec v = sixteen.GetStatevector();
  ASSERT_EQ(v.size(), 65536u);
  EXPECT_EQ(v[8], C(1, 0));

  // Product state: the listed qubits' probabilities are exact.
  Mirror<T> m(4);
  m.H(1);
  m.One(3, M2(0, 1, 1, 0));
  std::vector<double> p;
  m.e().GetProbabilities({1, 3}, p);
  ASSERT_EQ(p.size(), 4u);
  for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(p[j], j < 2 ? 0.0 : 0.5, Tol<T>()) << j;
  EXPECT_THROW(m.e().GetProbabilities({}, p), std::out_of_range);
  EXPECT_THROW(m.e().GetProbabilities({1, 1}, p), std::out_of_range);
  EXPECT_THROW(m.e().GetProbabilities({4}, p), std::out_of_range);
}

namespace {

// The chain's whole state, compared bit for bit.
template <typename T>
bool SameChain(const CpuCoreEngine<T>& e, const std::vector<SiteTensor<T>>& sites,
               const std::vector<std::vector<T>>& weights, const std::vector<uint64_t>& sequence) {
  if (e.Sites().size() != sites.size() || e.BondWeights() != weights || e.QubitSequence() != sequence) return false;
  for (size_t p = 0; p < sites.size(); ++p)
    for (size_t v = 0; v < 2; ++v) {
      const auto& a = e.Sites()[p].matrices[v];
      const auto& b = sites[p].matrices[v];
      if (a.rows() != b.rows() || a.cols() != b.cols() || a != b) return false;
    }
  return true;
}

// Every read-out of the engine against the dense reference, each list read
// twice over: the state vector, amplitudes, probabilities, density matrices
// and Pauli expectation values.
template <typename T>
void ExpectReadoutsOf(PrecisionEngine<T>& e, const Dense& dense, const std::vector<std::vector<uint64_t>>& lists,
                      std::mt19937_64& rng) {
  const double tol = 10 * Tol<T>();
  const unsigned n = dense.n;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const CVec v = e.GetStatevector();
    ASSERT_EQ(v.size(), dense.amp.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(std::abs(v[i] - dense.amp[i]), 0, tol) << "amplitude " << i;
    for (size_t i = 0; i < dense.amp.size(); i += 37) {
      std::string bits(n, '0');
      for (unsigned q = 0; q < n; ++q)
        if ((i >> q) & 1u) bits[n - 1 - q] = '1';
      EXPECT_NEAR(std::abs(e.GetAmplitude(bits) - dense.amp[i]), 0, tol) << bits;
    }
    for (const auto& list : lists) {
      std::string name;
      for (uint64_t q : list) name += std::to_string(q) + " ";
      SCOPED_TRACE("list " + name);
      const auto expected_p = dense.Probabilities(list);
      std::vector<double> p;
      e.GetProbabilities(list, p);
      ASSERT_EQ(p.size(), expected_p.size());
      for (size_t j = 0; j < p.size(); ++j) EXPECT_NEAR(p[j], expected_p[j], tol) << j;
      if (list.size() <= 5) {
        const Mat expected_rho = dense.Density(list);
        std::vector<std::vector<C>> rho;
        e.GetDensityMatrix(list, rho);
        ASSERT_EQ(rho.size(), size_t(expected_rho.rows()));
        for (size_t r = 0; r < rho.size(); ++r)
          for (size_t c = 0; c < rho.size(); ++c)
            EXPECT_NEAR(std::abs(rho[r][c] - expected_rho(Eigen::Index(r), Eigen::Index(c))), 0, tol);
      }
      std::string letters;
      for (size_t i = 0; i < list.size(); ++i) letters += "IXYZ"[rng() % 4];
      EXPECT_NEAR(std::abs(e.GetPauliExpectationValue(list, letters) - dense.Pauli(list, letters)), 0, tol)
          << letters;
    }
  }
}

}  // namespace

// Pairs of qubits five apart, entangled by gates between them: the gates
// leave the two of a pair next to each other, where every bond needs 2 values,
// while the natural order would need 32, far over the bond limit of 4. The
// read-outs find the qubits where the gates left them, move and cut nothing,
// and the next gate goes on from the same state.
TYPED_TEST(EngineReadout, ReadoutsReadTheChainWhereTheGatesLeftIt) {
  using T = TypeParam;
  std::mt19937_64 rng(6060);
  Mirror<T> m(10, 4);
  for (unsigned q = 0; q < 10; ++q) m.One(q, RandomUnitary(2, rng));
  for (unsigned i = 0; i < 5; ++i) m.Two(i, i + 5, engine_op::kMatrix, RandomUnitary(4, rng));
  for (unsigned i = 0; i < 5; ++i) m.Two(i + 5, i, engine_op::kMatrix, RandomUnitary(4, rng));
  ASSERT_EQ(m.e().GetDiscardedWeight(), 0.0);
  ASSERT_NE(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto sites = m.engine.Sites();
  const auto weights = m.engine.BondWeights();
  const auto sequence = m.engine.QubitSequence();
  ExpectReadoutsOf(m.e(), m.dense,
                   {{0, 5}, {5, 0}, {3, 8, 1}, {0, 1, 2, 3, 4}, {9, 4, 0, 5}, {7}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                   rng);
  EXPECT_TRUE(SameChain(m.engine, sites, weights, sequence));
  EXPECT_EQ(m.e().GetDiscardedWeight(), 0.0);
  m.Two(2, 7, engine_op::kMatrix, RandomUnitary(4, rng));
  m.Two(9, 3, engine_op::kMatrix, RandomUnitary(4, rng));
  ExpectStatesNear<T>(m.dense.amp, m.e().GetStatevector());
}

// Chains out of canonical form: gates between distant qubits that cut under
// a small bond limit, and a measurement in the middle whose backward sweep
// was put off. Read-outs of lists anywhere along the chain give those of the
// normalised state the chain stands for (contracted densely here); the first
// of them brings the chain to that state in canonical form, in place, with
// its qubits where they were, and later ones and a save leave it so. The
// chain loaded from the file is that chain, reads the same and measures as
// that state.
TYPED_TEST(EngineReadout, ReadoutsOfAChainOutOfCanonicalForm) {
  using T = TypeParam;
  constexpr unsigned n = 9;
  for (bool measured : {false, true}) {
    SCOPED_TRACE(measured ? "a sweep put off" : "cuts of truncating gates");
    std::mt19937_64 rng(measured ? 77 : 78);
    CpuCoreEngine<T> engine(n, 1, TestSettings());
    PrecisionEngine<T>& e = engine;
    e.InitializeState(measured ? 1024 : 3, 0.0);
    for (int layer = 0; layer < 3; ++layer) {
      for (unsigned q = 0; q < n; ++q) {
        const auto d = Data<T>(RandomUnitary(2, rng));
        e.ApplyOneQubitGate(d.data(), 2, 2, e.GetQubitPosition(q));
      }
      for (unsigned q = 0; q < n; ++q) {
        const auto d = Data<T>(RandomUnitary(4, rng));
        e.ApplyTwoQubitGate(d.data(), 4, 4, engine_op::kMatrix, e.GetQubitPosition(q),
                            e.GetQubitPosition((q + 4) % n));
      }
    }
    if (measured) {
      ASSERT_EQ(e.GetDiscardedWeight(), 0.0);
      e.SetSkipBackwardSweep(true);
      e.Measurequbits({e.GetQubitIndexVector()[5]}, {0});
    } else {
      ASSERT_GT(e.GetDiscardedWeight(), 0.01);
    }
    const Dense dense = DenseOfChain(engine);
    const auto sequence = engine.QubitSequence();
    const auto& index = e.GetQubitIndexVector();
    // Lists at the chain's ends, in its middle, and spread along it.
    ExpectReadoutsOf(e, dense,
                     {{index[0]}, {index[8], index[0]}, {index[3], index[4]}, {index[1], index[2]},
                      {index[6], index[7], index[8]}, {index[2], index[6]}, {0, 4, 8, 2}},
                     rng);
    EXPECT_EQ(engine.QubitSequence(), sequence);
    EXPECT_NEAR(ContractChain(engine).norm(), 1.0, Tol<T>());
    ExpectStatesNear<T>(dense.amp, DenseOfChain(engine).amp);
    const auto sites = engine.Sites();
    const auto weights = engine.BondWeights();
    std::stringstream file;
    e.SaveSystemState(file);
    EXPECT_TRUE(SameChain(engine, sites, weights, sequence));
    CpuCoreEngine<T> loaded(n, 1, TestSettings());
    loaded.ResetState(1024);
    loaded.LoadSystemState(file);
    // The file holds the chain with its maps.
    EXPECT_TRUE(SameChain(loaded, sites, weights, sequence));
    ExpectReadoutsOf<T>(loaded, dense, {{index[3], index[4]}, {index[8], index[0]}}, rng);
    // Measured from the file, the state is that of the chain.
    loaded.InitializeState(1024, 0.0);
    std::vector<double> p;
    loaded.GetProbabilities({index[1]}, p);
    const uint64_t outcome = loaded.MeasureQubit(1, n - 1);
    EXPECT_GT(p[outcome], 1e-3);
    const auto expected = dense.Probabilities({index[1], index[7]});
    loaded.GetProbabilities({index[1], index[7]}, p);
    for (uint64_t v = 0; v < 2; ++v)
      EXPECT_NEAR(p[outcome | (v << 1)], expected[outcome | (v << 1)] / (expected[outcome] + expected[outcome | 2]),
                  10 * Tol<T>());
  }
}
