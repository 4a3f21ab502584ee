// Two-qubit updates allocate nothing once a run is warm: neither on the
// saturated bonds of the bulk nor at the chain's ends and on bonds below the
// limit, where the shapes change from one update to the next. Allocations
// are counted by this binary's own malloc family (refused_allocations.h,
// defined here for every test of the binary), switched on around each update
// only. The same family can refuse every allocation from the n-th on, as
// when memory runs out: operations that then throw must leave valid objects
// behind (a freed buffer left in a matrix ends the process when it is freed
// again). Builds under a sanitizer keep the sanitizer's allocator and skip
// these tests.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "circuit/errors.h"
#include "engine/cpu_core_engine.h"
#include "engine/engine_operations.h"
#include "engine/svd_kernel.h"
#include "engine_test_support.h"

#define HFL_DEFINE_REFUSING_MALLOC
#include "refused_allocations.h"

using namespace refused_allocations;

namespace {

// A brickwork of Haar-random gates on 12 qubits, with cx on every fourth
// pair (its exchange of blocks is a road of its own). Enough layers for
// every bond to stop growing, then the updates of four more layers are
// counted; both precisions, bond limits whose blocks take every road of the
// decomposition (a limit of 40 makes blocks above 4096 elements, which go to
// divide and conquer where Jacobi is not forced). (Limits of 1 to 3 cut a
// large share of nearly every block of such gates, and each such cut of a
// chain out of canonical form canonicalises the chain first, which builds
// blocks of its own.)
template <typename T>
void CheckWarmUpdatesAllocateNothing() {
  constexpr uint64_t kQubits = 12;
  for (const bool jacobi : {true, false}) {
    for (const uint64_t limit : {8, 24, 40}) {
      SCOPED_TRACE(testing::Message() << "bond limit " << limit << (jacobi ? " jacobi" : " divide and conquer"));
      EngineSettings settings;
      settings.thread_count = 1;
      settings.max_thread_count = 1;
      settings.always_jacobi = jacobi;
      CpuCoreEngine<T> engine(kQubits, 0, settings);
      engine.InitializeState(limit, 0.0);
      std::mt19937_64 rng(4100 + limit);
      long counted = 0;
      auto layer = [&](int parity, bool count) {
        for (uint64_t q = uint64_t(parity); q + 1 < kQubits; q += 2) {
          const engine_test::Mat u = engine_test::RandomUnitary(4, rng);
          std::vector<std::complex<T>> data(16);
          for (int i = 0; i < 16; ++i) data[size_t(i)] = std::complex<T>(u.data()[i]);
          const int32_t code = q % 4 == 1 ? engine_op::kCX : engine_op::kMatrix;
          allocations.store(0);
          counting.store(count);
          engine.ApplyTwoQubitGate(data.data(), 4, 4, code, q, q + 1);
          counting.store(false);
          counted += allocations.load();
        }
      };
      for (int l = 0; l < 16; ++l) layer(l % 2, false);
      for (int l = 0; l < 4; ++l) layer(l % 2, true);
      EXPECT_EQ(counted, 0);
    }
  }
}

TEST(EngineAllocations, WarmUpdatesAllocateNothingDouble) {
  if (!kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  CheckWarmUpdatesAllocateNothing<double>();
}
TEST(EngineAllocations, WarmUpdatesAllocateNothingFloat) {
  if (!kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  CheckWarmUpdatesAllocateNothing<float>();
}

// A backup restored over a state of other shapes (a shot's fresh start),
// with memory running out at every allocation in turn: a restore that
// throws leaves that state as it was, and a later one restores the backup.
// Over a state of the backup's shapes, restoring allocates nothing.
template <typename T>
void CheckRestoresThatRunOutOfMemory() {
  using namespace engine_test;
  constexpr unsigned kQubits = 6;
  std::mt19937_64 rng(2031);
  Mirror<T> m(kQubits);
  for (int layer = 0; layer < 4; ++layer)
    for (unsigned q = unsigned(layer % 2); q + 1 < kQubits; q += 2)
      m.Two(q, q + 1, engine_op::kMatrix, RandomUnitary(4, rng));
  m.e().TakeBackup();
  CVec zero(size_t(1) << kQubits, C(0));
  zero[0] = 1;
  long refusals = 0;
  for (long n = 0;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocations refused from " << n);
    m.e().InitializeState(1024, 0.0);
    if (!RefusingFrom(n, [&] { m.e().RestoreBackup(); })) break;
    ++refusals;
    ExpectStatesNear<T>(zero, m.e().GetStatevector());
    m.e().RestoreBackup();
    ExpectStatesNear<T>(m.dense.amp, m.e().GetStatevector());
  }
  EXPECT_GT(refusals, 0);
  ExpectStatesNear<T>(m.dense.amp, m.e().GetStatevector());
  m.e().ApplyX(0);
  EXPECT_FALSE(RefusingFrom(0, [&] { m.e().RestoreBackup(); }));
  ExpectStatesNear<T>(m.dense.amp, m.e().GetStatevector());
}

TEST(EngineAllocations, RestoresThatRunOutOfMemoryLeaveTheStateDouble) {
  if (!kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  CheckRestoresThatRunOutOfMemory<double>();
}
TEST(EngineAllocations, RestoresThatRunOutOfMemoryLeaveTheStateFloat) {
  if (!kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  CheckRestoresThatRunOutOfMemory<float>();
}

// A run that started from a loaded state cannot start over without its
// backup: the engine took that state over and does not keep it. A backup of
// such a state that runs out of memory raises, where one of a state that
// started as |0...0> is only left out, and starting over without a backup is
// refused instead of starting from |0...0>.
template <typename T>
void CheckBackupsOfLoadedStates() {
  using namespace engine_test;
  constexpr unsigned kQubits = 5;
  std::mt19937_64 rng(907);
  Mirror<T> source(kQubits);
  for (int layer = 0; layer < 3; ++layer)
    for (unsigned q = unsigned(layer % 2); q + 1 < kQubits; q += 2)
      source.Two(q, q + 1, engine_op::kMatrix, RandomUnitary(4, rng));
  const std::vector<uint8_t> snapshot = source.e().CreateSnapshot();
  auto loaded = [&] {
    auto engine = std::make_unique<CpuCoreEngine<T>>(kQubits, 0, TestSettings());
    engine->ResetState(1024);
    engine->LoadSnapshot(snapshot);
    engine->InitializeState(1024, 0.0);  // the first shot takes the loaded state over
    return engine;
  };

  auto failed = loaded();
  EXPECT_TRUE(RefusingFrom(0, [&] { failed->TakeBackup(); }));
  EXPECT_FALSE(failed->HasBackup());
  EXPECT_THROW(failed->InitializeState(1024, 0.0), RunTimeError);

  auto kept = loaded();
  kept->TakeBackup();
  kept->ApplyX(0);
  kept->InitializeState(1024, 0.0);  // a later shot: the walk restores the backup
  kept->RestoreBackup();
  ExpectStatesNear<T>(source.dense.amp, kept->GetStatevector());

  Mirror<T> fresh(kQubits);
  fresh.Two(0, 1, engine_op::kMatrix, RandomUnitary(4, rng));
  EXPECT_FALSE(RefusingFrom(0, [&] { fresh.e().TakeBackup(); }));
  EXPECT_FALSE(fresh.e().HasBackup());
  fresh.e().InitializeState(1024, 0.0);
  CVec zero(size_t(1) << kQubits, C(0));
  zero[0] = 1;
  ExpectStatesNear<T>(zero, fresh.e().GetStatevector());
}

TEST(EngineAllocations, BackupsOfLoadedStatesThatRunOutOfMemoryRaiseDouble) {
  if (!kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  CheckBackupsOfLoadedStates<double>();
}
TEST(EngineAllocations, BackupsOfLoadedStatesThatRunOutOfMemoryRaiseFloat) {
  if (!kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  CheckBackupsOfLoadedStates<float>();
}

// Blocks of one and two columns (Eigen's Jacobi road, whose block and
// decomposition are kept from one block to the next) in shapes that change
// from block to block, with memory running out at every allocation in turn.
// Each decomposition either throws or rebuilds its block; the decomposer is
// used on and destroyed after the failures.
template <typename T>
void CheckSmallBlocksThatRunOutOfMemory() {
  using Matrix = EngineMatrix<T>;
  const std::vector<std::pair<Eigen::Index, Eigen::Index>> shapes = {{4, 2}, {8, 2}, {2, 6}, {6, 1}, {3, 2}, {8, 2}};
  std::mt19937_64 rng(77);
  std::normal_distribution<double> normal;
  std::vector<Matrix> blocks;
  for (const auto& shape : shapes) {
    Matrix block(shape.first, shape.second);
    for (Eigen::Index i = 0; i < block.size(); ++i)
      block.data()[i] = std::complex<T>(T(normal(rng)), T(normal(rng)));
    blocks.push_back(block);
  }
  for (long n = 0;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocations refused from " << n);
    bool refused = false;
    {
      BlockDecomposer<T> decomposer;
      for (const Matrix& block : blocks) {
        if (RefusingFrom(n, [&] { decomposer.Compute(block, true); })) {
          refused = true;
          continue;
        }
        const Matrix rebuilt = decomposer.U() * decomposer.S().asDiagonal() * decomposer.VH();
        EXPECT_LE((rebuilt - block).norm(), engine_test::Tol<T>() * 10 * block.norm());
      }
    }
    if (!refused) break;
  }
}

TEST(EngineAllocations, SmallBlocksThatRunOutOfMemoryLeaveValidWorkspacesDouble) {
  if (!kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  CheckSmallBlocksThatRunOutOfMemory<double>();
}
TEST(EngineAllocations, SmallBlocksThatRunOutOfMemoryLeaveValidWorkspacesFloat) {
  if (!kRefusesAllocations) GTEST_SKIP() << "a sanitizer owns the allocator";
  CheckSmallBlocksThatRunOutOfMemory<float>();
}

}  // namespace
