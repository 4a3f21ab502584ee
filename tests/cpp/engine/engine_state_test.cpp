// State preparation, classical bits, memory reports, qubit order maps,
// backups, snapshots, engine copies and state-vector loading.
#include <gtest/gtest.h>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "engine_test_support.h"

using namespace engine_test;

// Drives the engine through its state handling outside ordinary gates and checks it against exact
// values, against copies taken earlier, or against the dense reference that Mirror keeps beside
// its engine. State enters through InitializeState, a backup, a snapshot block or a state vector,
// and is read back from the sites, bond weights, qubit maps and GetStatevector. Order matters
// throughout: a load comes before the InitializeState that is meant to keep it, and a backup must
// exist before it is restored or handed over. Refused input is expected to leave the previous
// state readable. The typed tests run once for each type in Precisions.
template <typename T>
class EngineState : public ::testing::Test {};
TYPED_TEST_SUITE(EngineState, Precisions);

TYPED_TEST(EngineState, InitializationAndPhase) {
  using T = TypeParam;
  CpuCoreEngine<T> e(3, 2, TestSettings());
  e.InitializeState(128, 0.0);
  EXPECT_EQ(e.Sites().size(), 3u);
  // There is one weight vector per site, not one per gap between sites, so three qubits give
  // three; the entry after the last site is the trivial one.
  EXPECT_EQ(e.BondWeights().size(), 3u);
  EXPECT_EQ(e.GetQubitIndexVector(), (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(e.BondLimit(), 128u);
  EXPECT_EQ(e.Sites()[0].matrices[0](0, 0), std::complex<T>(1, 0));
  EXPECT_EQ(e.Sites()[1].bond_limit, 128);
  // A phase this small counts as none: sin(1e-16) is not zero in either precision, so applying it
  // would leave a tiny imaginary part and fail the exact comparison.
  e.InitializeState(64, 1e-16);
  EXPECT_EQ(e.Sites()[0].matrices[0](0, 0), std::complex<T>(1, 0));
  // The factor is e^{i phase} worked out in double precision, then stored in
  // the engine's: a float engine turns by the phase given, huge ones too.
  for (const double phase : {M_PI / 2, 0.1, 1e7 + 0.1, 1e300, -1.7976931348623157e308}) {
    e.InitializeState(64, phase);
    // Neighbouring floats near 1e7 are 1 apart, so narrowing the phase before the cosine would
    // lose the 0.1, and 1e300 would become infinite and yield NaN. Only the finished cosine and
    // sine may be narrowed.
    EXPECT_EQ(e.Sites()[0].matrices[0](0, 0), std::complex<T>(T(std::cos(phase)), T(std::sin(phase)))) << phase;
    EXPECT_EQ(e.Sites()[0].matrices[1](0, 0), std::complex<T>(0, 0));
  }
  // ResetState gives new sites the limit but keeps the engine's own.
  e.ResetState(256);
  EXPECT_EQ(e.BondLimit(), 64u);
  EXPECT_EQ(e.Sites()[2].bond_limit, 256);
  e.ClearState();
  // Clearing drops the sites but leaves the qubit maps at full length in natural order.
  EXPECT_TRUE(e.Sites().empty());
  EXPECT_EQ(e.GetQubitIndexVector(), (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_THROW(CpuCoreEngine<T>(0, 0, TestSettings()), std::range_error);
}

TYPED_TEST(EngineState, ClassicalBitsAndMemoryReports) {
  using T = TypeParam;
  CpuCoreEngine<T> e(3, 2, TestSettings());
  e.InitializeState(64, 0);
  if (std::is_same<T, float>::value) {
    // The two sizes differ by 60 bytes, which is what six 1x1 complex matrices (48 bytes in float)
    // and three weights (12 bytes) gain when every real doubles in width. The other 48 bytes do
    // not depend on the precision. A change in what is counted has to be carried into these
    // numbers.
    EXPECT_EQ(e.GetStateMemorySize(), 108u);
    EXPECT_EQ(e.GetMemoryReport(), "Core:120 Backup:0 GPU:0 Total:0 MB");
  } else {
    EXPECT_EQ(e.GetStateMemorySize(), 168u);
    EXPECT_EQ(e.GetMemoryReport(), "Core:192 Backup:0 GPU:0 Total:0 MB");
  }
  EXPECT_EQ(e.GetEngineName(), "CpuCoreEngine");
  EXPECT_EQ(e.GetMeasuredBitstring(), "00");
  e.SetNumberOfClbits(5);
  EXPECT_EQ(e.GetNumberOfClbits(), 5u);
  EXPECT_EQ(e.GetClassicalRegisterText(), "00000");
  e.SetNumberOfClbits(0);
  EXPECT_EQ(e.GetMeasuredBitstring(), "");
  EXPECT_EQ(e.GetClassicalRegisterText(), "");
  EXPECT_THROW(e.GetClbitValue(0), std::out_of_range);
  // Measured bits: classical bit 0 is the last character.
  CpuCoreEngine<T> m(3, 3, TestSettings());
  m.InitializeState(64, 0);
  m.ApplyX(0);
  m.Measurequbits({0}, {0});
  EXPECT_EQ(m.GetMeasuredBitstring(), "001");
  EXPECT_EQ(m.GetClassicalRegisterText(), "001");
  // Shrinking the register keeps the low bits: of 001 only classical bit 0 remains, and it still
  // holds the measured 1.
  m.SetNumberOfClbits(1);
  EXPECT_EQ(m.GetMeasuredBitstring(), "1");
}

TYPED_TEST(EngineState, RelabellingAndNaturalOrder) {
  using T = TypeParam;
  Mirror<T> m(3);
  m.One(1, M2(0, 1, 1, 0));
  // The X sits on qubit 1, which this order moves to position 0. Qubit 0 goes to position 2, so
  // the index vector and the positions are different permutations here and a mix-up of the two
  // would show.
  m.e().ReorderQubits({1, 2, 0});  // position k holds qubit order[k]
  EXPECT_EQ(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{1, 2, 0}));
  EXPECT_EQ(m.e().GetQubitPosition(0), 2u);
  EXPECT_EQ(m.e().GetQubitPosition(1), 0u);
  // Qubit layout[k] becomes qubit k; the sequence map stays the inverse.
  m.e().RelabelQubits({1, 2, 0});
  EXPECT_EQ(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{0, 1, 2}));
  for (uint64_t q = 0; q < 3; ++q) EXPECT_EQ(m.e().GetQubitPosition(q), q);
  // The X was on old qubit 1, which is now qubit 0.
  ExpectStatesNear<T>(CVec{0, 1, 0, 0, 0, 0, 0, 0}, m.e().GetStatevector());

  // A layout that is not a permutation is refused and changes nothing.
  for (const std::vector<uint64_t>& bad : {std::vector<uint64_t>{0, 1}, {0, 1, 1}, {0, 1, 3}, {0, 1, 2, 3}})
    EXPECT_THROW(m.e().RelabelQubits(bad), RunTimeError);
  EXPECT_EQ(m.e().GetQubitIndexVector(), (std::vector<uint64_t>{0, 1, 2}));
  // An empty layout is accepted, unlike the short one above; the reading below still starts from
  // qubit 0 being set.
  m.e().RelabelQubits({});

  // A read-out reads through a pending remap and leaves it pending; the
  // relabelling then makes it lasting, with the same reading.
  m.e().qubit_remap = {2, 1, 0};
  for (int read = 0; read < 2; ++read) {
    ExpectStatesNear<T>(CVec{0, 0, 0, 0, 1, 0, 0, 0}, m.e().GetStatevector());
    EXPECT_EQ(m.e().qubit_remap, (std::vector<uint64_t>{2, 1, 0}));
  }
  m.e().ApplyQubitRemap();
  EXPECT_TRUE(m.e().qubit_remap.empty());
  ExpectStatesNear<T>(CVec{0, 0, 0, 0, 1, 0, 0, 0}, m.e().GetStatevector());
  // A bad order raises std::out_of_range here, whereas RelabelQubits raises RunTimeError.
  EXPECT_THROW(m.e().ReorderQubits({0, 0}), std::out_of_range);
}

TEST(EngineStateMaps, PrintQubitMaps) {
  std::vector<std::string> lines;
  // The sink captures a local vector by reference, so it must not outlive this test.
  OutputSink previous = SetOutputSink([&lines](const std::string& text) { lines.push_back(text); });
  EngineSettings quiet = TestSettings();
  CpuCoreEngine<double> e(3, 0, quiet);
  e.InitializeState(64, 0);
  e.PrintQubitMaps("");
  EXPECT_TRUE(lines.empty());
  EngineSettings loud = quiet;
  loud.quiet = false;
  e.SetEngineSettings(loud);
  e.PrintQubitMaps("");
  CpuCoreEngine<double> eleven(11, 0, loud);
  eleven.InitializeState(64, 0);
  eleven.PrintQubitMaps(">");
  // The old sink goes back before the first ASSERT, because a failing ASSERT returns at once and
  // would leave the sink pointing at a destroyed vector.
  SetOutputSink(previous);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Qubit Index:[0,  1,  2,  ]Qubit Sequence:[0,   1,   2,   ]Qubit Remap Vector:[]");
  // The prefix takes 1 character, the heading with its bracket 13, entries 0 to 8 four each, and
  // entries 9 and 10 five each, which makes 60. The 9 is followed by three spaces instead of two.
  EXPECT_EQ(lines[1].substr(0, 60), ">Qubit Index:[0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  ");
}

TYPED_TEST(EngineState, BackupsRestoreExactly) {
  using T = TypeParam;
  std::mt19937_64 rng(17);
  Mirror<T> m(4);
  for (unsigned q = 0; q < 4; ++q) m.One(q, RandomUnitary(2, rng));
  m.Two(0, 3, engine_op::kMatrix, RandomUnitary(4, rng));
  m.e().TakeBackup();
  EXPECT_TRUE(m.e().HasBackup());
  // These are copies by value, so later gates cannot change them. They serve as the reference
  // because the dense state follows the gate on qubits 1 and 2 below and no longer describes the
  // backup.
  const auto sites = m.engine.Sites();
  const auto weights = m.engine.BondWeights();
  const auto index = m.e().GetQubitIndexVector();
  m.Two(1, 2, engine_op::kMatrix, RandomUnitary(4, rng));
  m.e().ApplyX(0);
  // The second round restores with no gate in between, which fails if the first restore moved the
  // backup out instead of copying it.
  for (int round = 0; round < 2; ++round) {
    m.e().RestoreBackup();
    EXPECT_TRUE(m.e().HasBackup());
    EXPECT_EQ(m.engine.BondWeights(), weights);
    EXPECT_EQ(m.e().GetQubitIndexVector(), index);
    for (size_t p = 0; p < sites.size(); ++p)
      for (int v = 0; v < 2; ++v) EXPECT_EQ(m.engine.Sites()[p].matrices[v], sites[p].matrices[v]);
  }
  m.e().InitializeState(64, 0);  // a new shot keeps the backup
  EXPECT_TRUE(m.e().HasBackup());
  m.e().DiscardBackup();
  EXPECT_FALSE(m.e().HasBackup());
}

TYPED_TEST(EngineState, CopiesAndBackupHandOver) {
  using T = TypeParam;
  std::mt19937_64 rng(18);
  Mirror<T> m(4, 256);
  for (unsigned q = 0; q < 4; ++q) m.One(q, RandomUnitary(2, rng));
  m.Two(0, 2, engine_op::kMatrix, RandomUnitary(4, rng));
  {
    // The copy lives in its own scope, so the read of the source after it also shows that
    // destroying the copy left the source's state intact.
    CpuCoreEngine<T> copy(m.engine);
    EXPECT_EQ(copy.BondLimit(), 256u);  // keeps its source's bond limit
    EXPECT_FALSE(copy.HasBackup());
    ExpectStatesNear<T>(m.dense.amp, copy.GetStatevector());
  }
  ExpectStatesNear<T>(m.dense.amp, m.e().GetStatevector());

  CpuCoreEngine<T> target(4, 0, TestSettings());
  ::testing::internal::CaptureStderr();
  // What is handed over is the source's backup, not its current state. Without one the call
  // reports on stderr and returns normally.
  target.CopyStateFromEngine(&m.engine);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Source does not have a backup\n");
  EXPECT_FALSE(target.HasBackup());
  m.e().TakeBackup();
  target.CopyStateFromEngine(&m.engine);
  ASSERT_TRUE(target.HasBackup());
  // The target was never prepared before. Initialising keeps the received backup, and restoring
  // then replaces the fresh state with it.
  target.InitializeState(256, 0);
  target.RestoreBackup();
  ExpectStatesNear<T>(m.dense.amp, target.GetStatevector());
  // A backup of the other precision is refused.
  using Other = typename std::conditional<std::is_same<T, float>::value, double, float>::type;
  CpuCoreEngine<Other> other(4, 0, TestSettings());
  ::testing::internal::CaptureStderr();
  // The source does hold a backup by now, so this refusal comes from the precision and not from a
  // missing backup.
  other.CopyStateFromEngine(&m.engine);
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_FALSE(other.HasBackup());
}

TYPED_TEST(EngineState, SnapshotsRoundTripAndRefuseMismatches) {
  using T = TypeParam;
  CpuCoreEngine<T> fresh(2, 0, TestSettings());
  fresh.InitializeState(64, 0);
  const std::vector<uint8_t> small = fresh.CreateSnapshot();
  EXPECT_EQ(small.size(), (std::is_same<T, float>::value ? 272u : 320u));

  std::mt19937_64 rng(19);
  Mirror<T> m(3, 1024, 2);
  for (unsigned q = 0; q < 3; ++q) m.One(q, RandomUnitary(2, rng));
  m.Two(0, 2, engine_op::kMatrix, RandomUnitary(4, rng));
  const std::vector<uint8_t> block = m.e().CreateSnapshot();
  CpuCoreEngine<T> target(3, 2, TestSettings());
  target.InitializeState(64, 0);
  target.LoadSnapshot(block);
  EXPECT_TRUE(target.StateLoaded());
  EXPECT_EQ(target.BondWeights(), m.engine.BondWeights());
  EXPECT_EQ(target.GetQubitIndexVector(), m.e().GetQubitIndexVector());
  // The loaded flag makes this call skip the preparation and is cleared by it, so a further
  // InitializeState would start afresh.
  target.InitializeState(64, 0);  // keeps the loaded state once
  EXPECT_FALSE(target.StateLoaded());
  ExpectStatesNear<T>(m.dense.amp, target.GetStatevector());

  CpuCoreEngine<T> two(2, 2, TestSettings());
  two.InitializeState(64, 0);
  try {
    two.LoadSnapshot(block);
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Number of qubits is not matching. Given: 3 Actual: 2");
  }
  std::vector<uint8_t> resized = block;
  const uint64_t wrong = block.size() + 16;
  // The first eight bytes of a block hold its total size, which the loader compares with the
  // length of the vector it is given.
  std::memcpy(resized.data(), &wrong, 8);
  try {
    target.LoadSnapshot(resized);
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Memory Sizes are not matching. Given: " + std::to_string(wrong) + " Found: " + std::to_string(block.size()));
  }
  // A truncated block is refused and leaves the state as it was.
  std::vector<uint8_t> cut(block.begin(), block.begin() + Eigen::Index(block.size() / 2));
  // The size field of the cut block still names the full length, twice what is there.
  EXPECT_THROW(target.LoadSnapshot(cut), RunTimeError);
  // This read covers both refusals on this engine, the altered size and the cut block.
  ExpectStatesNear<T>(m.dense.amp, target.GetStatevector());
}

TYPED_TEST(EngineState, LoadStatevectorRoundTrips) {
  using T = TypeParam;
  std::mt19937_64 rng(20);
  for (unsigned n = 2; n <= 9; ++n) {
    for (bool jacobi : {true, false}) {
      const CVec psi = RandomState(n, rng);
      EngineSettings s = TestSettings(jacobi);
      CpuCoreEngine<T> e(n, 0, s);
      e.InitializeState(1024, 0);
      e.LoadStatevector(n, psi);
      EXPECT_TRUE(e.StateLoaded());
      EXPECT_EQ(e.BondWeights().size(), n);
      EXPECT_EQ(e.BondWeights().back(), std::vector<T>{T(1)});
      e.InitializeState(1024, 0);  // keeps the loaded state
      ExpectStatesNear<T>(psi, e.GetStatevector());
      // A stride of 7 samples the amplitudes, 74 of the 512 at nine qubits. Qubit 0 is the last
      // character, so index 7 on four qubits reads 0111.
      for (size_t i = 0; i < psi.size(); i += 7) {
        std::string bits(n, '0');
        for (unsigned q = 0; q < n; ++q)
          if ((i >> q) & 1u) bits[n - 1 - q] = '1';
        EXPECT_NEAR(std::abs(e.GetAmplitude(bits) - psi[i]), 0, Tol<T>());
      }
    }
  }
  // Norm 2 loads normalised; one qubit keeps its amplitudes as given.
  CVec twice = RandomState(3, rng);
  CVec expected = twice;
  for (C& a : twice) a *= 2.0;
  CpuCoreEngine<T> e3(3, 0, TestSettings());
  e3.InitializeState(64, 0);
  e3.LoadStatevector(3, twice);
  ExpectStatesNear<T>(expected, e3.GetStatevector());
  CpuCoreEngine<T> e1(1, 0, TestSettings());
  // The squared norm here is 0.3125 and is kept. The load also works on an engine that was never
  // initialised.
  e1.LoadStatevector(1, CVec{C(0.5, 0), C(0, 0.25)});
  ExpectStatesNear<T>(CVec{C(0.5, 0), C(0, 0.25)}, e1.GetStatevector());
}

TYPED_TEST(EngineState, LoadStatevectorRefusalsAndBondCorrection) {
  using T = TypeParam;
  CpuCoreEngine<T> e(4, 0, TestSettings());
  e.InitializeState(2, 0);
  e.ApplyX(0);
  const CVec before = e.GetStatevector();
  try {
    e.LoadStatevector(4, CVec(15));
    FAIL();
  } catch (const RunTimeError& err) {
    EXPECT_STREQ(err.what(), "Statevector size does not correspond to the number of qubits");
  }
  // Eight entries fit the given count of 3, so only the comparison with the engine's own 4 qubits
  // can refuse this.
  EXPECT_THROW(e.LoadStatevector(3, CVec(8, 0.5)), RunTimeError);  // qubit count checked before any change
  EXPECT_THROW(e.LoadStatevector(4, CVec(16, 0.0)), RunTimeError);  // nothing to keep
  ExpectStatesNear<T>(before, e.GetStatevector());

  // Bell pairs on (q0, q2) and (q1, q3): the middle bond has four values 1/2.
  CVec pairs(16, 0.0);
  // Equal bits on each pair give the indices 0000, 0101, 1010 and 1111, which are 0, 5, 10 and 15.
  pairs[0] = pairs[5] = pairs[10] = pairs[15] = 0.5;
  ::testing::internal::CaptureStdout();
  e.LoadStatevector(4, pairs);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "CPU: Bond Correction: Current: 4 Updated: 2\n");
  ASSERT_EQ(e.BondWeights()[1].size(), 2u);
  // The limit of 2 keeps two of the four values, and dividing by their norm, the root of 1/4 +
  // 1/4, turns each 1/2 into about 0.7071.
  EXPECT_NEAR(e.BondWeights()[1][0], 1 / std::sqrt(2.0), Tol<T>());
  EXPECT_NEAR(e.BondWeights()[1][1], 1 / std::sqrt(2.0), Tol<T>());
}

// In single precision the load keeps a singular value of 5e-4 (square 2.5e-7,
// above 1e-8) and drops 5e-5 (square 2.5e-9), like the double engine.
TEST(EngineStateFloat, LoadKeepThreshold) {
  for (const auto& [small, kept] : {std::pair<double, size_t>{5e-4, 2}, {5e-5, 1}}) {
    CVec psi(4, 0.0);
    // With amplitudes only on 00 and 11, the singular values across the bond are the two
    // amplitudes themselves, and unit norm keeps the load from rescaling them.
    psi[0] = std::sqrt(1 - small * small);
    psi[3] = small;
    CpuCoreEngine<float> e(2, 0, TestSettings());
    e.LoadStatevector(2, psi);
    EXPECT_EQ(e.BondWeights()[0].size(), kept) << small;
  }
}
