// Measurement, guided measurement and qubit reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <type_traits>

#include "circuit/errors.h"
#include "engine/cpu_core_engine_internal.h"
#include "engine_test_support.h"

using namespace engine_test;

template <typename T>
class EngineMeasure : public ::testing::Test {};
TYPED_TEST_SUITE(EngineMeasure, Precisions);

namespace {

// Dense state after qubit q was found with value v, normalised.
CVec Project(const CVec& amp, unsigned q, int v) {
  CVec out(amp.size(), 0.0);
  double norm = 0;
  for (size_t i = 0; i < amp.size(); ++i)
    if (int((i >> q) & 1u) == v) {
      out[i] = amp[i];
      norm += std::norm(amp[i]);
    }
  for (C& a : out) a /= std::sqrt(norm);
  return out;
}

template <typename T>
std::unique_ptr<Mirror<T>> RandomEntangled(unsigned n, std::mt19937_64& rng, uint64_t clbits) {
  auto m = std::make_unique<Mirror<T>>(n, 1024, clbits);
  for (int layer = 0; layer < 2; ++layer) {
    for (unsigned q = 0; q < n; ++q) m->One(q, RandomUnitary(2, rng));
    for (unsigned q = 0; q + 1 < n; ++q) m->Two(q, q + 1, engine_op::kMatrix, RandomUnitary(4, rng));
  }
  m->Two(0, n - 1, engine_op::kMatrix, RandomUnitary(4, rng));
  return m;
}

// Bound for a count of `shots` draws with probability p: 5.5 standard
// deviations, exceeded less than once in 10^7 runs per outcome.
double Bound(double shots, double p) { return 5.5 * std::sqrt(shots * p * (1 - p)) + 1; }

}  // namespace

TYPED_TEST(EngineMeasure, OutcomeStatisticsFollowTheBornRule) {
  using T = TypeParam;
  std::mt19937_64 rng(123);
  auto m = RandomEntangled<T>(3, rng, 3);
  const auto expected = m->dense.Probabilities({0, 1, 2});
  m->e().TakeBackup();
  std::map<std::string, int> counts;
  const int shots = 4000;
  for (int s = 0; s < shots; ++s) {
    m->e().RestoreBackup();
    m->e().Measurequbits({0, 1, 2}, {0, 1, 2});
    ++counts[m->e().GetMeasuredBitstring()];
  }
  for (size_t j = 0; j < 8; ++j) {
    std::string bits = "000";
    for (unsigned q = 0; q < 3; ++q)
      if ((j >> q) & 1u) bits[2 - q] = '1';
    EXPECT_NEAR(counts[bits], shots * expected[j], Bound(shots, expected[j])) << bits;
  }
}

TYPED_TEST(EngineMeasure, PostMeasurementStateIsTheNormalisedProjection) {
  using T = TypeParam;
  std::mt19937_64 rng(321);
  for (unsigned q = 0; q < 5; ++q) {
    for (bool skip : {false, true}) {
      auto m = RandomEntangled<T>(5, rng, 5);
      m->e().SetSkipBackwardSweep(skip);
      m->e().Measurequbits({q}, {4});
      const int v = int(m->e().GetClbitValue(4));
      const CVec expected = Project(m->dense.amp, q, v);
      m->dense.amp = expected;
      // Probabilities, density matrices and Pauli values read locally agree
      // with the dense state, so the state was left canonical.
      for (unsigned r = 0; r < 5; ++r) {
        std::vector<double> p;
        m->e().GetProbabilities({r}, p);
        const auto ep = m->dense.Probabilities({r});
        EXPECT_NEAR(p[0], ep[0], 10 * Tol<T>()) << "qubit " << r << " skip " << skip;
        EXPECT_NEAR(std::abs(m->e().GetPauliExpectationValue({r}, "X") - m->dense.Pauli({r}, "X")), 0,
                    10 * Tol<T>());
      }
      std::vector<std::vector<C>> rho;
      m->e().GetDensityMatrix({0, 1}, rho);
      const Mat erho = m->dense.Density({0, 1});
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(std::abs(rho[r][c] - erho(r, c)), 0, 10 * Tol<T>());
      ExpectStatesNear<T>(expected, m->e().GetStatevector());
    }
  }
}

// Ascending measurements with the backward sweep skipped, then a gate and a
// read-out further left: the postponed sweeps run before they are needed.
TYPED_TEST(EngineMeasure, SkippedBackwardSweepsRunBeforeTheStateIsUsed) {
  using T = TypeParam;
  std::mt19937_64 rng(8);
  auto m = RandomEntangled<T>(6, rng, 6);
  m->e().SetSkipBackwardSweep(true);
  m->e().Measurequbits({2, 4}, {2, 4});
  m->dense.amp = Project(m->dense.amp, 2, int(m->e().GetClbitValue(2)));
  m->dense.amp = Project(m->dense.amp, 4, int(m->e().GetClbitValue(4)));
  m->Two(0, 1, engine_op::kMatrix, RandomUnitary(4, rng));
  std::vector<double> p;
  m->e().GetProbabilities({0, 1}, p);
  const auto ep = m->dense.Probabilities({0, 1});
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(p[j], ep[j], 10 * Tol<T>());
  ExpectStatesNear<T>(m->dense.amp, m->e().GetStatevector());
}

TYPED_TEST(EngineMeasure, RepeatedQubitIsMeasuredOnceAndWritesEveryBit) {
  using T = TypeParam;
  for (int s = 0; s < 20; ++s) {
    Mirror<T> m(3, 1024, 3);
    m.H(0);
    m.H(1);
    m.One(2, M2(0, 1, 1, 0));
    m.e().Measurequbits({2, 2, 1}, {0, 2, 1});
    EXPECT_EQ(m.e().GetClbitValue(0), 1);
    EXPECT_EQ(m.e().GetClbitValue(2), 1);
    // Qubit 0 was not listed and keeps its superposition.
    std::vector<double> p;
    m.e().GetProbabilities({0}, p);
    EXPECT_NEAR(p[0], 0.5, Tol<T>());
  }
  Mirror<T> m(2, 1024, 1);
  EXPECT_THROW(m.e().Measurequbits({0, 1}, {0}), std::out_of_range);
  EXPECT_THROW(m.e().Measurequbits({2}, {0}), std::out_of_range);
  EXPECT_THROW(m.e().Measurequbits({0}, {1}), std::out_of_range);
}

TYPED_TEST(EngineMeasure, GuidedOutcomes) {
  using T = TypeParam;
  auto guided = [](EngineClass& e, std::vector<std::string> guides) {
    EngineSettings s = TestSettings();
    s.guide_present = true;
    e.SetEngineSettings(s);
    e.guide_bitstrings = std::move(guides);
    e.shot_index = 0;
    e.first_shot_index = 0;
  };
  {  // "01": position 0 forced to 1, position 1 to 0; both renormalised
    Mirror<T> m(2, 1024, 2);
    m.H(0);
    m.H(1);
    guided(m.e(), {"01"});
    m.e().Measurequbits({0, 1}, {0, 1});
    EXPECT_EQ(m.e().GetMeasuredBitstring(), "01");
    ExpectStatesNear<T>(CVec{0, 1, 0, 0}, m.e().GetStatevector());
  }
  {  // one qubit, no sweep to renormalise: the forced outcome is rescaled
    Mirror<T> m(1, 1024, 1);
    m.H(0);
    guided(m.e(), {"1"});
    m.e().Measurequbits({0}, {0});
    ExpectStatesNear<T>(CVec{0, 1}, m.e().GetStatevector());
  }
  {  // an impossible forced outcome is drawn instead
    Mirror<T> m(2, 1024, 2);
    guided(m.e(), {"11"});
    m.e().Measurequbits({0, 1}, {0, 1});
    EXPECT_EQ(m.e().GetMeasuredBitstring(), "00");
    ExpectStatesNear<T>(CVec{1, 0, 0, 0}, m.e().GetStatevector());
  }
  {  // guide shorter than the position: the more probable outcome
    Mirror<T> m(2, 1024, 2);
    m.One(1, RY(2 * std::acos(std::sqrt(0.3))));  // P(1) = 0.7
    guided(m.e(), {"0"});
    m.e().Measurequbits({0, 1}, {0, 1});
    EXPECT_EQ(m.e().GetMeasuredBitstring(), "10");
  }
  {  // a gate between far qubits moves them: each character still forces its own qubit
    for (unsigned g = 0; g < 16; ++g) {
      Mirror<T> m(4, 1024, 4);
      for (unsigned q = 0; q < 4; ++q) m.H(q);
      m.Two(0, 3, engine_op::kCZ, CZ());
      ASSERT_NE(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{0, 1, 2, 3}));
      std::string text;
      for (int q = 3; q >= 0; --q) text += char('0' + ((g >> q) & 1u));
      guided(m.e(), {text});
      m.e().Measurequbits({3, 1, 0, 2}, {0, 1, 2, 3});
      const unsigned stored[4] = {3, 1, 0, 2};  // qubit of each classical bit
      for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(m.e().GetClbitValue(c), int64_t((g >> stored[c]) & 1u)) << text;
    }
  }
  {  // a qubit that the guide does not reach takes the outcome most probable
     // given the guided ones, wherever the gates have moved it
    Mirror<T> m(4, 1024, 4);
    m.One(1, RY(2 * std::acos(std::sqrt(0.8))));  // P(1) = 0.2
    m.Cx(1, 3);
    m.Two(0, 3, engine_op::kCZ, CZ());  // no change to the state, but qubit 3 now sits below qubit 1
    ASSERT_GT(m.e().GetQubitPosition(1), m.e().GetQubitPosition(3));
    guided(m.e(), {"10"});
    m.e().Measurequbits({0, 1, 2, 3}, {0, 1, 2, 3});
    EXPECT_EQ(m.e().GetMeasuredBitstring(), "1010");
  }
  {  // a shot beyond the guide list is drawn; guide_present unset ignores guides
    Mirror<T> m(1, 1024, 1);
    guided(m.e(), {"1"});
    m.e().shot_index = 1;
    m.e().Measurequbits({0}, {0});
    EXPECT_EQ(m.e().GetClbitValue(0), 0);
    Mirror<T> n(1, 1024, 1);
    n.e().guide_bitstrings = {"1"};
    n.e().Measurequbits({0}, {0});
    EXPECT_EQ(n.e().GetClbitValue(0), 0);
  }
}

// The backward sweep a measurement put off runs when the state is first
// read, after the run has reported what it cut: there it keeps every weight
// above rounding. Here the outcome leaves the bond of qubits 0 and 1 the
// Schmidt weights cos e and sin e, sin e = 5e-5, under the floor of either
// precision (1e-3 in single, 1e-4 in double), although no weight of the
// state before was near it. The sweep cut it at the floor, counted in no
// run's report, and the state read lost its amplitude of |111> and the
// phase between the others.
TYPED_TEST(EngineMeasure, AReadOutKeepsWhatAMeasurementLeftUnderTheFloor) {
  using T = TypeParam;
  const double small = 5e-5, e = std::asin(small);
  Mirror<T> m(3, 1024, 3);
  m.One(2, RY(2 * std::acos(0.6)));
  // Qubit 1 turns by a quarter where qubit 2 is 0 and by e where it is 1;
  // the gate's index is qubit 1's value plus twice qubit 2's.
  Mat branches = Mat::Zero(4, 4);
  branches.topLeftCorner(2, 2) = RY(std::acos(-1.0) / 2);
  branches.bottomRightCorner(2, 2) = RY(2 * e);
  m.Two(1, 2, engine_op::kMatrix, branches);
  m.Cx(1, 0);
  EngineSettings settings = TestSettings();
  settings.guide_present = true;
  m.e().SetEngineSettings(settings);
  m.e().guide_bitstrings = {"100"};
  m.e().SetSkipBackwardSweep(true);
  m.e().Measurequbits({2}, {2});
  ASSERT_EQ(m.e().GetClbitValue(2), 1);
  const double weight_before_reading = m.e().GetDiscardedWeight();
  const CVec expected = Project(m.dense.amp, 2, 1);
  ASSERT_NEAR(std::abs(expected[7]), small, 1e-12);
  const CVec state = m.e().GetStatevector();
  ExpectStatesNear<T>(expected, state);
  EXPECT_NEAR(std::abs(state[7] - expected[7]), 0, 0.02 * small);
  std::vector<double> p;
  m.e().GetProbabilities({0, 1}, p);
  EXPECT_NEAR(p[3], small * small, 0.05 * small * small);
  EXPECT_EQ(m.e().GetDiscardedWeight(), weight_before_reading);
}

// A measurement draws from the weights the state has and leaves the kept
// projection at norm 1, whatever norm the state had: rounding leaves every
// state a little off, and a state whose norm was taken as 1 drifted further
// with each projection. The states here are scaled on purpose (a gate times
// a number), on the measured qubit alone and entangled with others.
TYPED_TEST(EngineMeasure, OutcomesFollowTheStatesOwnWeightsWhateverItsNorm) {
  using T = TypeParam;
  struct Case {
    const char* name;
    unsigned qubits, measured;
    double scale;
    Mat gate;
  };
  const Case cases[] = {
      {"|+> at half the norm", 1, 0, std::sqrt(0.5), Hadamard()},
      {"P(1) = 0.7 at 1.44 times the norm", 1, 0, 1.2, RY(2 * std::acos(std::sqrt(0.3)))},
      {"a Bell pair's qubit, low", 2, 1, 0.9, Hadamard()},
      {"inside an entangled chain, high", 3, 1, 1.1, RY(0.7)},
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(17);
    Mirror<T> m(c.qubits, 1024, c.qubits);
    for (unsigned q = 0; q < c.qubits; ++q) m.One(q, RandomUnitary(2, rng));
    for (unsigned q = 0; q + 1 < c.qubits; ++q) m.Cx(q, q + 1);
    m.One(c.measured, c.gate * c.scale);
    const std::vector<double> weights = m.dense.Probabilities({c.measured});
    const double p0 = weights[0] / m.dense.Norm2();
    m.e().TakeBackup();
    const int shots = 4000;
    int zeros = 0;
    for (int s = 0; s < shots; ++s) {
      m.e().RestoreBackup();
      m.e().Measurequbits({c.measured}, {c.measured});
      const int v = int(m.e().GetClbitValue(c.measured));
      zeros += v == 0;
      if (s < 4) ExpectStatesNear<T>(Project(m.dense.amp, c.measured, v), m.e().GetStatevector());
    }
    // Six standard deviations: outside with probability below 10^-8.
    EXPECT_NEAR(zeros, shots * p0, 6 * std::sqrt(shots * p0 * (1 - p0)) + 1) << c.name;
  }
}

// The feed-forward loop of a long program (h, measure, x on a 1) keeps the
// state at norm 1 turn after turn, drawn or forced. Taking the norm as 1
// multiplied its rounding error by 2 on each outcome 1, so that a run of
// about twenty ones in single precision (met a few times in a thousand
// shots of 15,000 turns) left a state that gave 1 on every later turn.
TYPED_TEST(EngineMeasure, LongFeedForwardLoopsKeepTheNormAndTheLaw) {
  using T = TypeParam;
  const double tolerance = std::is_same<T, float>::value ? 1e-5 : 1e-12;
  auto norm_error = [](EngineClass& e) {
    double sum = 0;
    for (const C& a : e.GetStatevector()) sum += std::norm(a);
    return std::abs(sum - 1);
  };
  for (bool forced : {true, false}) {
    CpuCoreEngine<T> engine(2, 2, TestSettings(true));
    engine.InitializeState(1024, 0.0);
    if (forced) {
      // Outcome 1 on every turn: the guide forces position 0 (the last character).
      EngineSettings settings = TestSettings();
      settings.guide_present = true;
      engine.SetEngineSettings(settings);
      engine.guide_bitstrings = {"01"};
    }
    const int turns = forced ? 200 : 15000;
    int ones = 0;
    for (int k = 0; k < turns; ++k) {
      engine.ApplyH(engine.GetQubitPosition(0));
      engine.Measurequbits({0}, {0});
      if (engine.GetClbitValue(0) == 1) {
        ++ones;
        engine.ApplyX(engine.GetQubitPosition(0));
      }
      // A certain outcome on the other qubit, as the program's check has.
      engine.ApplyX(engine.GetQubitPosition(1));
      engine.Measurequbits({1}, {1});
      ASSERT_EQ(engine.GetClbitValue(1), 1) << k;
      engine.ApplyX(engine.GetQubitPosition(1));
      ASSERT_LE(norm_error(engine), tolerance) << (forced ? "forced" : "drawn") << ", turn " << k;
    }
    if (forced) {
      EXPECT_EQ(ones, turns);
    } else {
      // Binomial(15000, 1/2): six standard deviations are 367.
      EXPECT_NEAR(ones, turns / 2, 6 * std::sqrt(turns / 4.0));
    }
  }
}

// A state of no weight (or of values that are not numbers) has nothing to
// draw from: the measurement refuses it instead of filling it with NaN.
TYPED_TEST(EngineMeasure, AStateOfNoWeightIsNotMeasured) {
  using T = TypeParam;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Mat& gate : {Mat(M2(0, 0, 0, 0)), Mat(M2(nan, 0, 0, 1))}) {
    Mirror<T> m(2, 1024, 2);
    m.One(0, gate);
    EXPECT_THROW(m.e().Measurequbits({0}, {0}), RunTimeError);
  }
}

TYPED_TEST(EngineMeasure, ResetLeavesZeroAndKeepsTheRest) {
  using T = TypeParam;
  Mirror<T> m(3);
  m.One(1, M2(0, 1, 1, 0));
  m.H(2);
  m.e().ResetQubit(1);
  const double h = 1 / std::sqrt(2.0);
  ExpectStatesNear<T>(CVec{h, 0, 0, 0, h, 0, 0, 0}, m.e().GetStatevector());
  // An entangled partner collapses with the reset qubit.
  Mirror<T> b(2);
  b.H(0);
  b.Cx(0, 1);
  b.e().ResetQubit(0);
  const CVec v = b.e().GetStatevector();
  EXPECT_NEAR(std::norm(v[0]) + std::norm(v[2]), 1.0, Tol<T>());
  EXPECT_NEAR(std::norm(v[1]) + std::norm(v[3]), 0.0, Tol<T>());
}

TYPED_TEST(EngineMeasure, CertainOutcomesAreAlwaysDrawn) {
  using T = TypeParam;
  // |10> on two qubits (qubit 0 flipped): every draw must give the same
  // string with exactly one 1, whatever the generator produces.
  Mirror<T> m(2, 16, 2);
  m.One(0, M2(0, 1, 1, 0));
  m.e().TakeBackup();
  std::string first;
  for (int s = 0; s < 500; ++s) {
    m.e().RestoreBackup();
    m.e().Measurequbits({0, 1}, {0, 1});
    const std::string bits = m.e().GetMeasuredBitstring();
    if (s == 0) first = bits;
    ASSERT_EQ(bits, first);
  }
  EXPECT_EQ(std::count(first.begin(), first.end(), '1'), 1);
}

// An outcome whose weight is rounding noise is never drawn, not even by a
// draw of exactly 0 or the largest draw below 1: projected onto it, a state
// would be noise (a GHZ run of a million single-precision shots met a draw of
// 0 about every other run, and failed its measurement).
TYPED_TEST(EngineMeasure, OutcomesOfNegligibleWeightAreNeverDrawn) {
  using T = TypeParam;
  using cpu_core_engine_internal::DrawnOutcome;
  const T noise = T(std::is_same<T, float>::value ? 3e-8 : 3e-17);
  const T below_one = T(1) - std::numeric_limits<T>::epsilon() / 2;  // the largest draw
  for (T u : {T(0), T(0.5), below_one}) {
    EXPECT_EQ(DrawnOutcome(noise, T(1), u), 1) << u;
    EXPECT_EQ(DrawnOutcome(T(1), noise, u), 0) << u;
    EXPECT_EQ(DrawnOutcome(T(0), T(1), u), 1) << u;
    EXPECT_EQ(DrawnOutcome(T(1), T(0), u), 0) << u;
  }
  // Weights that are not negligible are drawn as the draw says, relative to
  // their total.
  EXPECT_EQ(DrawnOutcome(T(0.25), T(0.75), T(0.2)), 0);
  EXPECT_EQ(DrawnOutcome(T(0.25), T(0.75), T(0.3)), 1);
  EXPECT_EQ(DrawnOutcome(T(2), T(6), T(0.2)), 0);
  EXPECT_EQ(DrawnOutcome(T(2), T(6), T(0.3)), 1);
  EXPECT_EQ(DrawnOutcome(T(0.01), T(0.99), T(0)), 0);
}

TYPED_TEST(EngineMeasure, EnginesAndTheirCopiesDrawIndependentStreams) {
  using T = TypeParam;
  // 64 qubits in |+>: two engines that shared a random stream would agree on
  // all 64 bits; independent ones do so with probability 2^-64.
  const unsigned n = 64;
  CpuCoreEngine<T> source(n, n, TestSettings(true));
  source.InitializeState(2, 0.0);
  const auto h = Data<T>(Hadamard());
  for (unsigned q = 0; q < n; ++q) source.ApplyOneQubitGate(h.data(), 2, 2, source.GetQubitPosition(q));
  CpuCoreEngine<T> copy(n, n, TestSettings(true));
  copy.InitializeState(2, 0.0);
  copy.CopyStateFromEngine(&source);
  std::vector<uint64_t> all(n);
  for (unsigned q = 0; q < n; ++q) all[q] = q;
  source.Measurequbits(all, all);
  copy.Measurequbits(all, all);
  EXPECT_NE(source.GetMeasuredBitstring(), copy.GetMeasuredBitstring());
}

// Direct sampling draws shots in batches, their prefixes one matrix, with
// the larger sites' products on the BLAS path. Whatever the batch size (one
// shot, part of a batch, several of the shot loop's batches in one call),
// the listed qubits follow the dense marginal; unlisted positions lie
// between and around them, and a qubit listed twice reads the same value.
TYPED_TEST(EngineMeasure, BatchedSamplingFollowsTheBornRule) {
  using T = TypeParam;
  std::mt19937_64 rng(4242);
  auto m = RandomEntangled<T>(8, rng, 8);
  m->e().TakeBackup();
  Eigen::Index largest = 0;
  for (const auto& site : m->engine.Sites()) largest = std::max(largest, site.matrices[0].size());
  ASSERT_GE(largest, 64) << "no site large enough for the BLAS path";

  const std::vector<uint64_t> qubits = {6, 2, 5, 3, 2};
  const auto expected = m->dense.Probabilities({6, 2, 5, 3});
  const int shots = 6000;
  for (uint64_t batch : {1, 77, 128, 300}) {
    std::mt19937_64 generator(17 + batch);
    std::vector<int> counts(expected.size(), 0);
    std::vector<uint8_t> outcomes;
    for (int drawn = 0; drawn < shots;) {
      const uint64_t count = std::min<uint64_t>(batch, uint64_t(shots - drawn));
      m->e().SampleBackup(qubits, generator, count, outcomes);
      ASSERT_EQ(outcomes.size(), count * qubits.size());
      for (uint64_t k = 0; k < count; ++k) {
        const uint8_t* o = outcomes.data() + k * qubits.size();
        ASSERT_EQ(o[4], o[1]);
        ++counts[size_t(o[0] | o[1] << 1 | o[2] << 2 | o[3] << 3)];
      }
      drawn += int(count);
    }
    for (size_t j = 0; j < expected.size(); ++j) {
      // Six standard deviations: 64 counts per precision stay inside with
      // probability above 1 - 10^-6.
      const double bound = 6.0 * std::sqrt(shots * expected[j] * (1 - expected[j])) + 1;
      EXPECT_NEAR(counts[j], shots * expected[j], bound) << "batch " << batch << " outcome " << j;
    }
  }

  // The same stream gives the same shots; the engine is left as it was.
  const CVec before = m->e().GetStatevector();
  std::vector<uint8_t> first, second;
  std::mt19937_64 g1(99), g2(99);
  m->e().SampleBackup(qubits, g1, 200, first);
  m->e().SampleBackup(qubits, g2, 200, second);
  EXPECT_EQ(first, second);
  ExpectStatesNear<T>(before, m->e().GetStatevector());
  m->e().SampleBackup(qubits, g1, 0, first);
  EXPECT_TRUE(first.empty());
  EXPECT_THROW(m->e().SampleBackup({8}, g1, 4, first), std::out_of_range);
}
