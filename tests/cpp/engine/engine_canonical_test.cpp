// Whole-chain canonicalisation after truncating gates: the chain it leaves
// holds the Schmidt weights of a dense SVD of the state, and running out of
// memory part way leaves the same state in a valid chain that a later call
// canonicalises.
#include <gtest/gtest.h>

#include <Eigen/SVD>

#include "engine_test_support.h"
#include "refused_allocations.h"

using namespace engine_test;

template <typename T>
class EngineCanonical : public ::testing::Test {};
TYPED_TEST_SUITE(EngineCanonical, Precisions);

namespace {

// Haar-random gates on neighbouring positions (no routing), brickwork, under
// a bond limit that cuts: the canonical form is left broken.
template <typename T>
void TruncatedBrickwork(CpuCoreEngine<T>& engine, unsigned n, int layers, std::mt19937_64& rng) {
  PrecisionEngine<T>& e = engine;
  for (int layer = 0; layer < layers; ++layer) {
    for (unsigned p = 0; p < n; ++p) {
      const auto d = Data<T>(RandomUnitary(2, rng));
      e.ApplyOneQubitGate(d.data(), 2, 2, p);
    }
    for (unsigned p = unsigned(layer % 2); p + 1 < n; p += 2) {
      const auto d = Data<T>(RandomUnitary(4, rng));
      e.ApplyTwoQubitGate(d.data(), 4, 4, engine_op::kMatrix, p, p + 1);
    }
  }
  ASSERT_GT(e.GetDiscardedWeight(), 0.0);
}

// The Schmidt values of a state (bit p of the index at position p) across
// every cut between positions p and p + 1, from dense SVDs.
std::vector<Eigen::VectorXd> SchmidtValues(const Mat& state, size_t n) {
  std::vector<Eigen::VectorXd> values;
  for (size_t p = 0; p + 1 < n; ++p) {
    const Eigen::Index low = Eigen::Index(1) << (p + 1);
    const Eigen::Map<const Mat> cut(state.data(), low, state.size() / low);
    values.push_back(Eigen::BDCSVD<Mat>(cut).singularValues());
  }
  return values;
}

// The chain holds the normalised state, every bond its Schmidt values, and
// every site is in canonical gauge: Gamma^v lambda right-normalised and
// lambda_left Gamma^v left-normalised.
template <typename T>
void ExpectCanonical(const CpuCoreEngine<T>& engine, const Mat& state, const std::vector<Eigen::VectorXd>& schmidt) {
  const auto& sites = engine.Sites();
  const auto& weights = engine.BondWeights();
  const size_t n = sites.size();
  const double tol = 10 * Tol<T>();
  const Mat amplitudes = ContractChain(engine);
  EXPECT_NEAR(amplitudes.norm(), 1.0, tol);
  EXPECT_LE((amplitudes - state).norm(), tol);
  for (size_t p = 0; p + 1 < n; ++p) {
    const auto& w = weights[p];
    ASSERT_LE(Eigen::Index(w.size()), schmidt[p].size()) << "bond " << p;
    for (Eigen::Index k = 0; k < schmidt[p].size(); ++k)
      EXPECT_NEAR(k < Eigen::Index(w.size()) ? double(w[size_t(k)]) : 0.0, schmidt[p][k], tol)
          << "bond " << p << " value " << k;
  }
  for (size_t p = 0; p < n; ++p) {
    const Eigen::Index rows = sites[p].matrices[0].rows(), cols = sites[p].matrices[0].cols();
    if (p + 1 < n) {
      ASSERT_EQ(Eigen::Index(weights[p].size()), cols) << "position " << p;
    }
    Mat right = Mat::Zero(rows, rows), left = Mat::Zero(cols, cols);
    for (const auto& m : sites[p].matrices) {
      Mat a = m.template cast<C>();
      Mat b = a;
      if (p + 1 < n)
        for (Eigen::Index c = 0; c < cols; ++c) a.col(c) *= double(weights[p][size_t(c)]);
      if (p > 0)
        for (Eigen::Index r = 0; r < rows; ++r) b.row(r) *= double(weights[p - 1][size_t(r)]);
      right += a * a.adjoint();
      left += b.adjoint() * b;
    }
    EXPECT_LE((right - Mat::Identity(rows, rows)).norm(), tol) << "position " << p;
    EXPECT_LE((left - Mat::Identity(cols, cols)).norm(), tol) << "position " << p;
  }
}

struct Interrupted {};

// Whether call, made with a check that throws at its k-th look, was stopped.
bool InterruptedAt(long k, CpuCoreEngine<double>& e, const std::function<void()>& call) {
  long calls = 0;
  EngineClass::InterruptionScope scope(e, [&calls, k] {
    if (++calls == k) throw Interrupted();
  });
  try {
    call();
  } catch (const Interrupted&) {
    return true;
  }
  return false;
}

double Distance(const CVec& a, const CVec& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::norm(a[i] - b[i]);
  return std::sqrt(sum);
}

bool SameSites(const CpuCoreEngine<double>& a, const CpuCoreEngine<double>& b) {
  for (size_t p = 0; p < a.Sites().size(); ++p)
    for (size_t v = 0; v < 2; ++v) {
      const auto& x = a.Sites()[p].matrices[v];
      const auto& y = b.Sites()[p].matrices[v];
      if (x.rows() != y.rows() || x.cols() != y.cols() || x != y) return false;
    }
  return a.BondWeights() == b.BondWeights();
}

}  // namespace

TYPED_TEST(EngineCanonical, WeightsAreTheSchmidtValuesOfADenseSvd) {
  using T = TypeParam;
  std::mt19937_64 rng(4404);
  for (uint64_t limit : {2u, 3u, 5u}) {
    CpuCoreEngine<T> engine(8, 0, TestSettings(limit == 3));
    engine.InitializeState(limit, 0.0);
    TruncatedBrickwork(engine, 8, 6, rng);
    const Mat state = Normalised(ContractChain(engine));
    engine.EnsureCanonicalForm();
    ExpectCanonical(engine, state, SchmidtValues(state, 8));
  }
}

// Allocations are made to fail at every point of the sweeps in turn: every
// one from the n-th on is refused, for n = 0, 1, 2, ... until the sweeps
// finish. After a failure in either sweep the chain holds the same state
// (some bonds already rewritten, others not) and the next call canonicalises
// it.
TEST(EngineCanonicalMemory, FailedAllocationsLeaveTheSameStateForALaterCall) {
  if (!refused_allocations::kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  constexpr unsigned n = 16;
  std::mt19937_64 rng(1541);
  CpuCoreEngine<double> engine(n, 0, TestSettings(false));
  engine.InitializeState(24, 0.0);
  TruncatedBrickwork(engine, n, 12, rng);
  const Mat state = Normalised(ContractChain(engine));
  const auto schmidt = SchmidtValues(state, n);
  // The sweep to the right gives its bonds unit weights and the sweep back
  // Schmidt weights, from the last bond down: a last bond with weights that
  // are neither its own nor units failed in the sweep back.
  const auto& last_bond = engine.BondWeights()[n - 2];
  auto failed_sweeping_back = [&](const CpuCoreEngine<double>& e) {
    const auto& w = e.BondWeights()[n - 2];
    return w != last_bond && w != std::vector<double>(w.size(), 1.0);
  };
  {
    // What LAPACK and the runtimes set up once for good is made outside.
    CpuCoreEngine<double> warm(engine);
    warm.EnsureCanonicalForm();
  }
  int part_way = 0, sweeping_back = 0;
  bool finished = false;
  for (long first_refused = 0; !finished && first_refused < 100000; ++first_refused) {
    CpuCoreEngine<double> trial(engine);
    finished = !refused_allocations::RefusingFrom(first_refused, [&] { trial.EnsureCanonicalForm(); });
    if (!finished) {
      if (!SameSites(trial, engine)) ++part_way;
      if (failed_sweeping_back(trial)) ++sweeping_back;
      EXPECT_LE((Normalised(ContractChain(trial)) - state).norm(), 1e-10) << "refused from " << first_refused;
      trial.EnsureCanonicalForm();
    }
    ExpectCanonical(trial, state, schmidt);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(part_way, 0);
  EXPECT_GT(sweeping_back, 0);
}

// The same with an interruption at every point where the engine looks at its
// check in turn, in a canonicalisation and in a gate's update of large
// blocks: a canonicalisation stopped part way leaves the same state for the
// next call, and a gate stopped anywhere leaves the state as it was before
// it, to the bit. Without the check the gate then applies as usual.
TEST(EngineInterruption, AnInterruptionLeavesAWholeStateEverywhere) {
  constexpr unsigned n = 16;
  std::mt19937_64 rng(2207);
  CpuCoreEngine<double> engine(n, 0, TestSettings(false));
  engine.InitializeState(24, 0.0);
  TruncatedBrickwork(engine, n, 12, rng);
  const Mat state = Normalised(ContractChain(engine));
  const auto schmidt = SchmidtValues(state, n);
  int part_way = 0;
  bool finished = false;
  for (long k = 1; !finished && k < 1000; ++k) {
    CpuCoreEngine<double> trial(engine);
    finished = !InterruptedAt(k, trial, [&] { trial.EnsureCanonicalForm(); });
    if (!finished) {
      if (!SameSites(trial, engine)) ++part_way;
      EXPECT_LE((Normalised(ContractChain(trial)) - state).norm(), 1e-10) << "interrupted at " << k;
      trial.EnsureCanonicalForm();
    }
    ExpectCanonical(trial, state, schmidt);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(part_way, 0);

  // A gate between qubits 2 and 8 of an exact chain travels by exchanges
  // of neighbours, each an update of its own: stopped anywhere, the state is
  // the one before the gate (the exchanges done only move qubits), and the
  // gate applied afterwards gives the dense reference's state.
  Mirror<double> m(10);
  for (int layer = 0; layer < 6; ++layer)
    for (unsigned q = unsigned(layer % 2); q + 1 < 10; q += 2) m.Two(q, q + 1, engine_op::kMatrix, RandomUnitary(4, rng));
  // Exchanges and gates cut values below 1e-4 as every update does: the
  // states agree within what that drops, a gate half applied would not.
  const CVec before = m.dense.amp;
  const Mat gate = RandomUnitary(4, rng);
  const auto data = Data<double>(gate);
  m.dense.Apply2(2, 8, gate);
  auto apply = [&data](CpuCoreEngine<double>& e) {
    e.ApplyTwoQubitGate(data.data(), 4, 4, engine_op::kMatrix, e.GetQubitPosition(2), e.GetQubitPosition(8));
  };
  finished = false;
  int interrupted = 0;
  for (long k = 1; !finished && k < 1000; ++k) {
    CpuCoreEngine<double> trial(m.engine);
    finished = !InterruptedAt(k, trial, [&] { apply(trial); });
    if (!finished) {
      ++interrupted;
      EXPECT_LE(Distance(before, trial.GetStatevector()), 1e-4) << "interrupted at " << k;
      apply(trial);
    }
    EXPECT_LE(Distance(m.dense.amp, trial.GetStatevector()), 1e-4) << "interrupted at " << k;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(interrupted, 6);
  EXPECT_GT(Distance(before, m.dense.amp), 0.1);
}

// The sweeps after a measurement look at the check before each of their
// steps. A gate below a measured qubit first runs the backward sweep that the
// measurement put off: interrupted as it starts, the chain is bit for bit as
// it was; stopped anywhere, it stands for the same state, and the gate
// applied afterwards gives the dense reference's. A measurement's own sweeps
// stopped anywhere leave a chain that stands for the state before it or for
// one of its two projections, and that measures on.
TEST(EngineInterruption, TheSweepsAfterAMeasurementStopWhole) {
  constexpr unsigned n = 12;
  std::mt19937_64 rng(6161);
  Mirror<double> m(n, 1024, 1);
  for (int layer = 0; layer < 8; ++layer)
    for (unsigned q = unsigned(layer % 2); q + 1 < n; q += 2) m.Two(q, q + 1, engine_op::kMatrix, RandomUnitary(4, rng));
  ASSERT_GE(m.engine.BondWeights()[5].size(), 16u);

  // Projections of the state on either value of qubit 9, normalised. The
  // gates and sweeps cut values below 1e-4 as every update does: states
  // agree within what that drops, and differ by far more.
  const CVec before = DenseOfChain(m.engine).amp;
  std::vector<CVec> states{before};
  for (int v = 0; v < 2; ++v) {
    CVec projected = before;
    double norm = 0.0;
    for (size_t i = 0; i < projected.size(); ++i) {
      if (int((i >> 9) & 1u) != v) projected[i] = 0;
      norm += std::norm(projected[i]);
    }
    for (C& a : projected) a /= std::sqrt(norm);
    states.push_back(projected);
  }
  bool finished = false;
  int interrupted = 0;
  for (long k = 1; !finished && k < 1000; ++k) {
    CpuCoreEngine<double> trial(m.engine);
    finished = !InterruptedAt(k, trial, [&] { trial.Measurequbits({9}, {0}); });
    if (finished) break;
    ++interrupted;
    const CVec now = DenseOfChain(trial).amp;
    double nearest = 1.0;
    for (const CVec& s : states) nearest = std::min(nearest, Distance(now, s));
    EXPECT_LE(nearest, 1e-3) << "interrupted at " << k;
    trial.Measurequbits({9}, {0});
    std::vector<double> p;
    trial.GetProbabilities({9}, p);
    EXPECT_NEAR(p[size_t(trial.GetClbitValue(0))], 1.0, 1e-10) << "interrupted at " << k;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(interrupted, 4);

  m.e().SetSkipBackwardSweep(true);
  m.e().Measurequbits({9}, {0});
  const auto sites = m.engine.Sites();
  const auto weights = m.engine.BondWeights();
  const CVec measured = DenseOfChain(m.engine).amp;
  Dense expected = DenseOfChain(m.engine);
  const Mat gate = RandomUnitary(4, rng);
  const auto data = Data<double>(gate);
  expected.Apply2(1, 2, gate);
  auto apply = [&data](CpuCoreEngine<double>& e) {
    e.ApplyTwoQubitGate(data.data(), 4, 4, engine_op::kMatrix, e.GetQubitPosition(1), e.GetQubitPosition(2));
  };
  finished = false;
  interrupted = 0;
  for (long k = 1; !finished && k < 1000; ++k) {
    CpuCoreEngine<double> trial(m.engine);
    finished = !InterruptedAt(k, trial, [&] { apply(trial); });
    if (!finished) {
      ++interrupted;
      if (k == 1) {
        bool same = trial.BondWeights() == weights;
        for (size_t p = 0; same && p < n; ++p)
          for (size_t v = 0; v < 2; ++v) same = same && trial.Sites()[p].matrices[v] == sites[p].matrices[v];
        EXPECT_TRUE(same) << "the put-off sweep had begun before its first look at the check";
      }
      EXPECT_LE(Distance(DenseOfChain(trial).amp, measured), 1e-3) << "interrupted at " << k;
      apply(trial);
    }
    EXPECT_LE(Distance(DenseOfChain(trial).amp, expected.amp), 1e-3) << "interrupted at " << k;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(interrupted, 6);
}
