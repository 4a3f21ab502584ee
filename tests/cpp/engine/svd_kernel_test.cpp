// The LAPACK decompositions against Eigen's: singular values and
// reconstructions of random and rank-deficient blocks of every size class
// the engine produces (edge blocks, blocks at the Jacobi size threshold and
// above it, tall and wide), on both paths and in both precisions; and the
// OPENBLAS_NUM_THREADS that a program linking them sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/SVD>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "circuit/errors.h"
#include "engine/svd_kernel.h"

namespace {

using Cd = std::complex<double>;
using Md = Eigen::Matrix<Cd, Eigen::Dynamic, Eigen::Dynamic>;

template <typename T>
double RelativeTolerance();
template <>
double RelativeTolerance<double>() { return 1e-12; }
template <>
double RelativeTolerance<float>() { return 1e-5; }

// A rows x cols block of the given rank with spread singular values (from 1
// down to about 1e-3), built in double precision.
Md RandomBlock(Eigen::Index rows, Eigen::Index cols, Eigen::Index rank, std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  auto gaussian = [&](Eigen::Index r, Eigen::Index c) {
    Md m(r, c);
    for (Eigen::Index j = 0; j < c; ++j)
      for (Eigen::Index i = 0; i < r; ++i) m(i, j) = Cd(g(rng), g(rng));
    return m;
  };
  const Md left = gaussian(rows, rank).householderQr().householderQ() * Md::Identity(rows, rank);
  const Md right = gaussian(cols, rank).householderQr().householderQ() * Md::Identity(cols, rank);
  Eigen::VectorXd s(rank);
  for (Eigen::Index i = 0; i < rank; ++i) s[i] = std::pow(1e-3, double(i) / double(std::max<Eigen::Index>(rank, 2)));
  return left * s.cast<Cd>().asDiagonal() * right.adjoint();
}

struct Shape {
  Eigen::Index rows, cols;
};

template <typename T>
void CheckAgainstEigen(bool jacobi) {
  using M = EngineMatrix<T>;
  // Chain-edge blocks, small Jacobi blocks, the 4096-element threshold from
  // both sides, the saturated blocks of larger bond limits, and the tall or
  // wide narrow blocks next to a product bond (for which LAPACKE's own
  // workspace sizes of ?gejsv are too small).
  const Shape shapes[] = {{2, 2}, {2, 4}, {4, 2}, {8, 16}, {32, 32}, {64, 64}, {65, 64}, {64, 128},
                          {128, 64}, {128, 128}, {9, 1}, {1, 9}, {256, 2}, {2, 256}, {200, 6}};
  std::mt19937_64 rng(15);
  BlockDecomposer<T> decomposer;
  const double tol = RelativeTolerance<T>();
  for (const Shape& shape : shapes) {
    const Eigen::Index k = std::min(shape.rows, shape.cols);
    for (const Eigen::Index rank : {k, std::max<Eigen::Index>(k / 2, 1), Eigen::Index(1)}) {
      SCOPED_TRACE(testing::Message() << shape.rows << "x" << shape.cols << " rank " << rank
                                      << (jacobi ? " jacobi" : " divide and conquer"));
      const M block = RandomBlock(shape.rows, shape.cols, rank, rng).template cast<std::complex<T>>();
      // The reference works in double on the very block the kernel gets.
      const Md exact = block.template cast<Cd>();
      const Eigen::JacobiSVD<Md> reference(exact, Eigen::ComputeThinU | Eigen::ComputeThinV);
      decomposer.Compute(block, jacobi);
      EXPECT_FALSE(decomposer.UsedFallback());
      const auto s = decomposer.S();
      const auto u = decomposer.U();
      const auto vh = decomposer.VH();
      ASSERT_EQ(s.size(), k);
      ASSERT_EQ(u.rows(), shape.rows);
      ASSERT_EQ(u.cols(), k);
      ASSERT_EQ(vh.rows(), k);
      ASSERT_EQ(vh.cols(), shape.cols);
      const double top = reference.singularValues()[0];
      for (Eigen::Index i = 0; i < k; ++i) {
        EXPECT_NEAR(double(s[i]), reference.singularValues()[i], tol * top) << "singular value " << i;
        if (i > 0) {
          EXPECT_GE(s[i - 1], s[i]);
        }
      }
      const Md rebuilt = u.template cast<Cd>() * s.template cast<double>().template cast<Cd>().asDiagonal() *
                         vh.template cast<Cd>();
      const Md eigen_rebuilt = reference.matrixU() * reference.singularValues().cast<Cd>().asDiagonal() *
                               reference.matrixV().adjoint();
      EXPECT_LE((rebuilt - exact).norm(), tol * exact.norm());
      EXPECT_LE((rebuilt - eigen_rebuilt).norm(), tol * exact.norm());
      // The factors of the values the engine keeps are orthonormal.
      Eigen::Index kept = 0;
      while (kept < k && s[kept] > T(1e-3) * s[0]) ++kept;
      const Md uk = u.leftCols(kept).template cast<Cd>();
      const Md vk = vh.topRows(kept).template cast<Cd>();
      EXPECT_LE((uk.adjoint() * uk - Md::Identity(kept, kept)).norm(), 10 * tol * double(kept));
      EXPECT_LE((vk * vk.adjoint() - Md::Identity(kept, kept)).norm(), 10 * tol * double(kept));
    }
  }
}

// Blocks built as U diag(s) V^H from random orthonormal columns (fixed
// seeds) and a chosen spectrum, decomposed on the Jacobi path: the values
// must come back to within a bound relative to the largest, and both
// factors must be orthonormal and rebuild the block, zero values included.
// The shapes lie on both sides of each size where the path changes its
// decomposition (Eigen's; ?gejsv's routines called one by one; ?gejsv
// accumulating its rotations; ?gejsv with a second QR), tall and wide, and
// every spectrum goes through each (the rank-deficient ones also take the
// small-block roads' handling of a null space). Bounds in double: values 1e-14, factors orthonormal to 1e-13 (largest
// entry of U^H U - I); in single the same multiples of its epsilon: 5e-6 and
// 5e-5.
template <typename T>
struct JacobiBounds;
template <>
struct JacobiBounds<double> {
  static constexpr double kValues = 1e-14, kOrthogonal = 1e-13;
};
template <>
struct JacobiBounds<float> {
  static constexpr double kValues = 5e-6, kOrthogonal = 5e-5;
};

// rows x k with orthonormal columns.
Md OrthonormalColumns(Eigen::Index rows, Eigen::Index k, std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  Md m(rows, k);
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = Cd(g(rng), g(rng));
  return m.householderQr().householderQ() * Md::Identity(rows, k);
}

enum class Spectrum { kSpread, kIllConditioned, kRankDeficient, kClustered };

// k values in descending order: 1 down to 1e-3; 1 down to 1e-12; a third
// of them from 1 down to 1e-2 and the rest exactly 0; two groups of equal
// values (1 and 0.5).
Eigen::VectorXd Values(Spectrum spectrum, Eigen::Index k) {
  Eigen::VectorXd s = Eigen::VectorXd::Zero(k);
  const auto fall = [](Eigen::Index i, Eigen::Index count, double low) {
    return count < 2 ? 1.0 : std::pow(low, double(i) / double(count - 1));
  };
  const Eigen::Index nonzero = std::max<Eigen::Index>(k / 3, 1);
  for (Eigen::Index i = 0; i < k; ++i) {
    switch (spectrum) {
      case Spectrum::kSpread: s[i] = fall(i, k, 1e-3); break;
      case Spectrum::kIllConditioned: s[i] = fall(i, k, 1e-12); break;
      case Spectrum::kRankDeficient: s[i] = i < nonzero ? fall(i, nonzero, 1e-2) : 0.0; break;
      case Spectrum::kClustered: s[i] = i < (k + 1) / 2 ? 1.0 : 0.5; break;
    }
  }
  return s;
}

template <typename T>
void CheckKnownSingularValues() {
  using M = EngineMatrix<T>;
  const Eigen::Index eigen_last = BlockDecomposer<T>::kEigenJacobiColumns;
  const Eigen::Index composed_last = BlockDecomposer<T>::kComposedJacobiColumns;
  const Eigen::Index accumulated_last = BlockDecomposer<T>::kAccumulatedRotationColumns;
  ASSERT_LT(eigen_last + 1, composed_last);
  ASSERT_LT(composed_last + 1, accumulated_last);
  const Shape shapes[] = {
      {1, 1},
      {eigen_last, eigen_last},
      {3 * eigen_last + 1, eigen_last},
      {eigen_last, 2 * eigen_last + 3},
      {eigen_last + 1, eigen_last + 1},
      {2 * eigen_last + 2, eigen_last + 1},
      {eigen_last + 1, 3 * eigen_last},
      {composed_last, composed_last},
      {3 * composed_last, composed_last},
      {composed_last + 1, composed_last + 1},
      {composed_last + 1, 2 * composed_last + 3},
      {accumulated_last, accumulated_last},
      {2 * accumulated_last, accumulated_last},
      {accumulated_last, accumulated_last + 5},
      {accumulated_last + 1, accumulated_last + 1},
      {2 * accumulated_last + 2, accumulated_last + 1},
      {accumulated_last + 1, 2 * accumulated_last + 3},
      {64, 64},
      {128, 96},
      {96, 200},
  };
  std::mt19937_64 rng(3131);
  BlockDecomposer<T> decomposer;
  for (const Shape& shape : shapes) {
    for (const Spectrum spectrum :
         {Spectrum::kSpread, Spectrum::kIllConditioned, Spectrum::kRankDeficient, Spectrum::kClustered}) {
      const Eigen::Index k = std::min(shape.rows, shape.cols);
      SCOPED_TRACE(testing::Message() << shape.rows << "x" << shape.cols << " spectrum " << int(spectrum));
      const Eigen::VectorXd values = Values(spectrum, k);
      const Md exact = OrthonormalColumns(shape.rows, k, rng) * values.cast<Cd>().asDiagonal() *
                       OrthonormalColumns(shape.cols, k, rng).adjoint();
      const M block = exact.cast<std::complex<T>>();
      decomposer.Compute(block, true);
      EXPECT_FALSE(decomposer.UsedFallback());
      const auto s = decomposer.S();
      ASSERT_EQ(s.size(), k);
      const double top = values[0];
      double worst_value = 0.0;
      for (Eigen::Index i = 0; i < k; ++i) {
        worst_value = std::max(worst_value, std::abs(double(s[i]) - values[i]) / top);
        if (i > 0) {
          EXPECT_GE(s[i - 1], s[i]);
        }
      }
      EXPECT_LE(worst_value, JacobiBounds<T>::kValues);
      const Md u = decomposer.U().template cast<Cd>();
      const Md vh = decomposer.VH().template cast<Cd>();
      EXPECT_LE((u.adjoint() * u - Md::Identity(k, k)).cwiseAbs().maxCoeff(), JacobiBounds<T>::kOrthogonal);
      EXPECT_LE((vh * vh.adjoint() - Md::Identity(k, k)).cwiseAbs().maxCoeff(), JacobiBounds<T>::kOrthogonal);
      const Md given = block.template cast<Cd>();
      const Md rebuilt = u * s.template cast<double>().template cast<Cd>().asDiagonal() * vh;
      EXPECT_LE((rebuilt - given).norm(), JacobiBounds<T>::kOrthogonal * given.norm());
    }
  }
}

TEST(SvdKernel, JacobiRecoversKnownSingularValuesDouble) { CheckKnownSingularValues<double>(); }
TEST(SvdKernel, JacobiRecoversKnownSingularValuesFloat) { CheckKnownSingularValues<float>(); }

// A block of two values plus values so small that their squares underflow
// (as the blocks of product states hold them): once the two large
// directions are taken out, what remains must count as zero, not turn into
// NaN, on each of the Jacobi path's decompositions.
template <typename T>
void CheckUnderflowingRemainder() {
  using M = EngineMatrix<T>;
  // Squares of these are below the smallest subnormal: they round to 0.
  const double tiny = std::sqrt(double(std::numeric_limits<T>::denorm_min())) * 0.05;
  const Eigen::Index eigen_last = BlockDecomposer<T>::kEigenJacobiColumns;
  const Eigen::Index composed_last = BlockDecomposer<T>::kComposedJacobiColumns;
  const Eigen::Index accumulated_last = BlockDecomposer<T>::kAccumulatedRotationColumns;
  std::mt19937_64 rng(999);
  std::normal_distribution<double> g(0.0, 1.0);
  BlockDecomposer<T> decomposer;
  const Shape shapes[] = {{7, eigen_last},
                          {eigen_last + 1, eigen_last + 1},
                          {composed_last + 4, composed_last},
                          {composed_last, composed_last + 4},
                          {composed_last + 1, composed_last + 1},
                          {accumulated_last + 1, accumulated_last + 1},
                          {40, 40}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.rows << "x" << shape.cols);
    const Eigen::Index k = std::min(shape.rows, shape.cols);
    // Two exact values on the diagonal, so that no rounding of theirs covers
    // the tiny rest.
    Md exact(shape.rows, shape.cols);
    for (Eigen::Index i = 0; i < exact.size(); ++i) exact.data()[i] = tiny * Cd(g(rng), g(rng));
    exact(0, 0) = 1.0;
    exact(1, 1) = Cd(0.0, 0.25);
    const M block = exact.cast<std::complex<T>>();
    decomposer.Compute(block, true);
    EXPECT_FALSE(decomposer.UsedFallback());
    const auto s = decomposer.S();
    ASSERT_EQ(s.size(), k);
    ASSERT_TRUE(s.allFinite() && decomposer.U().allFinite() && decomposer.VH().allFinite());
    EXPECT_NEAR(double(s[0]), 1.0, JacobiBounds<T>::kValues);
    EXPECT_NEAR(double(s[1]), 0.25, JacobiBounds<T>::kValues);
    for (Eigen::Index i = 2; i < k; ++i) EXPECT_LE(double(s[i]), JacobiBounds<T>::kValues);
    const Md u = decomposer.U().template cast<Cd>();
    const Md vh = decomposer.VH().template cast<Cd>();
    EXPECT_LE((u.adjoint() * u - Md::Identity(k, k)).cwiseAbs().maxCoeff(), JacobiBounds<T>::kOrthogonal);
    EXPECT_LE((vh * vh.adjoint() - Md::Identity(k, k)).cwiseAbs().maxCoeff(), JacobiBounds<T>::kOrthogonal);
  }
}

TEST(SvdKernel, JacobiTreatsUnderflowingValuesAsZeroDouble) { CheckUnderflowingRemainder<double>(); }
TEST(SvdKernel, JacobiTreatsUnderflowingValuesAsZeroFloat) { CheckUnderflowingRemainder<float>(); }

// One direction and columns of rounding noise whose squares are subnormal
// (not zero), as a block holds them where a measurement left a value of a
// qubit no weight: its left vector is a unit vector and the block is rebuilt,
// on each of the Jacobi path's decompositions. Eigen's 2 x 2 steps squared
// such a column as it stood, and in single precision the left vector came
// out up to 96 % off unit length. The first block is one that a
// single-precision run of seven qubits decomposed after a measurement (its
// left vector came out 0.16 % short).
template <typename T>
void CheckColumnsOfSubnormalSquares() {
  using M = EngineMatrix<T>;
  using Cx = std::complex<T>;
  const Eigen::Index eigen_last = BlockDecomposer<T>::kEigenJacobiColumns;
  const Eigen::Index composed_last = BlockDecomposer<T>::kComposedJacobiColumns;
  std::vector<M> blocks;
  if (std::is_same<T, float>::value) {
    M seen(2, 2);
    seen << Cx(T(0x1.7de246p-1), T(0x1.c81d08p-36)), Cx(T(-0x1.5c6228p-72), T(0x1.89c0f2p-72)),
        Cx(T(-0x1.550a64p-1), T(0x1.ffc87ep-26)), Cx(T(0x1.6b4aecp-84), T(-0x1.9a9a3cp-84));
    blocks.push_back(seen);
  }
  std::mt19937_64 rng(4242);
  std::normal_distribution<double> g(0.0, 1.0);
  // The smallest magnitude whose square is a normal number, and below it.
  const double normal_root = std::sqrt(double(std::numeric_limits<T>::min()));
  const Shape shapes[] = {{eigen_last, eigen_last},   {7, eigen_last},
                          {eigen_last, 7},            {eigen_last + 1, eigen_last + 1},
                          {composed_last + 3, 4},     {composed_last + 1, composed_last + 1}};
  for (const Shape& shape : shapes) {
    for (const double scale : {0.5, 0.1, 1e-2, 1e-3}) {
      Md exact(shape.rows, shape.cols);
      for (Eigen::Index i = 0; i < exact.size(); ++i) exact.data()[i] = normal_root * scale * Cd(g(rng), g(rng));
      for (Eigen::Index r = 0; r < shape.rows; ++r) exact(r, 0) = Cd(g(rng), g(rng)) / std::sqrt(double(shape.rows));
      blocks.push_back(exact.cast<Cx>());
    }
  }
  BlockDecomposer<T> decomposer;
  for (const M& block : blocks) {
    SCOPED_TRACE(testing::Message() << block.rows() << "x" << block.cols() << ", noise "
                                    << std::abs(block(block.rows() - 1, block.cols() - 1)));
    const Md given = block.template cast<Cd>();
    const double direction = given.col(0).norm();
    decomposer.Compute(block, true);
    EXPECT_FALSE(decomposer.UsedFallback());
    const auto s = decomposer.S();
    const Md u = decomposer.U().template cast<Cd>();
    const Md vh = decomposer.VH().template cast<Cd>();
    ASSERT_TRUE(s.allFinite() && u.allFinite() && vh.allFinite());
    EXPECT_NEAR(double(s[0]), direction, JacobiBounds<T>::kValues);
    EXPECT_NEAR(u.col(0).norm(), 1.0, JacobiBounds<T>::kOrthogonal);
    EXPECT_NEAR(vh.row(0).norm(), 1.0, JacobiBounds<T>::kOrthogonal);
    const Md rebuilt = u * s.template cast<double>().template cast<Cd>().asDiagonal() * vh;
    EXPECT_LE((rebuilt - given).norm(), JacobiBounds<T>::kOrthogonal * given.norm());
  }
}

TEST(SvdKernel, JacobiKeepsUnitVectorsBesideColumnsOfSubnormalSquaresDouble) {
  CheckColumnsOfSubnormalSquares<double>();
}
TEST(SvdKernel, JacobiKeepsUnitVectorsBesideColumnsOfSubnormalSquaresFloat) {
  CheckColumnsOfSubnormalSquares<float>();
}

TEST(SvdKernel, DivideAndConquerMatchesEigenDouble) { CheckAgainstEigen<double>(false); }
TEST(SvdKernel, DivideAndConquerMatchesEigenFloat) { CheckAgainstEigen<float>(false); }
TEST(SvdKernel, JacobiMatchesEigenDouble) { CheckAgainstEigen<double>(true); }
TEST(SvdKernel, JacobiMatchesEigenFloat) { CheckAgainstEigen<float>(true); }

// LAPACK refuses a block that is not finite; Eigen's decomposition of the same
// kind then gets it, and its failure is reported with the path's own message.
// The smallest blocks, which the Jacobi path gives to Eigen in the first
// place, take the same way.
TEST(SvdKernel, RefusedBlockFallsBackToEigen) {
  for (const bool jacobi : {false, true}) {
    for (const Shape& shape : {Shape{6, 6}, Shape{2, 3}}) {
      SCOPED_TRACE(testing::Message() << shape.rows << "x" << shape.cols << (jacobi ? " jacobi" : ""));
      BlockDecomposer<double> decomposer;
      Md block = Md::Identity(shape.rows, shape.cols);
      block(1, 2) = Cd(std::numeric_limits<double>::quiet_NaN(), 0.0);
      try {
        decomposer.Compute(block, jacobi);
        ADD_FAILURE() << "no error";
      } catch (const RunTimeError& e) {
        EXPECT_STREQ(e.what(), jacobi ? "JacobiSVD failed" : "BDCSVD crashed");
      }
      EXPECT_TRUE(decomposer.UsedFallback());
      EXPECT_EQ(decomposer.S().size(), 0);
      // The same workspace decomposes the next block normally.
      decomposer.Compute(Md::Identity(3, 3), jacobi);
      EXPECT_FALSE(decomposer.UsedFallback());
      EXPECT_EQ(decomposer.S().size(), 3);
    }
  }
}

// A block built in place from factors held in the scratch room decomposes
// exactly as a copied one (bit for bit, tall, square and wide, both paths);
// when LAPACK refuses it, Eigen gets the block that rebuild writes, since
// LAPACK may already have destroyed the one in place.
TEST(SvdKernel, BlockBuiltInPlace) {
  std::mt19937_64 rng(77);
  const Shape shapes[] = {{24, 10}, {16, 16}, {10, 40}, {130, 96}};
  for (const bool jacobi : {false, true}) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(testing::Message() << shape.rows << "x" << shape.cols << (jacobi ? " jacobi" : ""));
      const Eigen::Index inner = std::min(shape.rows, shape.cols) / 2 + 1;
      const Md left = RandomBlock(shape.rows, inner, inner, rng), right = RandomBlock(inner, shape.cols, inner, rng);
      BlockDecomposer<double> copied, in_place;
      auto build = [&](BlockDecomposer<double>::MatrixMap target) {
        BlockDecomposer<double>::MatrixMap l = in_place.Scratch(0, shape.rows, inner);
        BlockDecomposer<double>::MatrixMap r = in_place.Scratch(1, inner, shape.cols);
        l = left;
        r = right;
        target.noalias() = l * r;
      };
      Md block(shape.rows, shape.cols);
      build(BlockDecomposer<double>::MatrixMap(block.data(), shape.rows, shape.cols));
      copied.Compute(block, jacobi);
      build(in_place.Input(shape.rows, shape.cols));
      in_place.ComputeInput(jacobi, build);
      EXPECT_FALSE(in_place.UsedFallback());
      EXPECT_TRUE(in_place.S() == copied.S());
      EXPECT_TRUE(in_place.U() == copied.U());
      EXPECT_TRUE(in_place.VH() == copied.VH());

      BlockDecomposer<double>::MatrixMap refused = in_place.Input(shape.rows, shape.cols);
      refused = block;
      refused(1, 0) = Cd(std::numeric_limits<double>::infinity(), 0.0);
      in_place.ComputeInput(jacobi, build);
      EXPECT_TRUE(in_place.UsedFallback());
      const Md rebuilt = in_place.U() * in_place.S().cast<Cd>().asDiagonal() * in_place.VH();
      EXPECT_LE((rebuilt - block).norm(), 1e-12 * block.norm());
    }
  }
}

// Decompositions on several threads at once, each with a workspace of its
// own, as the engine's concurrent layers run them: every result equals the
// one-thread result of the same block bit for bit and rebuilds the block.
// Fresh workspaces for every block make the allocator map and unmap blocks
// all the time, which is what turned OpenBLAS's reads past the end of a
// matrix into crashes before every buffer carried spare room.
TEST(SvdKernel, ConcurrentDecompositionsMatchOneThread) {
  constexpr int kThreads = 6, kBlocksPerThread = 8;
  std::mt19937_64 rng(1515);
  std::uniform_int_distribution<Eigen::Index> size(100, 220);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<Md> blocks;
  std::vector<Eigen::VectorXd> values;
  std::vector<Md> lefts;
  for (int b = 0; b < kThreads * kBlocksPerThread; ++b) {
    blocks.emplace_back(size(rng), size(rng));
    for (Eigen::Index i = 0; i < blocks.back().size(); ++i) blocks.back().data()[i] = Cd(g(rng), g(rng));
    BlockDecomposer<double> one;
    one.Compute(blocks.back(), b % 3 == 2);
    values.emplace_back(one.S());
    lefts.emplace_back(one.U());
  }
  std::vector<int> mismatches(kThreads, 0), errors(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocksPerThread; ++i) {
        const size_t b = size_t(t + kThreads * i);
        BlockDecomposer<double> decomposer;
        decomposer.Compute(blocks[b], b % 3 == 2);
        if (decomposer.S() != values[b] || decomposer.U() != lefts[b]) ++mismatches[size_t(t)];
        const Md rebuilt = decomposer.U() * decomposer.S().cast<Cd>().asDiagonal() * decomposer.VH();
        if ((rebuilt - blocks[b]).norm() > 1e-12 * blocks[b].norm()) ++errors[size_t(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
    EXPECT_EQ(errors[size_t(t)], 0) << "thread " << t;
  }
}

}  // namespace

namespace {

// The canonicalisation kernels: a thin QR and a product, on both sides of
// the size where they move from Eigen to LAPACK and OpenBLAS, tall and wide.
template <typename T>
void CheckQrAndProduct() {
  using C = std::complex<T>;
  using M = Eigen::Matrix<C, Eigen::Dynamic, Eigen::Dynamic>;
  const double tol = 10 * RelativeTolerance<T>();
  std::mt19937_64 rng(2727);
  for (const auto& [rows, cols] : std::vector<std::pair<Eigen::Index, Eigen::Index>>{
           {2, 1}, {4, 8}, {16, 16}, {32, 16}, {64, 100}, {200, 90}}) {
    const M block = RandomBlock(rows, cols, std::min(rows, cols), rng).template cast<C>();
    M q, r;
    ThinQr(block, q, r);
    const Eigen::Index k = std::min(rows, cols);
    ASSERT_EQ(q.rows(), rows);
    ASSERT_EQ(q.cols(), k);
    ASSERT_EQ(r.rows(), k);
    ASSERT_EQ(r.cols(), cols);
    EXPECT_LE((q.adjoint() * q - M::Identity(k, k)).norm(), tol * double(k)) << rows << "x" << cols;
    EXPECT_LE(double((q * r - block).norm()), tol * double(block.norm())) << rows << "x" << cols;
    EXPECT_TRUE(r.isUpperTriangular());

    const M other = RandomBlock(cols, rows + 3, std::min(cols, rows + 3), rng).template cast<C>();
    M product(rows, rows + 3);
    MultiplyInto(rows, cols, rows + 3, block.data(), other.data(), product.data());
    const M expected = block * other;
    EXPECT_LE(double((product - expected).norm()), tol * double(expected.norm())) << rows << "x" << cols;
  }
  // Values that are not finite go to Eigen instead of LAPACK, and come back.
  M bad = M::Ones(40, 20);
  bad(3, 4) = C(std::numeric_limits<T>::quiet_NaN(), 0);
  M q, r;
  ThinQr(bad, q, r);
  EXPECT_EQ(q.rows(), 40);
  EXPECT_EQ(r.cols(), 20);
  EXPECT_FALSE(r.allFinite());
}

}  // namespace

TEST(SvdKernel, ThinQrAndProductDouble) { CheckQrAndProduct<double>(); }
TEST(SvdKernel, ThinQrAndProductFloat) { CheckQrAndProduct<float>(); }

namespace {

// ---- OPENBLAS_NUM_THREADS as the program has it ----------------------------

constexpr char kBlasThreads[] = "OPENBLAS_NUM_THREADS";

// The variable as this process was started with it: /proc/self/environ holds
// the environment the process began with, which setenv and unsetenv leave
// alone. Empty where it was not set.
std::optional<std::string> StartingValue() {
  std::ifstream environ_file("/proc/self/environ", std::ios::binary);
  const std::string prefix = std::string(kBlasThreads) + "=";
  std::string entry;
  while (std::getline(environ_file, entry, '\0')) {
    if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace

// OpenBLAS, linked into this program with the core library, is set up with
// the variable at 1 so that it starts no pool of threads; the program sees
// the value it was started with, though it never makes an engine.
TEST(OpenBlasThreadsVariable, ReadsAsTheProgramWasStarted) {
  const std::optional<std::string> started = StartingValue();
  const char* now = std::getenv(kBlasThreads);
  if (started) {
    ASSERT_NE(now, nullptr) << "was " << *started;
    EXPECT_EQ(std::string(now), *started);
  } else {
    EXPECT_EQ(now, nullptr) << "now " << now;
  }
}

// The same in this program started afresh with the variable unset, empty or
// set: the test above alone, in a child process.
TEST(OpenBlasThreadsVariable, ReadsAsTheProgramWasStartedWhateverItsValue) {
  const std::string filter = "--gtest_filter=OpenBlasThreadsVariable.ReadsAsTheProgramWasStarted";
  for (const char* value : {static_cast<const char*>(nullptr), "", "1", "4", "16"}) {
    std::vector<std::string> entries;
    const std::string prefix = std::string(kBlasThreads) + "=";
    for (char** entry = environ; *entry; ++entry) {
      if (std::string(*entry).compare(0, prefix.size(), prefix) != 0) entries.emplace_back(*entry);
    }
    if (value) entries.push_back(prefix + value);
    std::vector<char*> child_environment;
    for (auto& entry : entries) child_environment.push_back(entry.data());
    child_environment.push_back(nullptr);
    std::string program = "/proc/self/exe", filter_argument = filter;
    char* argv[] = {program.data(), filter_argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, child_environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (value ? std::string("set to \"") + value + "\"" : std::string("unset")) << ": status " << status;
  }
}
