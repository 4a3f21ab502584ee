// Singular value decomposition of the two-site blocks, with workspaces that an
// engine reuses from one update to the next. Divide and conquer is LAPACK's
// ?gesdd; one-sided Jacobi is Eigen's JacobiSVD on the smallest blocks and
// LAPACK's on the others (?gejsv, or on small blocks the routines it is made
// of), OpenBLAS running one thread per call. Where LAPACK reports a failure,
// Eigen's decomposition of the same kind takes over. Neither library is
// visible in this header.
#pragma once
#include <Eigen/Core>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/site_tensor.h"

template <typename T>
class BlockDecomposer {
 public:
  using Matrix = EngineMatrix<T>;
  using MatrixMap = Eigen::Map<Matrix>;
  using MatrixView = Eigen::Map<const Matrix>;
  using RealView = Eigen::Map<const Eigen::Matrix<T, Eigen::Dynamic, 1>>;

  BlockDecomposer();
  ~BlockDecomposer();
  BlockDecomposer(const BlockDecomposer&) = delete;
  BlockDecomposer& operator=(const BlockDecomposer&) = delete;

  // Thin decomposition block = U * diag(S) * VH, k = min(rows, cols) singular
  // values in descending order. use_jacobi selects one-sided Jacobi,
  // otherwise divide and conquer. Throws RunTimeError "BDCSVD crashed" when
  // both LAPACK and Eigen fail on the divide-and-conquer path, and a
  // RunTimeError when both fail on the Jacobi path; std::bad_alloc when the
  // workspaces cannot grow. After any failure the views are empty.
  void Compute(const Matrix& block, bool use_jacobi);

  // The same without a copy of the block: the caller builds it in Input(),
  // which LAPACK then works in and destroys. Scratch(0) and Scratch(1) are
  // room for building it; they share memory with the results and last until
  // ComputeInput is called. Should Eigen have to take over, rebuild writes
  // the block again into the matrix it is given (the scratch room is free
  // again by then).
  MatrixMap Input(Eigen::Index rows, Eigen::Index cols);
  MatrixMap Scratch(int which, Eigen::Index rows, Eigen::Index cols);
  void ComputeInput(bool use_jacobi, const std::function<void(MatrixMap)>& rebuild);

  // What one decomposition of a rows x cols block holds in workspaces, in
  // bytes (an estimate from above), so that callers can budget concurrent ones.
  static double WorkspaceBytes(Eigen::Index rows, Eigen::Index cols);

  // Which Jacobi decomposition a block gets, by the smaller of its sizes:
  // Eigen's JacobiSVD up to kEigenJacobiColumns, where the set-up of a LAPACK
  // call costs more than Eigen's whole decomposition; up to
  // kComposedJacobiColumns, ?gejsv's own road with its routines called one
  // by one (pivoted QR, ?gesvj on the adjoint of R), which spares the set-up
  // of ?gejsv's call; up to kAccumulatedRotationColumns, ?gejsv accumulating
  // its rotations into V; beyond, ?gejsv finding V from a second triangular
  // factor (the second QR and its condition estimate cost more than they
  // save on smaller blocks). The sizes come from engine_bench --blocks, one
  // thread, on the blocks of brickworks in both precisions.
  static constexpr Eigen::Index kEigenJacobiColumns = 2;
  static constexpr Eigen::Index kComposedJacobiColumns = 8;
  static constexpr Eigen::Index kAccumulatedRotationColumns = 16;

  MatrixView U() const;   // rows x k
  MatrixView VH() const;  // k x cols
  RealView S() const;     // k
  // Whether the last Compute fell back to Eigen after LAPACK failed.
  bool UsedFallback() const { return used_fallback_; }

 private:
  void Decompose(bool use_jacobi, const std::function<void(MatrixMap)>& rebuild);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool used_fallback_ = false;
};

extern template class BlockDecomposer<float>;
extern template class BlockDecomposer<double>;

// Thin QR decomposition block = q * r of a rows x cols block, k = min(rows,
// cols): q (rows x k) with orthonormal columns, r (k x cols) upper
// triangular. LAPACK (?geqrf, ?ungqr) on the calling thread; Eigen's
// HouseholderQR where LAPACK refuses the block (values that are not finite).
// Throws std::bad_alloc when memory runs out.
void ThinQr(const EngineMatrix<float>& block, EngineMatrix<float>& q, EngineMatrix<float>& r);
void ThinQr(const EngineMatrix<double>& block, EngineMatrix<double>& q, EngineMatrix<double>& r);

// Replaces m (rows x cols) by the k x cols upper triangular r of its thin QR
// decomposition, k = min(rows, cols), so that r^H r = m^H m. LAPACK (?geqrf)
// on the calling thread from 16 rows and columns on, Eigen's HouseholderQR
// below that or for values that are not finite.
void QrUpperFactor(EngineMatrix<float>& m);
void QrUpperFactor(EngineMatrix<double>& m);

// c := a * b on OpenBLAS, on the calling thread: a is m x k, b k x n, c m x
// n, each stored column after column without gaps, every size at least 1.
// Its result does not depend on how many threads run beside it. The caller
// holds a BlasTurn.
void BlasMultiply(int m, int n, int k, const std::complex<float>* a, const std::complex<float>* b,
                  std::complex<float>* c);
void BlasMultiply(int m, int n, int k, const std::complex<double>* a, const std::complex<double>* b,
                  std::complex<double>* c);

// out (m x n) = a (m x k) * b (k x n), each stored column after column
// without gaps; out does not overlap a or b. OpenBLAS on the calling thread
// (taking its BlasTurn) where every dimension is at least 16, several times
// faster than Eigen's product there; Eigen below.
void MultiplyInto(Eigen::Index m, Eigen::Index k, Eigen::Index n, const std::complex<float>* a,
                  const std::complex<float>* b, std::complex<float>* out);
void MultiplyInto(Eigen::Index m, Eigen::Index k, Eigen::Index n, const std::complex<double>* a,
                  const std::complex<double>* b, std::complex<double>* out);

// Held by every call into OpenBLAS and LAPACK: a turn of its own while the
// process runs under an address-space limit (RLIMIT_AS), shared with the
// other calls otherwise. OpenBLAS keeps a pool of large buffers and retries
// a failed allocation of a new one for ever, so under such a limit
// concurrent calls, which need a buffer each, would hang where calls taking
// turns reuse the buffers they already have and our own allocations fail
// cleanly instead. A fork takes every turn (HoldBlasTurns): OpenBLAS takes a
// lock of its own around its buffers that no fork handler covers, which a
// child forked during another thread's product would find held for good. A
// waiting fork goes ahead of turns asked for after it, so that threads
// calling back to back never keep it out; so a turn is never taken inside
// another (the inner one would wait for the fork, which waits for the outer).
//
// Whether such a limit is in force is read once and then only where
// RefreshBlasTurnPolicy is called (a system call each time): the engine calls
// it where runs and whole-state operations begin (engine construction and
// copies, loading a state vector, canonicalisation, sampling, each layer run
// on a team), not once per product, so a limit set between runs is seen.
void RefreshBlasTurnPolicy();

class BlasTurn {
 public:
  BlasTurn();
  ~BlasTurn();
  BlasTurn(const BlasTurn&) = delete;
  BlasTurn& operator=(const BlasTurn&) = delete;
};

// Around a fork (fork_handlers.h): waits for the turns in progress and
// keeps new ones from starting, so that no child is forked while a thread
// is inside OpenBLAS; ReleaseBlasTurns lets them go again in the parent, and
// ReleaseBlasTurnsInChild in the child.
void HoldBlasTurns();
void ReleaseBlasTurns();
void ReleaseBlasTurnsInChild();

// out = rows * a for a batch of row vectors, on OpenBLAS with one thread (the
// calling one): rows is count x depth and out count x width, each stored row
// after row, out's rows ld elements apart; a is depth x width, column after
// column. All sizes at least 1. Takes its BlasTurn itself.
void MultiplyRowBatch(int64_t count, int64_t depth, int64_t width, const std::complex<float>* rows,
                      const std::complex<float>* a, std::complex<float>* out, int64_t ld);
void MultiplyRowBatch(int64_t count, int64_t depth, int64_t width, const std::complex<double>* rows,
                      const std::complex<double>* a, std::complex<double>* out, int64_t ld);

// Runs every OpenBLAS call on the calling thread (process-wide, set once):
// the engine's own threads already share the cores, and a second team per
// call would only spin. Linked in statically, OpenBLAS never started a pool
// of threads (svd_kernel_float.cpp).
void UseOneBlasThreadPerCall();

// Keeps Eigen's products on the thread that calls them (process-wide, set
// once). The engine's threads go to concurrent layers and shot threads;
// Eigen's own parallel products make their threads wait for each other by
// spinning, which on a busy or pinned machine costs more than the product: a
// run pinned to one core spent 70% of its time in that wait.
void KeepEigenOnCallingThread();
