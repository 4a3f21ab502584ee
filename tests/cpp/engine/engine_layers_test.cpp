// Gates on disjoint neighbouring pairs applied concurrently leave the state
// bit for bit as applying them one after the other does.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/cpu_core_engine.h"
#include "engine/engine_operations.h"
#include "engine_test_support.h"

namespace {

using namespace engine_op;
using engine_test::Mat;

template <typename T>
bool SameBits(const CpuCoreEngine<T>& a, const CpuCoreEngine<T>& b) {
  if (a.Sites().size() != b.Sites().size()) return false;
  for (size_t p = 0; p < a.Sites().size(); ++p) {
    const auto& ma = a.Sites()[p].matrices;
    const auto& mb = b.Sites()[p].matrices;
    if (ma.size() != mb.size()) return false;
    for (size_t k = 0; k < ma.size(); ++k) {
      if (ma[k].rows() != mb[k].rows() || ma[k].cols() != mb[k].cols()) return false;
      if (std::memcmp(ma[k].data(), mb[k].data(), sizeof(std::complex<T>) * size_t(ma[k].size())) != 0) return false;
    }
    const auto& wa = a.BondWeights()[p];
    const auto& wb = b.BondWeights()[p];
    if (wa.size() != wb.size() || std::memcmp(wa.data(), wb.data(), sizeof(T) * wa.size()) != 0) return false;
  }
  return true;
}

struct Step {
  int32_t code;          // engine operation, or -1 for a one-qubit matrix gate
  uint64_t first, second;  // positions (second unused for one-qubit gates)
  std::vector<std::complex<double>> matrix;
};

template <typename T>
void Apply(CpuCoreEngine<T>& engine, const Step& step) {
  std::vector<std::complex<T>> data(step.matrix.begin(), step.matrix.end());
  if (step.code < 0) engine.ApplyOneQubitGate(data.data(), 2, 2, step.first);
  else engine.ApplyTwoQubitGate(data.data(), 4, 4, step.code, step.first, step.second);
}

template <typename T>
class EngineLayers : public testing::Test {};
using Precisions = testing::Types<float, double>;
TYPED_TEST_SUITE(EngineLayers, Precisions);

TYPED_TEST(EngineLayers, ConcurrentLayersAreBitIdenticalToOneByOne) {
  using T = TypeParam;
  for (const bool jacobi : {false, true}) {
    std::mt19937_64 rng(4242 + jacobi);
    const uint64_t n = 12;
    EngineSettings settings;
    settings.thread_count = 4;
    settings.always_jacobi = jacobi;
    CpuCoreEngine<T> serial(n, 0, settings), layered(n, 0, settings);
    serial.InitializeState(12, 0.0);
    layered.InitializeState(12, 0.0);
    const int32_t codes[] = {kCX, kCZ, kSWAP, kMatrix, kMatrix};
    for (int layer = 0; layer < 14; ++layer) {
      // Each task: a one-qubit gate, a two-qubit gate (either qubit order),
      // another one-qubit gate, on its own pair of neighbouring positions.
      std::vector<std::vector<Step>> tasks;
      for (uint64_t p = uint64_t(layer % 2); p + 1 < n; p += 2) {
        if (rng() % 5 == 0) continue;
        const int32_t code = codes[rng() % 5];
        const Mat u4 = engine_test::RandomUnitary(4, rng);
        const Mat u2 = engine_test::RandomUnitary(2, rng);
        const bool reversed = rng() % 2;
        std::vector<Step> task;
        task.push_back({-1, p + (rng() % 2), 0, {u2.data(), u2.data() + 4}});
        task.push_back({code, reversed ? p + 1 : p, reversed ? p : p + 1, {u4.data(), u4.data() + 16}});
        task.push_back({-1, p + (rng() % 2), 0, {u2.data(), u2.data() + 4}});
        tasks.push_back(task);
      }
      std::vector<std::function<void()>> work;
      for (const auto& task : tasks) {
        for (const Step& step : task) Apply(serial, step);
        work.push_back([&layered, &task]() {
          for (const Step& step : task) Apply(layered, step);
        });
      }
      layered.ApplyConcurrently(work);
    }
    EXPECT_TRUE(SameBits(serial, layered)) << (jacobi ? "jacobi" : "divide and conquer");
    // The bonds did grow to the limit, so truncation took part.
    uint64_t widest = 0;
    for (const auto& w : serial.BondWeights()) widest = std::max<uint64_t>(widest, w.size());
    EXPECT_EQ(widest, 12u);
  }
}

// A failing task is reported once the tasks under way have ended; the engine
// then works as before.
TYPED_TEST(EngineLayers, FailureOfOneTaskIsPassedOn) {
  using T = TypeParam;
  EngineSettings settings;
  settings.thread_count = 3;
  CpuCoreEngine<T> engine(6, 0, settings);
  engine.InitializeState(8, 0.0);
  std::vector<std::function<void()>> work;
  work.push_back([&engine]() { engine.ApplyCX(0, 1); });
  work.push_back([]() { throw std::runtime_error("task failed"); });
  work.push_back([&engine]() { engine.ApplyCX(4, 5); });
  EXPECT_THROW(engine.ApplyConcurrently(work), std::runtime_error);
  engine.ApplyH(2);
  engine.ApplyCX(2, 3);
  EXPECT_EQ(engine.BondWeights()[2].size(), 2u);
}

}  // namespace
