// The system-state file: header, engine payload, save from a result, restore
// into a circuit, every refusal, and a fuzz test over damaged files.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "circuit/errors.h"
#include "circuit/quantum_circuit.h"
#include "circuit/registers.h"
#include "engine/cpu_core_engine.h"
#include "execution/backend.h"
#include "execution/job.h"
#include "execution/engine_core.h"
#include "execution/result.h"
#include "execution/run_settings.h"
#include "execution/system_state_file.h"
#include "new_thread.h"
#include "temp_dir_test_base.h"

namespace {

using cd = std::complex<double>;

// ---- a dense state-vector reference, independent of the engine ----------

struct Dense {
  int n;
  std::vector<cd> amp;
  explicit Dense(int qubits) : n(qubits), amp(std::size_t(1) << qubits, 0.0) { amp[0] = 1.0; }
  void One(int q, const cd m[4]) {  // m row-major: [[m0, m1], [m2, m3]]
    const std::size_t bit = std::size_t(1) << q;
    for (std::size_t i = 0; i < amp.size(); ++i) {
      if (i & bit) continue;
      const cd a0 = amp[i], a1 = amp[i | bit];
      amp[i] = m[0] * a0 + m[1] * a1;
      amp[i | bit] = m[2] * a0 + m[3] * a1;
    }
  }
  void CX(int c, int t) {
    for (std::size_t i = 0; i < amp.size(); ++i)
      if ((i >> c & 1) && !(i >> t & 1)) std::swap(amp[i], amp[i | (std::size_t(1) << t)]);
  }
  void CZ(int a, int b) {
    for (std::size_t i = 0; i < amp.size(); ++i)
      if ((i >> a & 1) && (i >> b & 1)) amp[i] = -amp[i];
  }
};

const double kR = 1.0 / std::sqrt(2.0);
const cd kH[4] = {kR, kR, kR, -kR};
const cd kT[4] = {1.0, 0.0, 0.0, std::polar(1.0, M_PI / 4)};

cd RyEntry(double theta, int k) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  const double m[4] = {c, -s, s, c};
  return m[k];
}

// One gate of a test circuit, applied to the engine and to the reference.
struct Op {
  char kind;  // 'h', 't', 'y' (ry), 'x' (cx), 'z' (cz)
  int a, b;
  double theta;
};

std::vector<Op> RandomCircuit(int n, int count, std::mt19937& rng) {
  std::vector<Op> ops;
  // A single qubit takes one-qubit gates only.
  std::uniform_int_distribution<int> qubit(0, n - 1), kind(0, n > 1 ? 4 : 2);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  for (int i = 0; i < count; ++i) {
    Op op{"htyxz"[kind(rng)], qubit(rng), 0, angle(rng)};
    op.b = op.a;
    while (n > 1 && op.b == op.a) op.b = qubit(rng);
    ops.push_back(op);
  }
  return ops;
}

template <typename T>
void Apply(PrecisionEngine<T>& engine, const Op& op) {
  const uint64_t pa = engine.GetQubitPosition(op.a);
  const uint64_t pb = engine.GetQubitPosition(op.b);
  switch (op.kind) {
    case 'h': engine.ApplyH(pa); break;
    case 't': engine.ApplyT(pa); break;
    case 'y': {
      // column-major 2 x 2
      alignas(16) const std::complex<T> m[4] = {T(RyEntry(op.theta, 0).real()), T(RyEntry(op.theta, 2).real()),
                                    T(RyEntry(op.theta, 1).real()), T(RyEntry(op.theta, 3).real())};
      engine.ApplyOneQubitGate(m, 2, 2, pa);
      break;
    }
    case 'x': engine.ApplyCX(pa, pb); break;
    case 'z': engine.ApplyCZ(pa, pb); break;
  }
}

void Apply(Dense& dense, const Op& op) {
  switch (op.kind) {
    case 'h': dense.One(op.a, kH); break;
    case 't': dense.One(op.a, kT); break;
    case 'y': {
      const cd m[4] = {RyEntry(op.theta, 0), RyEntry(op.theta, 1), RyEntry(op.theta, 2), RyEntry(op.theta, 3)};
      dense.One(op.a, m);
      break;
    }
    case 'x': dense.CX(op.a, op.b); break;
    case 'z': dense.CZ(op.a, op.b); break;
  }
}

template <typename T>
double Tolerance() {
  return sizeof(T) == sizeof(double) ? 1e-10 : 2e-4;
}

void ExpectStatesEqual(const std::vector<cd>& actual, const std::vector<cd>& expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_LT(std::abs(actual[i] - expected[i]), tolerance) << i;
}

template <typename T>
std::unique_ptr<CpuCoreEngine<T>> PreparedEngine(int n, int clbits, const std::vector<Op>& ops) {
  auto engine = std::make_unique<CpuCoreEngine<T>>(n, clbits);
  engine->InitializeState(1024, 0.0);
  for (const Op& op : ops) Apply<T>(*engine, op);
  return engine;
}

template <typename T>
std::string PayloadOf(CpuCoreEngine<T>& engine) {
  std::ostringstream out(std::ios::binary);
  engine.SaveSystemState(out);
  return out.str();
}

template <typename T>
void ExpectSameState(const CpuCoreEngine<T>& a, const CpuCoreEngine<T>& b) {
  ASSERT_EQ(a.Sites().size(), b.Sites().size());
  for (std::size_t p = 0; p < a.Sites().size(); ++p) {
    const auto& sa = a.Sites()[p];
    const auto& sb = b.Sites()[p];
    EXPECT_EQ(sa.bond_limit, sb.bond_limit);
    EXPECT_EQ(sa.thread_count, sb.thread_count);
    EXPECT_EQ(sa.max_thread_count, sb.max_thread_count);
    ASSERT_EQ(sa.matrices.size(), sb.matrices.size());
    for (std::size_t k = 0; k < sa.matrices.size(); ++k) EXPECT_TRUE(sa.matrices[k] == sb.matrices[k]);
  }
  EXPECT_EQ(a.BondWeights(), b.BondWeights());
  EXPECT_EQ(a.GetQubitIndexVector(), b.GetQubitIndexVector());
  EXPECT_EQ(a.QubitSequence(), b.QubitSequence());
}

// Runs fn and returns the message of the std::runtime_error it throws; fails
// the test for any other outcome.
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::range_error& e) {
    ADD_FAILURE() << "range_error: " << e.what();
    return e.what();
  } catch (const std::runtime_error& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return "";
}

class PrecisionFlag {
 public:
  explicit PrecisionFlag(bool double_precision) : saved_(is_double_precision.load()) {
    is_double_precision = double_precision ? 1 : 0;
  }
  ~PrecisionFlag() { is_double_precision = saved_; }

 private:
  unsigned char saved_;
};

// ---- engine payload ------------------------------------------------------

template <typename T>
class EnginePayload : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(EnginePayload, Precisions);

TYPED_TEST(EnginePayload, RoundTripReproducesTheStateAndContinues) {
  using T = TypeParam;
  std::mt19937 rng(20240611);
  for (int n : {1, 2, 5, 8}) {
    const std::vector<Op> first = RandomCircuit(n, 40, rng);
    const std::vector<Op> second = RandomCircuit(n, 30, rng);
    auto saved = PreparedEngine<T>(n, 3, first);
    const std::string payload = PayloadOf(*saved);

    CpuCoreEngine<T> loaded(n, 3);
    loaded.ResetState(64);
    std::istringstream in(payload, std::ios::binary);
    loaded.LoadSystemState(in);
    EXPECT_TRUE(loaded.StateLoaded());
    ExpectSameState(*saved, loaded);

    // The next preparation keeps the loaded state; the run continues from it.
    loaded.InitializeState(1024, 0.7);
    Dense dense(n);
    for (const Op& op : first) Apply(dense, op);
    for (const Op& op : second) {
      Apply<T>(loaded, op);
      Apply(dense, op);
    }
    ExpectStatesEqual(loaded.GetStatevector(), dense.amp, Tolerance<T>());
  }
}

TYPED_TEST(EnginePayload, MemorySizeFieldIsRoundedToTheComplexSize) {
  using T = TypeParam;
  // One qubit in |0>: the payload from its size field on takes 40 + (32 + 2 * (16 + E)) + (8 + W) +
  // 16 + 16 bytes, rounded up to a multiple of E.
  const uint64_t E = sizeof(std::complex<T>), W = sizeof(T);
  const uint64_t raw = 40 + (32 + 2 * (16 + E)) + (8 + W) + 16 + 16;
  const uint64_t rounded = (raw + E - 1) / E * E;
  EXPECT_EQ(rounded, sizeof(T) == 8 ? 192u : 168u);
  auto engine = PreparedEngine<T>(1, 0, {});
  const std::string payload = PayloadOf(*engine);
  uint64_t stored;
  std::memcpy(&stored, payload.data() + 8 + 21 + 1, 8);
  EXPECT_EQ(stored, rounded);
  // The file holds the fields without padding.
  EXPECT_EQ(payload.size(), 30 + raw);
}

// Offsets into the payload of a saved engine, for targeted damage.
struct PayloadLayout {
  static constexpr std::size_t kMemorySize = 30;
  static constexpr std::size_t kQubits = 38;
  static constexpr std::size_t kClbits = 46;
  static constexpr std::size_t kSiteCount = 54;
  static constexpr std::size_t kFirstSite = 62;
};

template <typename T>
void PutU64(std::string& bytes, std::size_t offset, uint64_t value) {
  std::memcpy(&bytes[offset], &value, 8);
}

TYPED_TEST(EnginePayload, RefusalsLeaveTheEngineAsItWas) {
  using T = TypeParam;
  std::mt19937 rng(7);
  const std::vector<Op> ops = RandomCircuit(3, 20, rng);
  auto source = PreparedEngine<T>(3, 2, ops);
  const std::string payload = PayloadOf(*source);

  // The target holds a state of its own that every refused load must keep.
  auto target = PreparedEngine<T>(3, 2, RandomCircuit(3, 10, rng));
  const std::vector<cd> before = target->GetStatevector();
  auto load = [&](const std::string& bytes) {
    std::istringstream in(bytes, std::ios::binary);
    target->LoadSystemState(in);
  };
  auto expect_untouched = [&] {
    EXPECT_FALSE(target->StateLoaded());
    ExpectStatesEqual(target->GetStatevector(), before, 1e-12);
  };

  {
    CpuCoreEngine<T> two(2, 2);
    two.ResetState(64);
    std::istringstream in(payload, std::ios::binary);
    EXPECT_EQ(ErrorOf([&] { two.LoadSystemState(in); }), "Number of qubits is not matching. Given: 3 Actual: 2");
  }
  {
    CpuCoreEngine<T> bits(3, 5);
    bits.ResetState(64);
    std::istringstream in(payload, std::ios::binary);
    EXPECT_EQ(ErrorOf([&] { bits.LoadSystemState(in); }), "Number of clbits is not matching. Given: 2 Actual: 5");
  }
  {
    CpuCoreEngine<T> fresh(3, 2);  // no sites until a reset
    std::istringstream in(payload, std::ios::binary);
    EXPECT_EQ(ErrorOf([&] { fresh.LoadSystemState(in); }), "Qubit States are not matching. Given: 3 Actual: 0");
  }

  std::string bad = payload;
  bad[8 + 5] = 'X';
  EXPECT_EQ(ErrorOf([&] { load(bad); }), "Invalid file provided. Key string does not match.");
  expect_untouched();

  bad = payload;
  uint64_t memory_size;
  std::memcpy(&memory_size, &payload[PayloadLayout::kMemorySize], 8);
  PutU64<T>(bad, PayloadLayout::kMemorySize, memory_size + 8);
  EXPECT_EQ(ErrorOf([&] { load(bad); }), "Memory Sizes are not matching. Given: " + std::to_string(memory_size + 8) +
                                             " Found: " + std::to_string(memory_size));
  expect_untouched();

  // Cut inside the first matrix's values.
  EXPECT_EQ(ErrorOf([&] { load(payload.substr(0, PayloadLayout::kFirstSite + 32 + 16 + 3)); }),
            "Error reading from file");
  expect_untouched();

  // A matrix that claims more elements than the file holds is refused before
  // anything is allocated.
  for (uint64_t rows : {uint64_t{1} << 40, std::numeric_limits<uint64_t>::max()}) {
    bad = payload;
    PutU64<T>(bad, PayloadLayout::kFirstSite + 32, rows);
    EXPECT_EQ(ErrorOf([&] { load(bad); }), "Error reading from file");
  }
  // A huge matrix count.
  bad = payload;
  PutU64<T>(bad, PayloadLayout::kFirstSite + 24, uint64_t{1} << 60);
  EXPECT_EQ(ErrorOf([&] { load(bad); }), "Error reading from file");
  expect_untouched();
}

// Structural damage that keeps the memory size right: the payload is rebuilt
// from a tampered copy of the state.
template <typename T>
std::string PayloadWith(const CpuCoreEngine<T>& engine, const std::function<void(std::vector<SiteTensor<T>>&,
                                                                                 std::vector<std::vector<T>>&,
                                                                                 std::vector<uint64_t>&,
                                                                                 std::vector<uint64_t>&)>& tamper) {
  std::vector<SiteTensor<T>> sites = engine.Sites();
  std::vector<std::vector<T>> weights = engine.BondWeights();
  std::vector<uint64_t> index = engine.GetQubitIndexVector();
  std::vector<uint64_t> sequence = engine.QubitSequence();
  tamper(sites, weights, index, sequence);
  // The fields are written here from their description, so the tampered state
  // reaches the reader with a matching memory size.
  std::ostringstream out(std::ios::binary);
  const uint64_t E = sizeof(std::complex<T>);
  uint64_t size = 40;
  for (const auto& s : sites) {
    size += 32;
    for (const auto& m : s.matrices) size += 16 + uint64_t(m.rows()) * uint64_t(m.cols()) * E;
  }
  for (const auto& w : weights) size += 8 + w.size() * sizeof(T);
  size += 16 + 8 * (index.size() + sequence.size());
  size = (size + E - 1) / E * E;
  WriteStringToFile(out, kSystemStateSignature);
  WriteSizeToFile(out, size);
  WriteInt64ToFile(out, int64_t(engine.GetNumberOfQubits()));
  WriteInt64ToFile(out, int64_t(engine.GetNumberOfClbits()));
  WriteSizeToFile(out, sites.size());
  for (const auto& s : sites) {
    WriteInt64ToFile(out, s.bond_limit);
    WriteUInt64ToFile(out, s.thread_count);
    WriteUInt64ToFile(out, s.max_thread_count);
    WriteSizeToFile(out, s.matrices.size());
    for (const auto& m : s.matrices) {
      WriteSizeToFile(out, uint64_t(m.rows()));
      WriteSizeToFile(out, uint64_t(m.cols()));
      WriteBufferToFile(out, m.data(), uint64_t(m.size()) * E);
    }
  }
  WriteSizeToFile(out, weights.size());
  for (const auto& w : weights) {
    WriteSizeToFile(out, w.size());
    WriteBufferToFile(out, w.data(), w.size() * sizeof(T));
  }
  for (const auto* map : {&index, &sequence}) {
    WriteSizeToFile(out, map->size());
    WriteBufferToFile(out, map->data(), map->size() * 8);
  }
  return out.str();
}

TYPED_TEST(EnginePayload, InconsistentStatesAreRefused) {
  using T = TypeParam;
  using Sites = std::vector<SiteTensor<T>>;
  using Weights = std::vector<std::vector<T>>;
  using Map = std::vector<uint64_t>;
  std::mt19937 rng(11);
  // Entangling gates on distant qubits give bonds above 1 and moved qubits.
  std::vector<Op> ops = {{'h', 0, 0, 0}, {'x', 0, 3, 0}, {'h', 1, 0, 0}, {'x', 1, 2, 0}, {'y', 2, 0, 0.3}};
  auto engine = PreparedEngine<T>(4, 0, ops);
  ASSERT_GT(engine->Sites()[1].matrices[0].rows(), 1);

  const std::string valid = PayloadWith<T>(*engine, [](Sites&, Weights&, Map&, Map&) {});
  EXPECT_EQ(valid, PayloadOf(*engine));

  struct Case {
    const char* what;
    std::function<void(Sites&, Weights&, Map&, Map&)> tamper;
  };
  const std::vector<Case> cases = {
      {"three matrices", [](Sites& s, Weights&, Map&, Map&) { s[1].matrices.push_back(s[1].matrices[0]); }},
      {"one matrix", [](Sites& s, Weights&, Map&, Map&) { s[2].matrices.pop_back(); }},
      {"unequal shapes", [](Sites& s, Weights&, Map&, Map&) { s[1].matrices[1].resize(1, 1); }},
      {"bonds that do not chain",
       [](Sites& s, Weights&, Map&, Map&) {
         for (auto& m : s[2].matrices) m.conservativeResizeLike(EngineMatrix<T>::Zero(m.rows() + 1, m.cols()));
       }},
      {"first site with two rows",
       [](Sites& s, Weights&, Map&, Map&) {
         for (auto& m : s[0].matrices) m.conservativeResizeLike(EngineMatrix<T>::Zero(2, m.cols()));
       }},
      {"last site with two columns",
       [](Sites& s, Weights& w, Map&, Map&) {
         for (auto& m : s[3].matrices) m.conservativeResizeLike(EngineMatrix<T>::Zero(m.rows(), 2));
         w[3] = {T(0.5), T(0.5)};
       }},
      {"empty matrices", [](Sites& s, Weights&, Map&, Map&) {
         for (auto& m : s[3].matrices) m.resize(m.rows(), 0);
       }},
      {"a NaN element", [](Sites& s, Weights&, Map&, Map&) { s[1].matrices[0](0, 0) = std::nan(""); }},
      {"an infinite element",
       [](Sites& s, Weights&, Map&, Map&) { s[2].matrices[1](0, 0) = std::numeric_limits<T>::infinity(); }},
      {"weights of the wrong length", [](Sites&, Weights& w, Map&, Map&) { w[1].push_back(T(0.1)); }},
      {"a zero weight", [](Sites&, Weights& w, Map&, Map&) { w[1].back() = T(0); }},
      {"a negative weight", [](Sites&, Weights& w, Map&, Map&) { w[0][0] = T(-1); }},
      {"a NaN weight", [](Sites&, Weights& w, Map&, Map&) { w[3][0] = std::nan(""); }},
      {"a missing weight vector", [](Sites&, Weights& w, Map&, Map&) { w.pop_back(); }},
      {"a short qubit map", [](Sites&, Weights&, Map& i, Map&) { i.pop_back(); }},
      {"a map entry out of range", [](Sites&, Weights&, Map& i, Map&) { i[0] = 9; }},
      {"a repeated qubit", [](Sites&, Weights&, Map& i, Map&) { i[1] = i[0]; }},
      {"maps that are not inverse", [](Sites&, Weights&, Map&, Map& q) { std::swap(q[0], q[1]); }},
      // Consistent chains whose amplitudes were damaged: the norm gives them away.
      {"a site scaled by 1.1",
       [](Sites& s, Weights&, Map&, Map&) {
         for (auto& m : s[2].matrices) m *= T(1.1);
       }},
      {"the weights of a bond doubled",
       [](Sites&, Weights& w, Map&, Map&) {
         for (T& v : w[1]) v *= T(2);
       }},
      {"an element of 1e30", [](Sites& s, Weights&, Map&, Map&) { s[0].matrices[0](0, 0) = T(1e30); }},
      {"an element set to zero",
       [](Sites& s, Weights&, Map&, Map&) {
         for (auto& m : s[0].matrices) m.setZero();
       }},
  };
  for (const Case& c : cases) {
    const std::string payload = PayloadWith<T>(*engine, c.tamper);
    CpuCoreEngine<T> target(4, 0);
    target.ResetState(64);
    std::istringstream in(payload, std::ios::binary);
    EXPECT_EQ(ErrorOf([&] { target.LoadSystemState(in); }), "Invalid file provided.") << c.what;
    EXPECT_FALSE(target.StateLoaded()) << c.what;
    ASSERT_EQ(target.Sites().size(), 4u);
    EXPECT_EQ(target.Sites()[1].matrices[0].rows(), 1) << c.what;
  }
}

// A chain in another gauge stands for the same state: a bond's columns
// scaled by d_c and the next site's rows by 1 / d_c change no amplitude but
// take the chain off canonical form. However slightly (d_c = 1 + c * 1e-9
// in double precision, where read-outs that took it for canonical would be
// off by about as much), the load finds it out, and every qubit reads as the
// circuit's state. A chain as a save writes it is found canonical: it reads
// as it was loaded, without being canonicalised again.
TYPED_TEST(EnginePayload, AChainInAnotherGaugeReadsAsItsState) {
  using T = TypeParam;
  using Sites = std::vector<SiteTensor<T>>;
  using Weights = std::vector<std::vector<T>>;
  using Map = std::vector<uint64_t>;
  const int n = 8;
  std::mt19937 rng(5);
  const std::vector<Op> ops = RandomCircuit(n, 80, rng);
  auto engine = PreparedEngine<T>(n, 0, ops);
  Dense dense(n);
  for (const Op& op : ops) Apply(dense, op);
  const double step = sizeof(T) == sizeof(double) ? 1e-9 : 1e-3;
  for (bool regauged : {false, true}) {
    SCOPED_TRACE(regauged ? "another gauge" : "as saved");
    const std::string payload = PayloadWith<T>(*engine, [&](Sites& s, Weights& w, Map&, Map&) {
      if (!regauged) return;
      for (size_t p = 0; p + 1 < s.size(); ++p) {
        if (w[p].size() < 2) continue;
        for (Eigen::Index c = 0; c < Eigen::Index(w[p].size()); ++c) {
          const T d = T(1 + double(c + 1) * step);
          for (auto& m : s[p].matrices) m.col(c) *= d;
          for (auto& m : s[p + 1].matrices) m.row(c) /= d;
        }
        return;
      }
      ADD_FAILURE() << "no bond to regauge";
    });
    CpuCoreEngine<T> loaded(n, 0);
    loaded.ResetState(64);
    std::istringstream in(payload, std::ios::binary);
    loaded.LoadSystemState(in);
    const std::vector<SiteTensor<T>> sites = loaded.Sites();
    for (int q = 0; q < n; ++q) {
      double one = 0.0;
      for (std::size_t i = 0; i < dense.amp.size(); ++i)
        if ((i >> q) & 1) one += std::norm(dense.amp[i]);
      std::vector<double> p;
      loaded.GetProbabilities({uint64_t(q)}, p);
      EXPECT_NEAR(p[1], one, Tolerance<T>()) << "qubit " << q;
      EXPECT_NEAR(loaded.GetPauliExpectationValue({uint64_t(q)}, "Z").real(), 1 - 2 * one, Tolerance<T>())
          << "qubit " << q;
    }
    bool same = true;
    for (std::size_t p = 0; p < sites.size(); ++p)
      for (std::size_t k = 0; k < 2; ++k) same = same && sites[p].matrices[k] == loaded.Sites()[p].matrices[k];
    EXPECT_EQ(same, !regauged);
  }
}

// A matrix of 0 x (2^64 - 1) has a product that fits any file; each of its
// dimensions must be refused on its own before a matrix is sized from it.
TYPED_TEST(EnginePayload, EachMatrixDimensionIsCheckedOnItsOwn) {
  using T = TypeParam;
  auto engine = PreparedEngine<T>(3, 0, {{'h', 0, 0, 0}, {'x', 0, 1, 0}});
  const std::string valid = PayloadOf(*engine);
  uint64_t signature_length;
  std::memcpy(&signature_length, valid.data(), 8);
  // signature, memory size, qubits, clbits, site count, three site settings, matrix count
  const std::size_t rows_at = 8 + signature_length + 1 + 4 * 8 + 3 * 8 + 8;
  const uint64_t huge = uint64_t(-1);
  const std::vector<std::pair<uint64_t, uint64_t>> shapes = {
      {0, huge}, {huge, 0}, {0, 1}, {1, 0}, {uint64_t(1) << 40, 0}, {0, uint64_t(1) << 62}, {huge, huge}};
  for (const auto& [rows, cols] : shapes) {
    std::string bytes = valid;
    std::memcpy(&bytes[rows_at], &rows, 8);
    std::memcpy(&bytes[rows_at + 8], &cols, 8);
    CpuCoreEngine<T> target(3, 0);
    target.ResetState(64);
    std::istringstream in(bytes, std::ios::binary);
    EXPECT_FALSE(ErrorOf([&] { target.LoadSystemState(in); }).empty()) << rows << " x " << cols;
    EXPECT_FALSE(target.StateLoaded());
  }
  CpuCoreEngine<T> target(3, 0);
  target.ResetState(64);
  std::istringstream in(valid, std::ios::binary);
  target.LoadSystemState(in);
  EXPECT_TRUE(target.StateLoaded());
}

// ---- header --------------------------------------------------------------

SystemStateHeader SampleHeader() {
  SystemStateHeader h;
  h.date = "09/12/2023";
  h.time = "07:05";
  h.circuit_name = "bell";
  h.global_phase = 0.25;
  h.qubit_count = 5;
  h.clbit_count = 3;
  h.quantum_registers = {{2, "q"}, {1, "r"}};
  h.ancilla_registers = {{2, "anc"}};
  h.classical_registers = {{3, "c"}};
  h.final_layout = {4, 3, 2, 1, 0};
  h.precision = 1;
  return h;
}

// SampleHeader with three bits in three registers: a plain one, an output
// and one that discards, and stored ones in bits 0 and 1.
SystemStateHeader MarkedHeader() {
  SystemStateHeader h = SampleHeader();
  h.classical_registers = {{1, "c"}, {1, "out"}, {1, "gone"}};
  h.classical_registers[1].is_output = true;
  h.classical_registers[2].discards = true;
  h.clbits_holding_one = {0, 1};
  return h;
}

// MarkedHeader with a bit that stores 0 beside those that store 1.
SystemStateHeader StoredZeroHeader() {
  SystemStateHeader h = MarkedHeader();
  h.classical_registers.push_back({2, "z"});
  h.clbit_count = 5;
  h.clbits_storing_zero = {2, 4};
  return h;
}

std::string HeaderBytes(const SystemStateHeader& h) {
  std::ostringstream out(std::ios::binary);
  WriteSystemStateHeader(out, h);
  return out.str();
}

SystemStateHeader ReadHeader(const std::string& bytes, bool double_precision) {
  std::istringstream in(bytes, std::ios::binary);
  StateFileReader reader(in);
  return ReadSystemStateHeader(reader, double_precision);
}

TEST(StateFileHeader, WritesWhatItReadsAndItsOwnSize) {
  const SystemStateHeader h = SampleHeader();
  const std::string bytes = HeaderBytes(h);
  EXPECT_EQ(SystemStateHeaderSize(h), bytes.size());
  // 48 + (10 + 9) + (5 + 9) + 8 + (4 + 9) + 32 + (4 + 1 + 9) + (4 + 1 + 9) +
  // (4 + 3 + 9) + (4 + 1 + 9) + 16 + 40 + 24
  EXPECT_EQ(bytes.size(), 272u);
  const SystemStateHeader r = ReadHeader(bytes, true);
  EXPECT_EQ(r.version, 2);
  EXPECT_EQ(r.date, h.date);
  EXPECT_EQ(r.time, h.time);
  EXPECT_EQ(r.header_size, bytes.size());
  EXPECT_EQ(r.circuit_name, "bell");
  EXPECT_EQ(r.global_phase, 0.25);
  EXPECT_EQ(r.qubit_count, 5);
  EXPECT_EQ(r.clbit_count, 3);
  ASSERT_EQ(r.quantum_registers.size(), 2u);
  EXPECT_EQ(r.quantum_registers[1].name, "r");
  EXPECT_EQ(r.ancilla_registers[0].size, 2);
  EXPECT_EQ(r.classical_registers[0].name, "c");
  EXPECT_EQ(r.final_layout, h.final_layout);
  EXPECT_EQ(r.precision, 1u);
  // Strings are length, bytes, NUL; the file opens with the signature.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x15\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(8, 22), std::string("55aaHNZEAVYETNAEK55AA\0", 22));
  EXPECT_EQ(bytes.substr(30 + 8, 10), std::string("00.02.000\0", 10));
}

// Byte offsets of the fields of SampleHeader's bytes.
struct HeaderLayout {
  static constexpr std::size_t kVersion = 30;
  static constexpr std::size_t kDate = 48;
  static constexpr std::size_t kHeaderSize = 48 + 19 + 14;
  static constexpr std::size_t kName = kHeaderSize + 8;
  static constexpr std::size_t kPhase = kName + 13;
  static constexpr std::size_t kQubits = kPhase + 8;
  static constexpr std::size_t kClbits = kQubits + 8;
  static constexpr std::size_t kQuantumCount = kClbits + 8;
  static constexpr std::size_t kFirstQuantumSize = kQuantumCount + 8;
  static constexpr std::size_t kAncillaCount = kFirstQuantumSize + 14 + 14;
  static constexpr std::size_t kClassicalCount = kAncillaCount + 8 + 16;
  static constexpr std::size_t kLayoutCount = kClassicalCount + 8 + 14;
  static constexpr std::size_t kPrecision = kLayoutCount + 8 + 40;
  static constexpr std::size_t kEndMark = kPrecision + 8;
};

std::string Patched(std::string bytes, std::size_t offset, const void* value, std::size_t size) {
  std::memcpy(&bytes[offset], value, size);
  return bytes;
}
std::string PatchedU64(const std::string& bytes, std::size_t offset, uint64_t value) {
  return Patched(bytes, offset, &value, 8);
}
std::string PatchedI32(const std::string& bytes, std::size_t offset, int32_t value) {
  return Patched(bytes, offset, &value, 4);
}

// A version-1 header: the same fields without precision and end mark.
std::string LegacyHeaderBytes(const SystemStateHeader& h) {
  std::string bytes = HeaderBytes(h);
  bytes.replace(HeaderLayout::kVersion + 8, 9, "00.01.000");
  return bytes.substr(0, bytes.size() - 16);
}

TEST(StateFileHeader, LayoutOffsetsMatch) {
  const std::string bytes = HeaderBytes(SampleHeader());
  uint64_t value;
  std::memcpy(&value, &bytes[HeaderLayout::kHeaderSize], 8);
  EXPECT_EQ(value, bytes.size());
  std::memcpy(&value, &bytes[HeaderLayout::kEndMark], 8);
  EXPECT_EQ(value, 4u);
  EXPECT_EQ(HeaderLayout::kEndMark + 8, bytes.size());
}

TEST(StateFileHeader, ReadsVersionOneOnlyInDoublePrecision) {
  const std::string bytes = LegacyHeaderBytes(SampleHeader());
  const SystemStateHeader r = ReadHeader(bytes, true);
  EXPECT_EQ(r.version, 1);
  EXPECT_EQ(r.final_layout.size(), 5u);
  EXPECT_EQ(ErrorOf([&] { ReadHeader(bytes, false); }),
            "You are restoring from a system state generated in double precision. Set the backend for double "
            "precision.");
}

TEST(StateFileHeader, RefusalMessages) {
  const std::string valid = HeaderBytes(SampleHeader());
  using L = HeaderLayout;
  const std::string mismatch_ds =
      "Invalid file provided. Precision Mismatch. Backend is set to double precision, whereas the provided file is "
      "single precision. Set the precision in the 'HalcyonForgeProvider.get_backend' API";
  const std::string mismatch_sd =
      "Invalid file provided. Precision Mismatch. Backend is set to single precision, whereas the provided file is "
      "double precision. Set the precision in the 'HalcyonForgeProvider.get_backend' API";
  const std::string counts = "Invalid number of qubits or classical bits described";
  SystemStateHeader too_many = SampleHeader();
  too_many.quantum_registers = {{1001, "q"}};
  too_many.ancilla_registers.clear();
  too_many.qubit_count = 1001;
  too_many.final_layout.clear();
  SystemStateHeader no_qubits = SampleHeader();
  no_qubits.quantum_registers = {{0, "q"}};
  no_qubits.ancilla_registers.clear();
  no_qubits.qubit_count = 0;
  no_qubits.final_layout.clear();
  SystemStateHeader many_bits = SampleHeader();
  many_bits.classical_registers = {{int32_t(kStateFileMaxClbits + 1), "c"}};
  many_bits.clbit_count = kStateFileMaxClbits + 1;
  SystemStateHeader overflow = SampleHeader();
  overflow.classical_registers = {{INT32_MAX, "a"}, {INT32_MAX, "b"}, {2, "c"}};  // wraps in 32 bits
  overflow.clbit_count = 0;
  SystemStateHeader long_layout = SampleHeader();
  long_layout.final_layout = {0, 1, 2, 3, 4, 5};
  SystemStateHeader repeated_layout = SampleHeader();
  repeated_layout.final_layout = {0, 1, 2, 3, 3};
  SystemStateHeader wild_layout = SampleHeader();
  wild_layout.final_layout = {0, 1, 2, 3, 99};
  SystemStateHeader nan_phase = SampleHeader();
  nan_phase.global_phase = std::nan("");
  SystemStateHeader inf_phase = SampleHeader();
  inf_phase.global_phase = -INFINITY;
  // Register names are taken whole or not at all: a NUL inside one would cut
  // it to another name.
  SystemStateHeader nul_in_quantum = SampleHeader();
  nul_in_quantum.quantum_registers[1].name = std::string("r\0q", 3);
  SystemStateHeader nul_ending_ancilla = SampleHeader();
  nul_ending_ancilla.ancilla_registers[0].name = std::string("anc\0", 4);
  SystemStateHeader nul_starting_classical = SampleHeader();
  nul_starting_classical.classical_registers[0].name = std::string("\0c", 2);
  // The first quantum register's name "q": length at +4, text at +12, its NUL at +13.
  const std::size_t first_name_end = L::kFirstQuantumSize + 4 + 8 + 1;

  struct Case {
    std::string bytes;
    bool double_precision;
    std::string message;
  };
  const std::vector<Case> cases = {
      {valid.substr(0, 10) + "X" + valid.substr(11), true, "Invalid file provided. Key string does not match."},
      {Patched(valid, L::kVersion + 8 + 1, "1", 1), true, "Invalid file provided. File version is not supported."},
      {Patched(valid, L::kVersion + 8 + 4, "5", 1), true, "Invalid file provided. File version is not supported."},
      {PatchedU64(valid, L::kPrecision, 0), true, mismatch_ds},
      {valid, false, mismatch_sd},
      {PatchedU64(valid, L::kPrecision, 7), true, "Invalid file provided."},
      {PatchedU64(valid, L::kEndMark, 5), true, "Invalid file provided."},
      {PatchedU64(valid, L::kEndMark, 0), true, "Invalid file provided."},
      {PatchedU64(valid, L::kQubits, 6), true, counts},
      {PatchedU64(valid, L::kClbits, 2), true, counts},
      {PatchedU64(valid, L::kClbits, uint64_t(-3)), true, counts},
      {PatchedI32(PatchedU64(valid, L::kQubits, 2), L::kFirstQuantumSize, -1), true, counts},
      {HeaderBytes(too_many), true, counts},
      {HeaderBytes(no_qubits), true, counts},
      {HeaderBytes(many_bits), true, counts},
      {HeaderBytes(overflow), true, counts},
      {HeaderBytes(long_layout), true, "Invalid file provided."},
      {HeaderBytes(repeated_layout), true, "Invalid file provided."},
      {HeaderBytes(wild_layout), true, "Invalid file provided."},
      {HeaderBytes(nan_phase), true, "Invalid file provided."},
      {HeaderBytes(inf_phase), true, "Invalid file provided."},
      {HeaderBytes(nul_in_quantum), true, "Invalid file provided."},
      {HeaderBytes(nul_ending_ancilla), true, "Invalid file provided."},
      {HeaderBytes(nul_starting_classical), true, "Invalid file provided."},
      {Patched(valid, first_name_end, "!", 1), true, "Invalid file provided."},
      {Patched(valid, L::kClassicalCount + 8 + 4 + 8 + 1, "c", 1), true, "Invalid file provided."},
      // Lengths and counts beyond the bytes that remain.
      {PatchedU64(valid, L::kDate, 1000), true, "Error reading from file"},
      {PatchedU64(valid, L::kDate, uint64_t(-1)), true, "Insufficient memory."},
      {PatchedU64(valid, L::kDate, uint64_t(-2)), true, "Error reading from file"},
      {PatchedU64(valid, L::kQuantumCount, uint64_t(1) << 62), true, "Error reading from file"},
      {PatchedU64(valid, L::kAncillaCount, 1000), true, "Error reading from file"},
      {PatchedU64(valid, L::kLayoutCount, uint64_t(1) << 61), true, "Error reading from file"},
      {PatchedU64(valid, L::kLayoutCount, 8), true, "Error reading from file"},
      {std::string(), true, "Error reading from file"},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(ErrorOf([&] { ReadHeader(cases[k].bytes, cases[k].double_precision); }), cases[k].message)
        << "case " << k;
  }

  // A wrong header size does not matter.
  EXPECT_NO_THROW(ReadHeader(PatchedU64(valid, L::kHeaderSize, 12345), true));
  // A string whose terminator is not NUL still ends where its length says.
  EXPECT_EQ(ReadHeader(Patched(valid, L::kName + 8 + 4, "!", 1), true).circuit_name, "bell");
}

TEST(StateFileHeader, EveryCutIsARefusedRead) {
  for (const SystemStateHeader& h : {SampleHeader(), MarkedHeader(), StoredZeroHeader()}) {
    const std::string valid = HeaderBytes(h);
    for (std::size_t cut = 0; cut < valid.size(); ++cut) {
      EXPECT_EQ(ErrorOf([&] { ReadHeader(valid.substr(0, cut), true); }), "Error reading from file") << cut;
    }
  }
}

TEST(StateFileHeader, MarksOfTheClassicalBitsMakeTheNewestVersion) {
  const SystemStateHeader h = MarkedHeader();
  const std::string bytes = HeaderBytes(h);
  EXPECT_EQ(SystemStateHeaderSize(h), bytes.size());
  // The version-2 bytes of the same header and, after the classical
  // registers, their count and marks and the stored ones: 8 + 3 * 8 + 8 + 2 * 8.
  SystemStateHeader plain = h;
  for (auto& reg : plain.classical_registers) reg.is_output = reg.discards = false;
  plain.clbits_holding_one.clear();
  EXPECT_EQ(bytes.size(), HeaderBytes(plain).size() + 56);
  EXPECT_EQ(bytes.substr(HeaderLayout::kVersion + 8, 10), std::string("00.03.000\0", 10));
  const SystemStateHeader r = ReadHeader(bytes, true);
  EXPECT_EQ(r.version, 3);
  ASSERT_EQ(r.classical_registers.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(r.classical_registers[k].name, h.classical_registers[k].name) << k;
    EXPECT_EQ(r.classical_registers[k].is_output, h.classical_registers[k].is_output) << k;
    EXPECT_EQ(r.classical_registers[k].discards, h.classical_registers[k].discards) << k;
  }
  EXPECT_EQ(r.clbits_holding_one, h.clbits_holding_one);
  EXPECT_EQ(r.final_layout, h.final_layout);
  EXPECT_EQ(r.end_mark, 4u);
  // A stored 1 alone, or a mark alone, asks for version 3 too.
  SystemStateHeader one_value = plain;
  one_value.clbits_holding_one = {0};
  EXPECT_EQ(SystemStateVersionFor(one_value), 3);
  SystemStateHeader one_mark = plain;
  one_mark.classical_registers[2].discards = true;
  EXPECT_EQ(SystemStateVersionFor(one_mark), 3);
  EXPECT_EQ(SystemStateVersionFor(plain), 2);
  EXPECT_EQ(ReadHeader(HeaderBytes(plain), true).version, 2);
}

TEST(StateFileHeader, DamagedMarksAreRefused) {
  const std::string valid = HeaderBytes(MarkedHeader());
  // Offsets in MarkedHeader's bytes: the marks follow the classical registers
  // c (1), out (1) and gone (1), whose records take 13 + name bytes each.
  const std::size_t marks_count = HeaderLayout::kClassicalCount + 8 + (13 + 1) + (13 + 3) + (13 + 4);
  const std::size_t first_mark = marks_count + 8;
  const std::size_t ones_count = first_mark + 3 * 8;
  const std::size_t first_one = ones_count + 8;
  struct Case {
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {PatchedU64(valid, marks_count, 2), "Invalid file provided."},
      {PatchedU64(valid, marks_count, 4), "Invalid file provided."},
      {PatchedU64(valid, first_mark, 4), "Invalid file provided."},
      {PatchedU64(valid, first_mark, uint64_t(-1)), "Invalid file provided."},
      // The ones must be distinct bits of the circuit, ascending.
      {PatchedU64(valid, first_one, 2), "Invalid file provided."},
      {PatchedU64(valid, first_one + 8, 0), "Invalid file provided."},
      {PatchedU64(valid, first_one + 8, 3), "Invalid file provided."},
      {PatchedU64(valid, first_one + 8, uint64_t(-1)), "Invalid file provided."},
      // A count beyond the bytes that remain.
      {PatchedU64(valid, ones_count, uint64_t(1) << 61), "Error reading from file"},
      {PatchedU64(valid, ones_count, uint64_t(-1)), "Error reading from file"},
      {PatchedU64(valid, ones_count, 100), "Error reading from file"},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(ErrorOf([&] { ReadHeader(cases[k].bytes, true); }), cases[k].message) << "case " << k;
  }
  // A count of ones that leaves bytes for the rest but misreads them ends at
  // the layout or the end mark.
  EXPECT_NE(ErrorOf([&] { ReadHeader(PatchedU64(valid, ones_count, 1), true); }), "");
  EXPECT_NO_THROW(ReadHeader(valid, true));
}

TEST(StateFileHeader, StoredZerosMakeVersionFour) {
  const SystemStateHeader h = StoredZeroHeader();
  const std::string bytes = HeaderBytes(h);
  EXPECT_EQ(SystemStateHeaderSize(h), bytes.size());
  EXPECT_EQ(SystemStateVersionFor(h), 4);
  EXPECT_EQ(bytes.substr(HeaderLayout::kVersion + 8, 10), std::string("00.04.000\0", 10));
  // The version-3 bytes of the same header and, after the stored ones, the
  // count of stored zeros and their indices: 8 + 2 * 8.
  SystemStateHeader ones_only = h;
  ones_only.clbits_storing_zero.clear();
  EXPECT_EQ(SystemStateVersionFor(ones_only), 3);
  EXPECT_EQ(bytes.size(), HeaderBytes(ones_only).size() + 24);
  const SystemStateHeader r = ReadHeader(bytes, true);
  EXPECT_EQ(r.version, 4);
  EXPECT_EQ(r.clbits_holding_one, h.clbits_holding_one);
  EXPECT_EQ(r.clbits_storing_zero, h.clbits_storing_zero);
  EXPECT_EQ(r.classical_registers.size(), 4u);
  EXPECT_TRUE(r.classical_registers[1].is_output);
  EXPECT_EQ(r.final_layout, h.final_layout);
  // A stored 0 alone asks for it too, without marks or ones.
  SystemStateHeader zero_alone = SampleHeader();
  zero_alone.clbits_storing_zero = {0};
  EXPECT_EQ(SystemStateVersionFor(zero_alone), 4);
  EXPECT_EQ(ReadHeader(HeaderBytes(zero_alone), true).clbits_storing_zero, std::vector<uint64_t>{0});
  // Older versions read as they did: no stored zeros.
  EXPECT_TRUE(ReadHeader(HeaderBytes(ones_only), true).clbits_storing_zero.empty());
}

TEST(StateFileHeader, DamagedStoredZerosAreRefused) {
  const std::string valid = HeaderBytes(StoredZeroHeader());
  // The zeros follow the ones {0, 1}, after the marks of the classical
  // registers c, out, gone and z, whose records take 13 + name bytes each.
  const std::size_t marks_count =
      HeaderLayout::kClassicalCount + 8 + (13 + 1) + (13 + 3) + (13 + 4) + (13 + 1);
  const std::size_t zeros_count = marks_count + 8 + 4 * 8 + 8 + 2 * 8;
  const std::size_t first_zero = zeros_count + 8;
  ASSERT_NO_THROW(ReadHeader(valid, true));
  struct Case {
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Distinct bits of the circuit, ascending, none that stores 1 too.
      {PatchedU64(valid, first_zero, 4), "Invalid file provided."},
      {PatchedU64(valid, first_zero + 8, 2), "Invalid file provided."},
      {PatchedU64(valid, first_zero + 8, 5), "Invalid file provided."},
      {PatchedU64(valid, first_zero + 8, uint64_t(-1)), "Invalid file provided."},
      {PatchedU64(valid, first_zero, 1), "Invalid file provided."},
      {PatchedU64(PatchedU64(valid, first_zero, 0), first_zero + 8, 3), "Invalid file provided."},
      // A count beyond the bytes that remain.
      {PatchedU64(valid, zeros_count, uint64_t(1) << 61), "Error reading from file"},
      {PatchedU64(valid, zeros_count, uint64_t(-1)), "Error reading from file"},
      {PatchedU64(valid, zeros_count, 100), "Error reading from file"},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(ErrorOf([&] { ReadHeader(cases[k].bytes, true); }), cases[k].message) << "case " << k;
  }
  // The same zeros under the version-3 name are read as the layout count.
  EXPECT_NE(ErrorOf([&] { ReadHeader(Patched(valid, HeaderLayout::kVersion + 8 + 4, "3", 1), true); }), "");
}

TEST(StateFilePrimitives, AFailedWriteIsReported) {
  std::ofstream full("/dev/full", std::ios::binary);
  if (!full.is_open()) GTEST_SKIP() << "no /dev/full";
  // Larger than any stream buffer, so the write reaches the device at once.
  EXPECT_EQ(ErrorOf([&] { WriteStringToFile(full, std::string(1 << 20, 'x')); }), "Error writing to file.");
  EXPECT_FALSE(full.is_open());
}

// ---- files: save from a result, restore into a circuit --------------------

// Caps the size of the files this process writes while it lives; SIGXFSZ is
// ignored meanwhile, so a write past the cap fails instead of ending the test.
// Only the soft limit moves, and never above the hard one (`ulimit -f` sets
// both, and a hard limit never goes back up).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = saved_;
    cap.rlim_cur = std::min(bytes, saved_.rlim_max);
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

// This binary's own fclose, which hands every call on to the C library's
// and, while failing_close is set, reports a failure after closing, as a
// close on a full network disk can. Builds under a sanitizer keep the
// sanitizer's and skip the tests that need it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HFL_FAILS_CLOSES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define HFL_FAILS_CLOSES 0
#endif
#endif
#ifndef HFL_FAILS_CLOSES
#define HFL_FAILS_CLOSES 1
#endif

std::atomic<bool> failing_close{false};

}  // namespace

#if HFL_FAILS_CLOSES
extern "C" int fclose(FILE* stream) {
  using Close = int (*)(FILE*);
  static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
  const int result = next(stream);
  if (!failing_close.load()) return result;
  errno = EIO;
  return EOF;
}
#endif

namespace {

class StateFiles : public TempDirTest {
 protected:
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
};

// A finished run as the run code leaves it: a circuit, a result holding the
// core, the engine after the circuit's gates.
struct FinishedRun {
  std::shared_ptr<QuantumCircuit> circuit;
  std::shared_ptr<HalcyonForge::Result> result;
  std::shared_ptr<EngineCore> core;
};

FinishedRun MakeFinishedRun(bool double_precision, const std::vector<Op>& ops, bool complete = true) {
  CircuitRegisters regs;
  regs.quantum = {std::make_shared<QuantumRegister>(3, "data"), std::make_shared<QuantumRegister>(1, "flag")};
  regs.ancilla = {std::make_shared<AncillaRegister>(2, "work")};
  regs.classical = {std::make_shared<ClassicalRegister>(2, "c0"), std::make_shared<ClassicalRegister>(3, "c1")};
  FinishedRun run;
  run.circuit = std::make_shared<QuantumCircuit>(regs, "saved circuit", 0.5);
  run.circuit->qubit_order.layout = {1, 0, 2, 3, 4, 5};
  run.result = std::make_shared<HalcyonForge::Result>();
  run.result->SetCircuit(run.circuit);
  run.core = MakeEngineCore(6, 5, nullptr, run.result, double_precision, EngineSettings());
  run.core->engine->InitializeState(64, 0.5);
  for (const Op& op : ops) {
    if (double_precision) {
      Apply<double>(dynamic_cast<PrecisionEngine<double>&>(*run.core->engine), op);
    } else {
      Apply<float>(dynamic_cast<PrecisionEngine<float>&>(*run.core->engine), op);
    }
  }
  if (complete) run.result->Complete(run.core, true);
  return run;
}

std::vector<cd> DenseWithPhase(int n, const std::vector<Op>& ops, double phase) {
  Dense dense(n);
  for (const Op& op : ops) Apply(dense, op);
  for (cd& a : dense.amp) a *= std::polar(1.0, phase);
  return dense.amp;
}

TEST_F(StateFiles, SaveAndRestoreInBothPrecisions) {
  std::mt19937 rng(99);
  for (bool double_precision : {true, false}) {
    PrecisionFlag flag(double_precision);
    const std::vector<Op> first = RandomCircuit(6, 40, rng);
    const std::vector<Op> second = RandomCircuit(6, 25, rng);
    FinishedRun run = MakeFinishedRun(double_precision, first);
    const std::string path = Path(double_precision ? "deep/er/double.state" : "single.state");
    SaveSystemStateToDiskFile(*run.result, path);

    const int32_t qubit_counter = next_qubit_index.load();
    std::shared_ptr<QuantumCircuit> restored = RestoreCircuitFromStateFile(path, "");
    EXPECT_EQ(next_qubit_index.load(), qubit_counter + 4);
    EXPECT_EQ(restored->name, "saved circuit");
    EXPECT_EQ(restored->global_phase, 0.5);
    EXPECT_EQ(restored->total_qubits, 6u);
    EXPECT_EQ(restored->num_qubits, 4u);
    EXPECT_EQ(restored->num_ancillas, 2u);
    EXPECT_EQ(restored->num_clbits, 5u);
    ASSERT_EQ(restored->quantum_registers.size(), 2u);
    EXPECT_EQ(restored->quantum_registers[1]->name, "flag");
    EXPECT_EQ(restored->quantum_registers[1]->start, 3);
    EXPECT_EQ(restored->ancilla_registers[0]->name, "work");
    EXPECT_EQ(restored->ancilla_registers[0]->start, 4);
    ASSERT_EQ(restored->classical_registers.size(), 2u);
    EXPECT_EQ(restored->classical_registers[1]->size, 3);
    EXPECT_EQ(restored->classical_registers[1]->start, 2);
    EXPECT_EQ(restored->qubit_order.layout, run.circuit->qubit_order.layout);
    EXPECT_EQ(restored->qubit_used.size(), 6u);
    EXPECT_EQ(restored->clbit_slots.size(), 5u);
    EXPECT_TRUE(restored->incremental_execution);
    ASSERT_TRUE(restored->engine_core && restored->engine_core->engine);
    EXPECT_EQ(restored->engine_core->engine->IsDoublePrecision(), double_precision);

    EngineClass& engine = *restored->engine_core->engine;
    if (double_precision) {
      ExpectSameState(dynamic_cast<CpuCoreEngine<double>&>(*run.core->engine),
                      dynamic_cast<CpuCoreEngine<double>&>(engine));
    } else {
      ExpectSameState(dynamic_cast<CpuCoreEngine<float>&>(*run.core->engine),
                      dynamic_cast<CpuCoreEngine<float>&>(engine));
    }
    // The next run continues from the stored state.
    engine.InitializeState(64, restored->global_phase);
    for (const Op& op : second) {
      if (double_precision) {
        Apply<double>(dynamic_cast<PrecisionEngine<double>&>(engine), op);
      } else {
        Apply<float>(dynamic_cast<PrecisionEngine<float>&>(engine), op);
      }
    }
    std::vector<Op> all = first;
    all.insert(all.end(), second.begin(), second.end());
    const double tolerance = double_precision ? 1e-10 : 2e-4;
    ExpectStatesEqual(engine.GetStatevector(), DenseWithPhase(6, all, 0.5), tolerance);

    // A name given to the constructor replaces the stored one.
    EXPECT_EQ(RestoreCircuitFromStateFile(path, "renamed")->name, "renamed");
    // Saving over an existing file replaces it.
    FinishedRun other = MakeFinishedRun(double_precision, {});
    SaveSystemStateToDiskFile(*other.result, path);
    const std::vector<cd> zero = RestoreCircuitFromStateFile(path, "")->engine_core->engine->GetStatevector();
    EXPECT_LT(std::abs(zero[0] - std::polar(1.0, 0.5)), tolerance);
  }
}

TEST_F(StateFiles, HeaderOfASavedFile) {
  PrecisionFlag flag(true);
  FinishedRun run = MakeFinishedRun(true, {{'h', 0, 1, 0}});
  const std::string path = Path("header.state");
  SaveSystemStateToDiskFile(*run.result, path);
  const std::string bytes = Read(path);
  std::istringstream in(bytes, std::ios::binary);
  StateFileReader reader(in);
  const SystemStateHeader h = ReadSystemStateHeader(reader, true);
  EXPECT_EQ(h.header_size, bytes.size() - reader.Remaining());
  ASSERT_EQ(h.date.size(), 10u);
  EXPECT_EQ(h.date[2], '/');
  EXPECT_EQ(h.date[5], '/');
  ASSERT_EQ(h.time.size(), 5u);
  EXPECT_EQ(h.time[2], ':');
  EXPECT_EQ(h.qubit_count, 6);
  EXPECT_EQ(h.clbit_count, 5);
  EXPECT_EQ(h.precision, 1u);
}

TEST_F(StateFiles, StoredValuesComeBackInTheOldestVersionThatSaysThem) {
  PrecisionFlag flag(true);
  struct Case {
    std::vector<int64_t> slots;
    const char* version;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0}, "00.02.000"},
      {{0, kClbitStoresOne, 0, 0, kClbitStoresOne}, "00.03.000"},
      {{kClbitStoresZero, kClbitStoresOne, 0, kClbitStoresZero, 0}, "00.04.000"},
      {{0, 0, kClbitStoresZero, 0, 0}, "00.04.000"},
  };
  for (const Case& c : cases) {
    FinishedRun run = MakeFinishedRun(true, {{'h', 0, 1, 0}}, false);
    run.circuit->clbit_slots = c.slots;
    run.result->Complete(run.core, true);
    const std::string path = Path("stored.state");
    SaveSystemStateToDiskFile(*run.result, path);
    EXPECT_EQ(Read(path).substr(HeaderLayout::kVersion + 8, 10), std::string(c.version, 9) + '\0') << c.version;
    const std::shared_ptr<QuantumCircuit> restored = RestoreCircuitFromStateFile(path, "");
    EXPECT_EQ(restored->clbit_slots, c.slots) << c.version;
  }
}

TEST_F(StateFiles, PrecisionComesFromTheEngineThatSaved) {
  // The flag changed after a single-precision run: the file still says single.
  FinishedRun run = MakeFinishedRun(false, {{'h', 0, 1, 0}});
  PrecisionFlag flag(true);
  const std::string path = Path("single_after_switch.state");
  SaveSystemStateToDiskFile(*run.result, path);
  EXPECT_EQ(ErrorOf([&] { RestoreCircuitFromStateFile(path, ""); }),
            "Invalid file provided. Precision Mismatch. Backend is set to double precision, whereas the provided file "
            "is single precision. Set the precision in the 'HalcyonForgeProvider.get_backend' API");
  is_double_precision = 0;
  EXPECT_NO_THROW(RestoreCircuitFromStateFile(path, ""));
}

TEST_F(StateFiles, SaveRefusals) {
  PrecisionFlag flag(true);
  HalcyonForge::Result empty;
  EXPECT_EQ(ErrorOf([&] { SaveSystemStateToDiskFile(empty, Path("x")); }),
            "Core is not available. Unable to find system state.");

  FinishedRun no_circuit = MakeFinishedRun(true, {});
  auto bare = std::make_shared<HalcyonForge::Result>();
  bare->Complete(no_circuit.core, false);
  EXPECT_EQ(ErrorOf([&] { SaveSystemStateToDiskFile(*bare, Path("x")); }),
            "Result, unable to retrieve the QuantumCircuit.");

  FinishedRun unfinished = MakeFinishedRun(true, {}, false);
  unfinished.result->SetEngineCore(unfinished.core, false);
  EXPECT_EQ(ErrorOf([&] { SaveSystemStateToDiskFile(*unfinished.result, Path("never")); }),
            "Job not completed yet. Try again later.");
  EXPECT_NE(access(Path("never").c_str(), F_OK), 0);

  FinishedRun run = MakeFinishedRun(true, {});
  Write(Path("plain"), "x");
  const std::string blocked = Path("plain/sub/file.state");
  EXPECT_EQ(ErrorOf([&] { SaveSystemStateToDiskFile(*run.result, blocked); }),
            "Unable to create the path: " + blocked);
  EXPECT_EQ(ErrorOf([&] { SaveSystemStateToDiskFile(*run.result, dir_); }), "Unable to open the file: " + dir_);
  // Only a regular file or a new one is written: a FIFO without a reader
  // would hold the open for ever, and devices take no state file.
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/full")}) {
    EXPECT_EQ(ErrorOf([&] { SaveSystemStateToDiskFile(*run.result, path); }), "Unable to open the file: " + path);
  }
  // A write that fails part-way is reported, and leaves the file it was to
  // replace as it was, or no file where there was none.
  SaveSystemStateToDiskFile(*run.result, Path("kept.state"));
  const std::string kept = Read(Path("kept.state"));
  ASSERT_GT(kept.size(), 200u);
  {
    FileSizeLimit limit(200);
    for (const char* name : {"capped.state", "kept.state"}) {
      EXPECT_EQ(ErrorOf([&] { SaveSystemStateToDiskFile(*run.result, Path(name)); }), "Error writing to file.")
          << name;
    }
  }
  EXPECT_NE(access(Path("capped.state").c_str(), F_OK), 0);
  EXPECT_EQ(Read(Path("kept.state")), kept);
}

TEST_F(StateFiles, TheHeaderIsTheRunsAndMustMatchItsState) {
  PrecisionFlag flag(true);
  FinishedRun run = MakeFinishedRun(true, {{'h', 0, 1, 0}});
  // The description a run gives its core; the circuit changes after the run.
  run.core->description = std::make_shared<StateDescription>(DescribeCircuit(*run.circuit));
  run.circuit->global_phase = 2.0;
  run.circuit->qubit_order.layout.clear();
  SaveSystemStateToDiskFile(*run.result, Path("kept.state"));
  std::shared_ptr<QuantumCircuit> restored = RestoreCircuitFromStateFile(Path("kept.state"), "");
  EXPECT_EQ(restored->global_phase, 0.5);
  EXPECT_EQ(restored->qubit_order.layout, (std::vector<uint64_t>{1, 0, 2, 3, 4, 5}));
  // Bits the circuit gains while it links the core go to the engine and to
  // the description together.
  run.circuit->AddClBits(2, "late");
  EXPECT_EQ(run.core->engine->GetNumberOfClbits(), 7u);
  ASSERT_EQ(run.core->description->classical_registers.size(), 3u);
  EXPECT_EQ(run.core->description->classical_registers[2].name, "late");
  SaveSystemStateToDiskFile(*run.result, Path("kept.state"));
  EXPECT_EQ(RestoreCircuitFromStateFile(Path("kept.state"), "")->num_clbits, 7u);
  // A description out of step with the engine is never written: the file
  // it was to replace stays, and no new one is made.
  const std::string kept = Read(Path("kept.state"));
  run.core->description->clbit_count = 5;
  const char* const refusal =
      "The circuit of this result no longer describes the state of its run; the state is not saved.";
  for (const char* name : {"kept.state", "new/never.state"}) {
    EXPECT_EQ(ErrorOf([&] { SaveSystemStateToDiskFile(*run.result, Path(name)); }), refusal) << name;
  }
  EXPECT_EQ(Read(Path("kept.state")), kept);
  EXPECT_NE(access(Path("new").c_str(), F_OK), 0);
  // A core no run described is described by its result's circuit, which must match it too.
  run.core->description.reset();
  run.circuit->engine_core.reset();
  run.circuit->AddClBits(1, "unseen");
  EXPECT_EQ(ErrorOf([&] { SaveSystemStateToDiskFile(*run.result, Path("kept.state")); }), refusal);
  EXPECT_EQ(Read(Path("kept.state")), kept);
}

TEST_F(StateFiles, AFileThatFailsToCloseIsAFailedWrite) {
  if (!HFL_FAILS_CLOSES) GTEST_SKIP() << "a sanitizer owns fclose";
  PrecisionFlag flag(true);
  FinishedRun run = MakeFinishedRun(true, {{'h', 0, 1, 0}});
  failing_close.store(true);
  const std::string error = ErrorOf([&] { SaveSystemStateToDiskFile(*run.result, Path("unclosed.state")); });
  failing_close.store(false);
  EXPECT_EQ(error, "Error writing to file.");
  EXPECT_NE(access(Path("unclosed.state").c_str(), F_OK), 0);
  // The same save with a close that succeeds.
  SaveSystemStateToDiskFile(*run.result, Path("closed.state"));
  EXPECT_NO_THROW(RestoreCircuitFromStateFile(Path("closed.state"), ""));
}

// The file is written inside the section; it takes its name after the
// section, where the caller holds its lock again, right after the last look
// for Ctrl-C, so that nothing of the caller's runs between the two.
TEST_F(StateFiles, TheFileIsWrittenInsideTheCallersSection) {
  PrecisionFlag flag(true);
  FinishedRun run = MakeFinishedRun(true, {{'h', 0, 1, 0}});
  const std::string path = Path("sub/sectioned.state");
  int sections = 0;
  std::vector<std::string> inside;  // the names beside path once the work is done
  bool in_section = false, looked_outside = false;
  SaveSystemStateToDiskFile(
      *run.result, path,
      [&](const std::function<void()>& work) {
        ++sections;
        EXPECT_NE(access(path.c_str(), F_OK), 0);
        in_section = true;
        work();
        in_section = false;
        DIR* dir = opendir(Path("sub").c_str());
        ASSERT_NE(dir, nullptr);
        while (dirent* entry = readdir(dir)) {
          const std::string name = entry->d_name;
          if (name != "." && name != ".." && !Read(Path("sub/" + name)).empty()) inside.push_back(name);
        }
        closedir(dir);
      },
      [&] { looked_outside = !in_section; });
  EXPECT_EQ(sections, 1);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].rfind(".sectioned.state.", 0), 0u) << inside[0];
  EXPECT_TRUE(looked_outside);
  EXPECT_NO_THROW(RestoreCircuitFromStateFile(path, ""));
}

// Runs call on a new thread (where the first look for Ctrl-C is due at once)
// with a check that interrupts: how often the check was looked at when the
// call ended by its exception, or -1 where it ended otherwise.
int LooksUntilInterrupted(const std::function<void(const InterruptionCheck&)>& call) {
  struct Interrupted {};
  int looks = 0;
  bool interrupted = false;
  OnNewThread([&] {
    try {
      call([&looks] {
        ++looks;
        throw Interrupted();
      });
    } catch (const Interrupted&) {
      interrupted = true;
    }
  });
  return interrupted ? looks : -1;
}

// Ctrl-C during a save: the check's exception ends it, the file at the path
// stays as it was, nothing is left beside it, and the result saves whole
// afterwards. The check is looked at as the state is written (every
// megabyte, at most every 50 ms): the save runs on a new thread, where the
// first look is due at once.
TEST_F(StateFiles, AnInterruptedSaveLeavesTheOldFile) {
  PrecisionFlag flag(true);
  std::mt19937 rng(5);
  const std::vector<Op> ops = RandomCircuit(6, 40, rng);
  FinishedRun run = MakeFinishedRun(true, ops);
  const std::string path = Path("kept.state");
  Write(path, "old");
  EXPECT_EQ(LooksUntilInterrupted(
                [&](const InterruptionCheck& check) { SaveSystemStateToDiskFile(*run.result, path, {}, check); }),
            1);
  EXPECT_EQ(Read(path), "old");
  DIR* dir = opendir(dir_.c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
  closedir(dir);
  EXPECT_EQ(names, std::vector<std::string>{"kept.state"});

  SaveSystemStateToDiskFile(*run.result, path, {}, [] {});
  std::shared_ptr<QuantumCircuit> restored = RestoreCircuitFromStateFile(path, "");
  ExpectStatesEqual(restored->engine_core->engine->GetStatevector(), DenseWithPhase(6, ops, 0.5), 1e-10);
}

// A restore reads the file and checks its chain inside the caller's section
// (where the bindings let other Python threads run), looking at the check
// on the way: an interruption ends it, with no circuit made and the
// counters as they were; a restore left alone gives the saved state.
TEST_F(StateFiles, ARestoreRunsInsideTheCallersSectionAndStopsWhenInterrupted) {
  PrecisionFlag flag(true);
  std::mt19937 rng(9);
  const std::vector<Op> ops = RandomCircuit(6, 40, rng);
  FinishedRun run = MakeFinishedRun(true, ops);
  const std::string path = Path("sectioned.state");
  SaveSystemStateToDiskFile(*run.result, path);
  const int32_t q = next_qubit_index.load(), c = next_clbit_index.load();
  EXPECT_EQ(LooksUntilInterrupted(
                [&](const InterruptionCheck& check) { RestoreCircuitFromStateFile(path, "", {}, check); }),
            1);
  EXPECT_EQ(next_qubit_index.load(), q);
  EXPECT_EQ(next_clbit_index.load(), c);

  int sections = 0;
  bool read_inside = false;
  std::shared_ptr<QuantumCircuit> restored;
  OnNewThread([&] {
    restored = RestoreCircuitFromStateFile(
        path, "",
        [&](const std::function<void()>& work) {
          ++sections;
          work();
        },
        [&] { read_inside = sections == 1; });
  });
  EXPECT_EQ(sections, 1);
  EXPECT_TRUE(read_inside);
  ASSERT_TRUE(restored);
  ExpectStatesEqual(restored->engine_core->engine->GetStatevector(), DenseWithPhase(6, ops, 0.5), 1e-10);
}

// Every run of a restored circuit starts from its start state, which the
// circuit finds on the core it links: a queued run's core, which the job
// worker fills while the caller already makes the next run and reads it
// (the run on the calling thread is refused while the job waits, after it
// has read it). Run under ThreadSanitizer, this is the race it would report.
TEST_F(StateFiles, RunsOfARestoredCircuitMadeWhileAJobFillsItsCoreStartFromItsState) {
  PrecisionFlag flag(true);
  const std::vector<Op> ops = {{'h', 2, 0, 0}, {'x', 2, 5, 0}, {'y', 3, 0, 0.7}};
  FinishedRun run = MakeFinishedRun(true, ops);
  const std::string path = Path("start.state");
  SaveSystemStateToDiskFile(*run.result, path);
  std::shared_ptr<QuantumCircuit> restored = RestoreCircuitFromStateFile(path, "");
  const std::vector<cd> expected = DenseWithPhase(6, ops, 0.5);
  auto backend = std::make_shared<BackendV2>();
  RunOptions queued = RunOptions::Defaults();
  queued.sync_mode = false;
  RunOptions here = RunOptions::Defaults();
  for (int round = 0; round < 20; ++round) {
    std::shared_ptr<JobV1> job = backend->Run(restored, queued);
    try {
      ExpectStatesEqual(backend->Run(restored, here)->GetResult()->GetStatevector(), expected, 1e-10);
    } catch (const RunTimeError&) {
      // A job still waited.
    }
    job->WaitForFinalState(60, 0.01, nullptr, nullptr);
    ASSERT_EQ(job->GetStatus(), JobStatus::DONE) << job->ErrorMessage();
    ExpectStatesEqual(job->GetResult()->GetStatevector(), expected, 1e-10);
  }
  ExpectStatesEqual(backend->Run(restored, here)->GetResult()->GetStatevector(), expected, 1e-10);
}

TEST_F(StateFiles, RestoreRefusalsLeaveTheCountersAsTheyWere) {
  PrecisionFlag flag(true);
  FinishedRun run = MakeFinishedRun(true, {{'h', 0, 1, 0}, {'x', 0, 5, 0}});
  const std::string path = Path("valid.state");
  SaveSystemStateToDiskFile(*run.result, path);
  const std::string valid = Read(path);

  EXPECT_EQ(ErrorOf([&] { RestoreCircuitFromStateFile(Path("missing"), ""); }),
            "Unable to open the file: " + Path("missing"));
  EXPECT_EQ(ErrorOf([&] { RestoreCircuitFromStateFile(dir_, ""); }), "Unable to open the file: " + dir_);

  // Duplicate register names are the circuit's own refusal.
  const SystemStateHeader h = ReadHeader(valid, true);
  const std::string payload = valid.substr(h.header_size);
  SystemStateHeader twice = h;
  twice.quantum_registers[1].name = "data";
  Write(Path("twice.state"), HeaderBytes(twice) + payload);
  // A payload that belongs to another circuit.
  SystemStateHeader smaller = h;
  smaller.quantum_registers[0].size = 2;
  smaller.qubit_count = 5;
  smaller.final_layout.clear();
  Write(Path("smaller.state"), HeaderBytes(smaller) + payload);
  // A payload without its end.
  Write(Path("cut.state"), valid.substr(0, valid.size() - 3));

  const int32_t q = next_qubit_index.load(), a = next_ancilla_index.load(), c = next_clbit_index.load();
  EXPECT_EQ(ErrorOf([&] { RestoreCircuitFromStateFile(Path("twice.state"), ""); }),
            "data Register name already defined.");
  EXPECT_EQ(ErrorOf([&] { RestoreCircuitFromStateFile(Path("smaller.state"), ""); }),
            "Number of qubits is not matching. Given: 6 Actual: 5");
  EXPECT_EQ(ErrorOf([&] { RestoreCircuitFromStateFile(Path("cut.state"), ""); }), "Error reading from file");
  EXPECT_EQ(next_qubit_index.load(), q);
  EXPECT_EQ(next_ancilla_index.load(), a);
  EXPECT_EQ(next_clbit_index.load(), c);
}

TEST_F(StateFiles, VersionOneFiles) {
  PrecisionFlag flag(true);
  std::mt19937 rng(5);
  const std::vector<Op> ops = RandomCircuit(6, 30, rng);
  FinishedRun run = MakeFinishedRun(true, ops);
  const std::string path = Path("v2.state");
  SaveSystemStateToDiskFile(*run.result, path);
  const std::string valid = Read(path);
  const SystemStateHeader h = ReadHeader(valid, true);
  const std::string legacy = LegacyHeaderBytes(h) + valid.substr(h.header_size);
  Write(Path("v1.state"), legacy);

  auto restored = RestoreCircuitFromStateFile(Path("v1.state"), "");
  EXPECT_EQ(restored->name, "saved circuit");
  ExpectStatesEqual(restored->engine_core->engine->GetStatevector(), DenseWithPhase(6, ops, 0.5), 1e-10);

  is_double_precision = 0;
  EXPECT_EQ(ErrorOf([&] { RestoreCircuitFromStateFile(Path("v1.state"), ""); }),
            "You are restoring from a system state generated in double precision. Set the backend for double "
            "precision.");
}

// Damaged files: each load either succeeds (and the state can be read) or
// raises a RuntimeError; nothing else may happen. Build with
// -fsanitize=address to also catch out-of-range reads.
TEST_F(StateFiles, FuzzedFilesAreRefusedOrLoaded) {
  PrecisionFlag flag(true);
  std::mt19937 rng(314159);
  FinishedRun run = MakeFinishedRun(true, RandomCircuit(6, 30, rng));
  const std::string path = Path("seed.state");
  SaveSystemStateToDiskFile(*run.result, path);
  const std::string valid = Read(path);
  const SystemStateHeader h = ReadHeader(valid, true);
  const std::size_t header_size = h.header_size;

  // Offsets of every 8-byte header field: walk the header as the reader does.
  std::vector<std::pair<std::size_t, std::size_t>> fields;  // (offset, width)
  {
    std::size_t at = 0;
    auto string_field = [&] {
      fields.push_back({at, 8});
      uint64_t n;
      std::memcpy(&n, &valid[at], 8);
      at += 8 + n + 1;
    };
    auto fixed = [&](std::size_t width) {
      fields.push_back({at, width});
      at += width;
    };
    string_field();  // signature
    string_field();  // version
    string_field();  // date
    string_field();  // time
    fixed(8);        // header size
    string_field();  // name
    fixed(8);        // phase
    fixed(8);        // qubits
    fixed(8);        // clbits
    for (const auto* list : {&h.quantum_registers, &h.ancilla_registers, &h.classical_registers}) {
      fixed(8);
      for (std::size_t i = 0; i < list->size(); ++i) {
        fixed(4);
        string_field();
      }
    }
    fixed(8);
    for (std::size_t i = 0; i < h.final_layout.size(); ++i) fixed(8);
    fixed(8);  // precision
    fixed(8);  // end mark
    ASSERT_EQ(at, header_size);
  }

  const std::vector<uint64_t> interesting = {0,
                                             1,
                                             2,
                                             3,
                                             4,
                                             5,
                                             6,
                                             7,
                                             8,
                                             16,
                                             255,
                                             1000,
                                             1001,
                                             uint64_t(INT32_MAX),
                                             uint64_t(INT32_MAX) + 1,
                                             uint64_t(1) << 32,
                                             uint64_t(1) << 40,
                                             uint64_t(1) << 62,
                                             uint64_t(INT64_MAX),
                                             uint64_t(-1),
                                             uint64_t(-2),
                                             uint64_t(-1000)};
  std::vector<std::string> variants;
  for (const auto& [offset, width] : fields) {
    for (uint64_t value : interesting) {
      std::string bytes = valid;
      std::memcpy(&bytes[offset], &value, width);
      variants.push_back(bytes);
    }
    variants.push_back(valid.substr(0, offset));
    variants.push_back(valid.substr(0, offset + width / 2));
  }
  // Random damage: payload words, single bytes anywhere, cuts in the payload.
  std::uniform_int_distribution<std::size_t> payload_word(header_size / 8, valid.size() / 8 - 1);
  std::uniform_int_distribution<std::size_t> any_byte(0, valid.size() - 1);
  std::uniform_int_distribution<int> pick(0, int(interesting.size()) - 1), byte_value(0, 255);
  for (int i = 0; i < 1500; ++i) {
    std::string bytes = valid;
    const std::size_t at = payload_word(rng) * 8;
    if (at + 8 <= bytes.size()) std::memcpy(&bytes[at], &interesting[pick(rng)], 8);
    variants.push_back(bytes);
  }
  for (int i = 0; i < 1500; ++i) {
    std::string bytes = valid;
    for (int k = 0; k < 1 + i % 4; ++k) bytes[any_byte(rng)] = char(byte_value(rng));
    variants.push_back(bytes);
  }
  for (int i = 0; i < 200; ++i) variants.push_back(valid.substr(0, header_size + any_byte(rng) % (valid.size() - header_size)));
  // Amplitude words scaled (the norm must refuse them) and matrix dimensions
  // replaced one at a time (each must be checked on its own).
  std::vector<std::size_t> amplitude_words, dimension_words;
  {
    std::size_t at = header_size;
    uint64_t n;
    std::memcpy(&n, &valid[at], 8);
    at += 8 + n + 1 + 3 * 8;  // signature, memory size, qubits, clbits
    uint64_t sites;
    std::memcpy(&sites, &valid[at], 8);
    at += 8;
    for (uint64_t site = 0; site < sites; ++site) {
      at += 3 * 8;
      uint64_t matrices;
      std::memcpy(&matrices, &valid[at], 8);
      at += 8;
      for (uint64_t m = 0; m < matrices; ++m) {
        uint64_t rows, cols;
        std::memcpy(&rows, &valid[at], 8);
        std::memcpy(&cols, &valid[at + 8], 8);
        dimension_words.push_back(at);
        dimension_words.push_back(at + 8);
        at += 16;
        for (uint64_t k = 0; k < rows * cols * 2; ++k) amplitude_words.push_back(at + 8 * k);
        at += rows * cols * 16;
      }
    }
  }
  ASSERT_GT(amplitude_words.size(), 20u);
  const std::size_t norm_variants_from = variants.size();
  std::uniform_int_distribution<std::size_t> amplitude(0, amplitude_words.size() - 1);
  const double factors[] = {1e200, -1e200, 2.0, 1.0 + 1e-6, 0.5, 1e-300, std::nan(""), HUGE_VAL};
  for (int i = 0; i < 400; ++i) {
    std::string bytes = valid;
    const std::size_t at = amplitude_words[amplitude(rng)];
    double value;
    std::memcpy(&value, &bytes[at], 8);
    if (value == 0.0) value = 0.25;
    value *= factors[i % 8];
    std::memcpy(&bytes[at], &value, 8);
    variants.push_back(bytes);
  }
  const std::size_t norm_variants_to = variants.size();
  for (std::size_t at : dimension_words) {
    for (uint64_t value : interesting) {
      std::string bytes = valid;
      std::memcpy(&bytes[at], &value, 8);
      variants.push_back(bytes);
    }
  }
  {
    // A name that is not UTF-8.
    std::string bytes = valid;
    const std::size_t name_at = fields[5].first + 8;
    bytes[name_at] = char(0xff);
    variants.push_back(bytes);
  }

  const int32_t q = next_qubit_index.load(), a = next_ancilla_index.load(), c = next_clbit_index.load();
  int loaded = 0, refused = 0, norm_loaded = 0;
  std::size_t index = 0;
  int64_t kept_qubits = 0, kept_ancillas = 0, kept_clbits = 0;
  const std::string fuzz = Path("fuzz.state");
  for (const std::string& bytes : variants) {
    const bool norm_variant = index >= norm_variants_from && index < norm_variants_to;
    ++index;
    Write(fuzz, bytes);
    try {
      std::shared_ptr<QuantumCircuit> circuit = RestoreCircuitFromStateFile(fuzz, "");
      ++loaded;
      if (norm_variant) ++norm_loaded;
      kept_qubits += int64_t(circuit->num_qubits);
      kept_ancillas += int64_t(circuit->num_ancillas);
      kept_clbits += int64_t(circuit->num_clbits);
      ASSERT_TRUE(circuit->engine_core && circuit->engine_core->engine);
      EngineClass& engine = *circuit->engine_core->engine;
      EXPECT_EQ(engine.GetNumberOfQubits(), circuit->total_qubits);
      // Whatever loads is a normalised state with finite probabilities.
      if (circuit->total_qubits <= 12) {
        std::vector<uint64_t> all(circuit->total_qubits);
        for (uint64_t k = 0; k < all.size(); ++k) all[k] = k;
        std::vector<double> probabilities;
        engine.GetProbabilities(all, probabilities);
        double sum = 0;
        for (double p : probabilities) {
          ASSERT_TRUE(std::isfinite(p) && p >= -1e-12);
          sum += p;
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
      }
      if (circuit->total_qubits <= 12) {
        engine.InitializeState(64, 0.0);
        engine.ApplyH(engine.GetQubitPosition(0));
        if (circuit->total_qubits > 1) engine.ApplyCX(engine.GetQubitPosition(0), engine.GetQubitPosition(1));
        (void)engine.GetStatevector();
      }
    } catch (const std::range_error& e) {
      ADD_FAILURE() << "range_error: " << e.what();
    } catch (const std::runtime_error&) {
      ++refused;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "unexpected exception: " << e.what();
    }
  }
  EXPECT_GT(variants.size(), 3000u);
  EXPECT_GT(refused, 1000);
  EXPECT_GT(loaded, 10);  // harmless damage (date, padding bits of values) still loads
  // Scaled amplitudes load only where the change is below the norm tolerance
  // (a factor 1 + 1e-6, or a tiny amplitude made tinier).
  EXPECT_LT(norm_loaded, 120);
  // Refused restores hand their register ranges back; successful ones keep theirs.
  EXPECT_EQ(next_qubit_index.load() - q, kept_qubits);
  EXPECT_EQ(next_ancilla_index.load() - a, kept_ancillas);
  EXPECT_EQ(next_clbit_index.load() - c, kept_clbits);
}

}  // namespace
