// Kernels of the site tensor.
#include <gtest/gtest.h>

#include "engine/site_tensor.h"

namespace {

// Checks SiteTensor in single and double precision on hand-made tensors small enough to work out
// by hand. A tensor holds one matrix per value of its qubit, and a new one is |0> with 1 x 1
// matrices, so its amplitudes are read at (0, 0). The scaling, gate and Pauli kernels change the
// tensor in place, so each check builds on the state left by the calls before it. The static merge
// and contraction kernels take two tensors and write to an output argument.
template <typename T>
class SiteTensorKernels : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SiteTensorKernels, Precisions);

template <typename T>
EngineMatrix<T> Scalar(std::complex<T> v) {
  return EngineMatrix<T>::Constant(1, 1, v);
}

TYPED_TEST(SiteTensorKernels, ConstructionAndCopies) {
  using T = TypeParam;
  // Three different numbers, so that a copy which mixed up the limit and the thread counts would
  // show.
  SiteTensor<T> zero(48, 6, 8);
  ASSERT_EQ(zero.matrices.size(), 2u);
  EXPECT_EQ(zero.matrices[0](0, 0), std::complex<T>(1, 0));
  EXPECT_EQ(zero.matrices[1](0, 0), std::complex<T>(0, 0));
  EXPECT_EQ(zero.bond_limit, 48);
  SiteTensor<T> copy(zero);
  EXPECT_EQ(copy.bond_limit, 48);
  EXPECT_EQ(copy.thread_count, 6u);
  EXPECT_EQ(copy.max_thread_count, 8u);
  copy = copy;  // self-assignment keeps everything
  EXPECT_EQ(copy.matrices[0](0, 0), std::complex<T>(1, 0));
}

TYPED_TEST(SiteTensorKernels, WeightsScaleAndDivide) {
  using T = TypeParam;
  SiteTensor<T> s(64, 1, 1);
  s.matrices[0] = EngineMatrix<T>::Random(3, 2);
  s.matrices[1] = EngineMatrix<T>::Random(3, 2);
  // A copy, because the scaling below overwrites the matrices.
  const auto original = s.matrices;
  s.ScaleRows({T(1)});  // the unit bond is never applied
  EXPECT_EQ(s.matrices[0], original[0]);
  // Entry (r, c) ends up multiplied by rows[r] * cols[c]: entry (1, 1) by 2 * 3 = 6.
  const std::vector<T> rows{T(0.5), T(2), T(0.25)}, cols{T(0.75), T(3)};
  s.ScaleRows(rows);
  s.ScaleColumns(cols);
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(std::abs(s.matrices[k](r, c) - original[k](r, c) * rows[r] * cols[c]), 0, 1e-6);
  s.DivideColumns(cols);
  s.DivideRows(rows);
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(s.matrices[k].isApprox(original[k], T(1e-6)));
  SiteTensor<T> one(64, 1, 1);
  // A single weight other than 1 is applied: 1 * 0.5 = 0.5.
  one.ScaleRows({T(0.5)});
  EXPECT_EQ(one.matrices[0](0, 0), std::complex<T>(0.5, 0));
  // Two weights cannot match the three rows; only the lone unit weight is exempt from the length
  // check.
  EXPECT_THROW(s.ScaleRows({T(1), T(2)}), std::invalid_argument);
}

TYPED_TEST(SiteTensorKernels, ApplyGateAndPauli) {
  using T = TypeParam;
  SiteTensor<T> s(64, 1, 1);
  s.matrices[0] = Scalar<T>({1, 2});
  s.matrices[1] = Scalar<T>({3, 4});
  EngineMatrix<T> x(2, 2);
  x << 0, 1, 1, 0;
  s.ApplyGate(EngineMatrix<T>::Identity(2, 2), {0, 1});
  EXPECT_EQ(s.matrices[0](0, 0), std::complex<T>(1, 2));
  s.ApplyGate(x, {0, 1});
  EXPECT_EQ(s.matrices[0](0, 0), std::complex<T>(3, 4));
  EXPECT_EQ(s.matrices[1](0, 0), std::complex<T>(1, 2));
  // idx {1, 0} applies the gate with the roles of the matrices exchanged.
  EngineMatrix<T> p(2, 2);
  p << 1, 0, 0, 0;  // keeps the first listed matrix, clears the second
  s.ApplyGate(p, {1, 0});
  EXPECT_EQ(s.matrices[1](0, 0), std::complex<T>(1, 2));
  EXPECT_EQ(s.matrices[0](0, 0), std::complex<T>(0, 0));

  SiteTensor<T> q(64, 1, 1);  // |0>
  // Y|0> = i|1>, so the amplitude moves to matrix 1 and gains the factor i.
  q.ApplyPauli('Y');
  EXPECT_EQ(q.matrices[0](0, 0), std::complex<T>(0, 0));
  EXPECT_EQ(q.matrices[1](0, 0), std::complex<T>(0, 1));
  // Lower-case letters work too; X brings the i back to matrix 0.
  q.ApplyPauli('x');
  EXPECT_EQ(q.matrices[0](0, 0), std::complex<T>(0, 1));
  q.ApplyPauli('z');
  EXPECT_EQ(q.matrices[0](0, 0), std::complex<T>(0, 1));
  // Letters other than the Paulis leave the tensor as it is.
  for (char c : {'I', 'Q', ' '}) q.ApplyPauli(c);
  EXPECT_EQ(q.matrices[0](0, 0), std::complex<T>(0, 1));
  EXPECT_EQ(q.matrices[1](0, 0), std::complex<T>(0, 0));
}

TYPED_TEST(SiteTensorKernels, MergeAndContract) {
  using T = TypeParam;
  SiteTensor<T> zero(64, 1, 1), one(64, 1, 1);
  one.ApplyPauli('X');
  std::vector<EngineMatrix<T>> out;
  // Left value 1 and right value 0 put the only nonzero product at index 1 * 2 + 0 = 2.
  SiteTensor<T>::MergeTwoSites(one, {T(1)}, zero, out);
  ASSERT_EQ(out.size(), 4u);
  const std::complex<T> expected[4] = {0, 0, 1, 0};  // index i * 2 + j, i the left value
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k](0, 0), expected[k]);

  EngineMatrix<T> c;
  SiteTensor<T>::Contract(zero, zero, c);
  EXPECT_EQ(c(0, 0), std::complex<T>(1, 0));
  SiteTensor<T> wide(64, 1, 1), tall(64, 1, 1), three(64, 1, 1);
  // Two columns on the left meet three rows on the right.
  wide.matrices = {EngineMatrix<T>::Zero(1, 2), EngineMatrix<T>::Zero(1, 2)};
  tall.matrices = {EngineMatrix<T>::Zero(3, 1), EngineMatrix<T>::Zero(3, 1)};
  // The 1 x 1 bonds agree here, so only the number of matrices, two against three, can be refused.
  three.matrices.assign(3, EngineMatrix<T>::Zero(1, 1));
  // Caught by hand rather than with EXPECT_THROW because the message text is compared as well;
  // FAIL covers a call that returns normally.
  try {
    SiteTensor<T>::Contract(wide, tall, c);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "left_columns != right_rows");
  }
  try {
    SiteTensor<T>::Contract(zero, three, c);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "left_size != right_size");
  }
}

}  // namespace
