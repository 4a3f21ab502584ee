// One- and two-qubit gates: the dedicated one-qubit operations, the general
// one-qubit gate, routing and the two-site update with its truncation.

#include <Eigen/Core>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "circuit/errors.h"
#include "circuit/processors.h"
#include "engine/cpu_core_engine_internal.h"
#include "engine/engine_operations.h"
#include "engine/engine_runtimes.h"
#include "engine/worker_pool.h"

namespace {

using namespace cpu_core_engine_internal;
using namespace engine_op;

bool IsKnownTwoQubitCode(int32_t code) {
  return code == kMatrix || code == kCX || code == kCZ || code == kSWAP || code == kCU1 || code == kId;
}

// Nearest value to 1/sqrt(2) in each precision.
template <typename T>
constexpr T InvSqrt2();
template <>
constexpr float InvSqrt2<float>() { return 0.70710677f; }
template <>
constexpr double InvSqrt2<double>() { return 0.7071067811865476; }

// Keep test of the two-qubit truncation: s^2 above the floor's share of the
// block's weight (the sum of all s^2), the square formed in the engine's
// precision. The floor is a share of the block: in canonical form the block
// carries the state's whole norm and the share is the Schmidt weight, but
// where cuts left the other bonds off that form a block can weigh far less
// than 1, and a floor taken as absolute would cut all of it.
inline bool KeepSingularValue(float s, double block) {
  return double(s * s) > SquaredSingularValueFloor(false) * block;
}
inline bool KeepSingularValue(double s, double block) { return s * s > SquaredSingularValueFloor(true) * block; }

}  // namespace

template <typename T>
void CpuCoreEngine<T>::CheckPosition(uint64_t position) const {
  if (position >= sites_.size()) ThrowIndexError();
}

template <typename T>
void CpuCoreEngine<T>::ApplyIdentity(uint64_t) {}

template <typename T>
int32_t CpuCoreEngine<T>::ApplyNoQubitOperation(int32_t) {
  return 0;
}

template <typename T>
void CpuCoreEngine<T>::ApplyX(uint64_t position) {
  CheckPosition(position);
  sites_[position].matrices[0].swap(sites_[position].matrices[1]);
}

template <typename T>
void CpuCoreEngine<T>::ApplyPhase(uint64_t position, std::complex<T> factor) {
  CheckPosition(position);
  Matrix& m = sites_[position].matrices[1];
  const T p = factor.real(), q = factor.imag();
  std::complex<T>* data = m.data();
  const Eigen::Index size = m.size();
  for (Eigen::Index e = 0; e < size; ++e) {
    const T a = data[e].real(), b = data[e].imag();
    data[e] = std::complex<T>(a * p - b * q, a * q + b * p);
  }
}

template <typename T>
void CpuCoreEngine<T>::ApplyT(uint64_t position) {
  ApplyPhase(position, std::complex<T>(InvSqrt2<T>(), InvSqrt2<T>()));
}

template <typename T>
void CpuCoreEngine<T>::ApplyS(uint64_t position) {
  ApplyPhase(position, std::complex<T>(T(0), T(1)));
}

template <typename T>
void CpuCoreEngine<T>::ApplyTdg(uint64_t position) {
  ApplyPhase(position, std::complex<T>(InvSqrt2<T>(), -InvSqrt2<T>()));
}

template <typename T>
void CpuCoreEngine<T>::ApplySdg(uint64_t position) {
  ApplyPhase(position, std::complex<T>(T(0), T(-1)));
}

template <typename T>
void CpuCoreEngine<T>::ApplyH(uint64_t position) {
  const T c = InvSqrt2<T>();
  const std::complex<T> data[4] = {{c, 0}, {c, 0}, {c, 0}, {-c, 0}};
  ApplyOneQubitGate(data, 2, 2, position);
}

template <typename T>
int32_t CpuCoreEngine<T>::ApplyOneQubitGate(const std::complex<T>* data, uint64_t rows, uint64_t cols,
                                            uint64_t position) {
  if (!is_initialized_) return 0;
  if (data == nullptr || rows != 2 || cols != 2) throw RunTimeError("Invalid one-qubit quantum gate received");
  CheckPosition(position);
  const Matrix gate = Eigen::Map<const Matrix>(data, 2, 2);
  const LoopThreads threads(engine_settings_.thread_count);
  sites_[position].ApplyGate(gate, {0, 1});
  return 0;
}

namespace {

// Validates a two-qubit call before anything changes: positions in range and
// distinct, a known gate code, and a 4 x 4 matrix where the code reads one.
template <typename D>
void CheckTwoQubitCall(const D* data, uint64_t rows, uint64_t cols, int32_t code, uint64_t a, uint64_t b,
                       uint64_t sites) {
  if (a >= sites || b >= sites) ThrowIndexError();
  if (a == b) throw RunTimeError("Invalid qubit passed to the gate instruction.");
  if (!IsKnownTwoQubitCode(code)) throw RunTimeError("Invalid two-qubit quantum gate received");
  const bool reads_matrix = code == kCU1 || code == kMatrix;
  if (reads_matrix && (data == nullptr || rows != 4 || cols != 4))
    throw RunTimeError("Invalid two-qubit quantum gate received");
}

}  // namespace

template <typename T>
int32_t CpuCoreEngine<T>::ApplyTwoQubitGate(const std::complex<T>* data, uint64_t rows, uint64_t cols,
                                            int32_t gate_code, uint64_t position1, uint64_t position2) {
  CheckTwoQubitCall(data, rows, cols, gate_code, position1, position2, sites_.size());
  SettleDeferredSweeps(std::min(position1, position2));
  ApplyTwoQubitKernel(position1, position2, gate_code, data);
  return 0;
}

template <typename T>
int32_t CpuCoreEngine<T>::ApplySwap(uint64_t position_a, uint64_t position_b) {
  return ApplyTwoQubitGate(nullptr, 0, 0, kSWAP, position_a, position_b);
}

template <typename T>
int32_t CpuCoreEngine<T>::ApplyCZ(uint64_t position_a, uint64_t position_b) {
  return ApplyTwoQubitGate(nullptr, 0, 0, kCZ, position_a, position_b);
}

template <typename T>
int32_t CpuCoreEngine<T>::ApplyCX(uint64_t position_a, uint64_t position_b) {
  return ApplyTwoQubitGate(nullptr, 0, 0, kCX, position_a, position_b);
}

template <typename T>
void CpuCoreEngine<T>::ApplyTwoQubitKernel(uint64_t a, uint64_t b, int32_t code, const std::complex<T>* gate) {
  uint64_t lower;
  bool reversed;
  if (b > a) {
    // The second qubit travels down to the position above the first.
    for (uint64_t m = b; m >= a + 2; --m) SwapAdjacent(m - 1);
    lower = a;
    reversed = false;
  } else {
    // The first qubit travels down to the position above the second.
    for (uint64_t m = a; m >= b + 2; --m) SwapAdjacent(m - 1);
    lower = b;
    reversed = true;
  }
  TwoSiteUpdate(lower, code, reversed, gate);
}

namespace {
// Products of blocks with at most this many elements in a site matrix are
// worked out coefficient by coefficient: for a 8 x 4 by 4 x 8 product that
// is faster than Eigen's blocked product, which packs its operands first.
constexpr Eigen::Index kCoefficientProductSize = 16;
// The product of a large update goes in panels of at least kPanelColumns
// columns and about kPanelProductSize multiplications (some 50 ms on one
// core), whatever the interruption check: the result does not depend on it.
constexpr Eigen::Index kPanelColumns = 64;
constexpr Eigen::Index kPanelProductSize = Eigen::Index(1) << 26;
// Share of a block that a bond-limit cut may take from a chain out of
// canonical form before the chain is canonicalised for it.
constexpr double kLargeCutShare = 0.1;
}  // namespace

template <typename T>
void CpuCoreEngine<T>::PollInterruption() const {
  if (!interruption_check_) return;
  // Only the thread that drives the engine may call it: in a layer, that is
  // the one that runs part 0.
  if (concurrent_ && CurrentWorkerPart() != 0) return;
  interruption_check_();
}

template <typename T>
void CpuCoreEngine<T>::TwoSiteUpdate(uint64_t lower, int32_t code, bool reversed, const std::complex<T>* gate) {
  using Eigen::Index;
  const uint64_t upper = lower + 1;
  Site& left_site = sites_[lower];
  Site& right_site = sites_[upper];
  Weights& middle = bond_weights_[lower];
  const Weights* outer_left =
      lower > 0 && !Site::IsUnitBond(bond_weights_[lower - 1]) ? &bond_weights_[lower - 1] : nullptr;
  const Weights* outer_right =
      upper + 1 < num_qubits_ && !Site::IsUnitBond(bond_weights_[upper]) ? &bond_weights_[upper] : nullptr;

  const Matrix& l0 = left_site.matrices[0];
  const Matrix& l1 = left_site.matrices[1];
  const Matrix& r0 = right_site.matrices[0];
  const Matrix& r1 = right_site.matrices[1];
  const Index cl = l0.rows(), cm = l0.cols(), cr = r0.cols();
  if (l1.rows() != cl || l1.cols() != cm) throw RunTimeError("Row size mismatch. rows0 != rows1 Can't decompose\n");
  if (r0.rows() != cm || r1.rows() != cm || r1.cols() != cr || Index(middle.size()) != cm ||
      (outer_left && Index(outer_left->size()) != cl) || (outer_right && Index(outer_right->size()) != cr))
    throw RunTimeError("Col size mismatch. Can't decompose\n");

  // An update is dropped whole where the interruption check throws: nothing
  // changes before the new sites are swapped in. (A sweep after a projection,
  // code id, stopped so owes the rest of it; its callers record that.)
  bool polling = true;
  PollInterruption();

  Workspace& w = CurrentWorkspace();
  BlockDecomposer<T>& decomposer = w.decomposer;
  using BlockMap = typename BlockDecomposer<T>::MatrixMap;
  auto block = [cl, cr](BlockMap& m, int k) { return m.block((k >> 1) * cl, (k & 1) * cr, cl, cr); };
  // Writes the block with the gate applied into theta: once in place for
  // LAPACK, and again should Eigen have to take over (without a look at the
  // check then: the decomposition would take what it throws for its own
  // failure).
  auto build = [&](BlockMap theta) {
    // Left factor: rows i * cl + r hold lambda_{lower-1}[r] * A_lower^i(r, c) * lambda_lower[c].
    BlockMap left = decomposer.Scratch(0, 2 * cl, cm);
    for (int i = 0; i < 2; ++i) {
      const Matrix& a = i == 0 ? l0 : l1;
      for (Index c = 0; c < cm; ++c) {
        const T mc = middle[size_t(c)];
        const std::complex<T>* src = a.data() + c * cl;
        std::complex<T>* dst = left.data() + c * 2 * cl + i * cl;
        if (outer_left) {
          const T* ol = outer_left->data();
          for (Index r = 0; r < cl; ++r) dst[r] = src[r] * (ol[r] * mc);
        } else {
          for (Index r = 0; r < cl; ++r) dst[r] = src[r] * mc;
        }
      }
    }
    // Right factor: columns j * cr + c hold A_upper^j(r, c) * lambda_upper[c].
    BlockMap right = decomposer.Scratch(1, cm, 2 * cr);
    for (int j = 0; j < 2; ++j) {
      const Matrix& a = j == 0 ? r0 : r1;
      if (outer_right) {
        const T* orw = outer_right->data();
        for (Index c = 0; c < cr; ++c) right.col(j * cr + c) = a.col(c) * orw[c];
      } else {
        right.middleCols(j * cr, cr) = a;
      }
    }
    // Block (i, j) of theta, rows i * cl.., columns j * cr.., is M_{2i+j} = A^i diag(lambda) A^j.
    if (cm == 0) {
      theta.setZero();
    } else {
      // OpenBLAS only for blocks large enough to repay its call: each call
      // takes a buffer from a pool under a process-wide lock, so the small
      // blocks of shot threads running side by side spent their time
      // queueing at that lock.
      if (std::max(cl, cr) * cm <= kCoefficientProductSize) {
        theta.noalias() = left.lazyProduct(right);
      } else {
        // Large blocks go in panels of columns, so that the check is looked
        // at within the product too.
        const Index columns = 2 * cr;
        const Index panel = std::max<Index>(kPanelColumns, kPanelProductSize / std::max<Index>(2 * cl * cm, 1));
        for (Index j = 0; j < columns; j += panel) {
          const Index width = std::min(panel, columns - j);
          MultiplyInto(2 * cl, cm, width, left.data(), right.data() + j * cm, theta.data() + j * 2 * cl);
          if (polling) PollInterruption();
        }
      }
    }

    auto exchange = [&](int p, int q) {
      auto bp = block(theta, p);
      auto bq = block(theta, q);
      bp.swap(bq);
    };
    switch (code) {
      case kCX:
        if (reversed) exchange(1, 3);
        else exchange(2, 3);
        break;
      case kCZ:
        block(theta, 3) *= std::complex<T>(T(-1), T(0));
        break;
      case kSWAP:
        exchange(1, 2);
        break;
      case kCU1: {
        const T angle = gate[15].real();
        block(theta, 3) *= std::complex<T>(std::cos(angle), std::sin(angle));
        break;
      }
      case kId:
        break;
      default: {
        // M_{idx[g]} := sum_t gate(g, t) M_{idx[t]}, gate index g = b_first + 2 b_second.
        // Column by column in place: only the four source columns are copied
        // aside, not the block.
        static const int natural[4] = {0, 2, 1, 3};
        static const int swapped[4] = {0, 1, 2, 3};
        const int* idx = reversed ? swapped : natural;
        auto g = [gate](int row, int col) { return gate[row + 4 * col]; };
        Matrix& column = w.columns;
        w.Fit(column, cl, 4);
        for (Index c = 0; c < cr; ++c) {
          if (polling && c % kPanelColumns == 0) PollInterruption();
          for (int k = 0; k < 4; ++k) column.col(k) = block(theta, k).col(c);
          for (int row = 0; row < 4; ++row) {
            block(theta, idx[row]).col(c) = g(row, 0) * column.col(idx[0]) + g(row, 1) * column.col(idx[1]) +
                                            g(row, 2) * column.col(idx[2]) + g(row, 3) * column.col(idx[3]);
          }
        }
        break;
      }
    }
  };
  BlockMap theta = decomposer.Input(2 * cl, 2 * cr);
  build(theta);
  if (!theta.allFinite()) throw RunTimeError("The state holds values that are not finite: it cannot be simulated further");

  const bool jacobi = engine_settings_.always_jacobi || theta.rows() * theta.cols() < 4097;
  const bool polled = polling;
  polling = false;
  decomposer.ComputeInput(jacobi, std::ref(build));
  polling = polled;
  if (polling) PollInterruption();
  const auto s = decomposer.S();
  const auto u = decomposer.U();
  const auto vh = decomposer.VH();

  double total = 0.0;
  for (Index k = 0; k < s.size(); ++k) total += double(s[k]) * double(s[k]);
  Index passing = 0;
  if (exact_sweeps_) {
    const T floor = s.size() > 0 ? s[0] * ExactFormFloor<T>() : T(0);
    for (Index k = 0; k < s.size(); ++k)
      if (s[k] > floor) ++passing;
  } else {
    for (Index k = 0; k < s.size(); ++k)
      if (KeepSingularValue(s[k], total)) ++passing;
  }
  const Index limit = Index(std::max<uint64_t>(bond_limit_, 1));
  const Index kept = std::min(passing, limit);
  // Only a block of no weight at all keeps nothing: the state it belongs to
  // is zero.
  if (kept == 0) throw RunTimeError("The state has no weight left: it cannot be simulated further");

  // The cut share of the block's weight, summed in double from the values
  // cut (one minus the kept share would lose a small cut to rounding), and
  // the part of it that the bond limit cut (values that passed the keep
  // test). Values at rounding level of the largest are noise of the
  // arithmetic, not content of the state: they are cut uncounted.
  const double noise = s.size() > 0 ? double(s[0]) * RoundingLevel(T()) : 0.0;
  double cut = 0.0, limit_cut = 0.0;
  for (Index k = kept; k < s.size(); ++k) {
    const double w2 = double(s[k]) * double(s[k]);
    if (double(s[k]) > noise) cut += w2;
    if (k < passing) limit_cut += w2;
  }
  const double cut_share = total > 0.0 ? cut / total : 0.0;
  // Where earlier cuts left the other bonds' weights off, the block misstates
  // which part of the state it holds: a cut that takes a large share of it
  // can then keep a part the state does not have, and under a bond limit of
  // 1 or 2 one of a few such cuts has left no weight at all. Such a cut is
  // made on the chain in canonical form, where the block's values are the
  // Schmidt weights: the chain is canonicalised (the block is made afresh,
  // nothing having changed yet) and the update runs again. Small bond
  // limits, which cut large shares, have small blocks, and large ones rarely
  // cut such shares. A layer of concurrent updates cannot stop for the whole
  // chain: in a layer of wider bonds, which a team may run, the cut is made
  // as it stands, whatever the team's size. The layer's width is tested
  // first: a team runs wide layers only, and another thread of it may be
  // setting the flag in its record below.
  if (!wide_layer_ && canonical_form_broken_ && total > 0.0 && limit_cut / total > kLargeCutShare) {
    Canonicalize();
    if (!canonical_form_broken_) {
      TwoSiteUpdate(lower, code, reversed, gate);
      return;
    }
  }

  // The new site matrices and weights are made before anything changes, so
  // running out of memory leaves the state as it was.
  Matrix* const new_left = w.replaced_left;
  Matrix* const new_right = w.replaced_right;
  for (int i = 0; i < 2; ++i) {
    Matrix& a = new_left[i];
    w.Fit(a, cl, kept);
    for (Index c = 0; c < kept; ++c) {
      const std::complex<T>* src = u.data() + c * u.rows() + i * cl;
      std::complex<T>* dst = a.data() + c * cl;
      if (outer_left) {
        const T* ol = outer_left->data();
        for (Index r = 0; r < cl; ++r) dst[r] = src[r] / ol[r];
      } else {
        for (Index r = 0; r < cl; ++r) dst[r] = src[r];
      }
    }
  }
  for (int j = 0; j < 2; ++j) {
    Matrix& a = new_right[j];
    w.Fit(a, kept, cr);
    a = vh.block(0, j * cr, kept, cr);
    if (outer_right) {
      const T* orw = outer_right->data();
      for (Index c = 0; c < cr; ++c) a.col(c) /= orw[c];
    }
  }
  Weights& new_middle = w.replaced_middle;
  new_middle.assign(s.data(), s.data() + kept);
  RenormaliseWeights(new_middle, kept < s.size());
  middle.reserve(new_middle.size());

  // From here on nothing can fail (the copy below has its room already).
  middle.assign(new_middle.begin(), new_middle.end());
  for (int i = 0; i < 2; ++i) left_site.matrices[i].swap(new_left[i]);
  for (int j = 0; j < 2; ++j) right_site.matrices[j].swap(new_right[j]);
  // Every cut is reported, however small.
  if (!(cut_share > 0.0)) return;
  auto record = [&] {
    // Kept shares multiply: the total is one minus the weight that survived
    // every cut, so it stays a weight between 0 and 1. Written as the sum
    // less the overlap, it keeps cuts far below rounding of 1.
    discarded_weight_ = discarded_weight_ + cut_share - discarded_weight_ * cut_share;
    if (total > 0.0 && limit_cut / total > NegligibleCut(T())) bond_limit_cut_ = true;
    // A cut leaves the other bonds' weights slightly off. Gate updates mark
    // the chain for canonicalisation before it is read or measured, unless
    // the cut is so small that the weights are off by rounding only. The
    // sweeps after a projection (code id) never grow a bond, so they cut only
    // values under the keep threshold; following each of them with a
    // whole-chain sweep would make measuring quadratic in the qubit count,
    // so they mark the chain for the read-outs alone.
    if (cut_share > NegligibleCut(T())) {
      if (code != kId) {
        canonical_form_broken_ = true;
      } else {
        form_approximate_ = true;
      }
    }
  };
  // Updates of disjoint pairs in one layer share the record. The lock is one
  // for the whole process, so updates outside a layer, the engines of shot
  // threads among them, keep out of it.
  if (concurrent_) {
    std::lock_guard<std::mutex> lock(LayerRecordLock());
    record();
  } else {
    record();
  }
}


template <typename T>
typename CpuCoreEngine<T>::Workspace& CpuCoreEngine<T>::CurrentWorkspace() {
  if (!concurrent_) return *work_;
  // The caller runs part 0 and keeps its own workspace, so a layer holds one
  // workspace per thread and no idle one beside them.
  const int part = CurrentWorkerPart();
  return part == 0 ? *work_ : *thread_work_[size_t(part - 1)];
}

namespace {

// Memory that the workspaces of one concurrent layer may take together: as
// much as the state itself, and never less than this floor, so that every
// layer of bond dimensions up to about 128 keeps its threads. At large bond
// dimensions these workspaces beside the state set a run's peak memory (the
// whole-chain canonicalisation works in place and drops them first).
constexpr double kLayerWorkspaceFloor = 64.0 * 1024 * 1024;

// A layer whose bonds are all at most this runs on the calling thread alone.
constexpr Eigen::Index kSerialLayerBond = 4;

}  // namespace

template <typename T>
double CpuCoreEngine<T>::StateBytes() const {
  double bytes = 0.0;
  for (const Site& site : sites_)
    for (const Matrix& m : site.matrices) bytes += double(m.size()) * double(sizeof(std::complex<T>));
  return bytes;
}

template <typename T>
int CpuCoreEngine<T>::AffordableThreads(Eigen::Index largest_bond) const {
  // The largest block any pair can form: both outer bonds at the largest
  // bond dimension of the state.
  // Beside the decomposition's buffers, the four site matrices that the
  // thread's last update replaced (kept for the next one) and the spares,
  // none larger than a site matrix (or a gate's four columns).
  const double site = double(largest_bond) * double(std::max<Eigen::Index>(largest_bond, 4));
  const double spare = std::min(site, double(Workspace::kSpareElements));
  const double each = BlockDecomposer<T>::WorkspaceBytes(2 * largest_bond, 2 * largest_bond) +
                      (4.0 * site + double(Workspace::kSpares) * spare) * double(sizeof(std::complex<T>));
  const double budget = std::max(kLayerWorkspaceFloor, StateBytes());
  return int(std::max(1.0, std::min(budget / each, 1024.0)));
}

template <typename T>
void CpuCoreEngine<T>::ApplyConcurrently(const std::vector<std::function<void()>>& tasks) {
  if (tasks.empty()) return;
  // Sweeps put off by measurements would otherwise run inside a task and
  // reach sites of other tasks.
  SettleAllDeferredSweeps();
  Eigen::Index largest_bond = 1;
  for (const Weights& w : bond_weights_) largest_bond = std::max(largest_bond, Eigen::Index(w.size()));
  // Waking a team costs more than updates of blocks this small: on a 24-qubit
  // brickwork, layers at bond 4 take 1.3x as long on eight threads as on
  // one, and layers at bond 6 0.6x as long. Layers run on the calling thread
  // make no system call either. Wider ones take the run's thread count, and
  // no more threads than the cores this process may run on, which would
  // only take turns, each with a workspace of its own.
  int threads = largest_bond <= kSerialLayerBond
                    ? 1
                    : int(std::min<uint64_t>(RunThreads(engine_settings_.thread_count), tasks.size()));
  // Whether the layer's large cuts wait for a canonical chain depends on its
  // bonds alone, never on the threads it gets: a layer gives the same state
  // on any number of them.
  struct WideLayer {
    bool& flag;
    const bool saved;
    ~WideLayer() { flag = saved; }
  } wide{wide_layer_, wide_layer_};
  wide_layer_ = largest_bond > kSerialLayerBond;
  if (threads > 1) {
    RefreshBlasTurnPolicy();
    const int affordable = AffordableThreads(largest_bond);
    if (affordable < threads) {
      threads = affordable;
      // Workspaces that this layer cannot afford to use go: they are sized
      // for blocks of earlier, smaller layers and would sit idle.
      if (thread_work_.size() > size_t(threads - 1)) thread_work_.resize(size_t(std::max(threads - 1, 0)));
    }
  }
  if (threads <= 1) {
    for (const auto& task : tasks) task();
    return;
  }
  const size_t helpers = size_t(threads - 1);
  if (thread_work_.size() < helpers) {
    // Built aside and swapped in, so a failed allocation leaves the engine's
    // workspaces as they were.
    std::vector<std::unique_ptr<Workspace>> grown;
    grown.reserve(helpers);
    for (auto& existing : thread_work_) grown.push_back(std::move(existing));
    try {
      while (grown.size() < helpers) grown.push_back(std::make_unique<Workspace>());
    } catch (...) {
      for (size_t i = 0; i < thread_work_.size(); ++i) thread_work_[i] = std::move(grown[i]);
      throw;
    }
    thread_work_.swap(grown);
  }
  // Only a wide layer runs on several threads: TwoSiteUpdate reads the
  // chain's form flag, unlocked, on the other layers alone.
  assert(wide_layer_);
  struct Concurrent {
    bool& flag;
    explicit Concurrent(bool& f) : flag(f) { flag = true; }
    ~Concurrent() { flag = false; }
  } concurrent{concurrent_};
  // The layer takes the pool's idle workers, as many as it asks for or
  // fewer (none, where other threads' layers have them all), and never
  // starts a thread: the calling thread runs the tasks that they do not.
  // Each thread takes the next task from a shared counter.
  std::atomic<size_t> next_task{0};
  RunOnWorkers(int(helpers), [&tasks, &next_task](int, int) {
    try {
      for (size_t i = next_task++; i < tasks.size(); i = next_task++) tasks[i]();
    } catch (...) {
      // The layer fails: no task starts after this one (an interruption
      // ends it within the updates under way), and the first failure
      // reaches the caller once they have ended.
      next_task.store(tasks.size());
      throw;
    }
  });
}

// The members defined here, for both precisions.
#define HFL_ENGINE_GATES_MEMBERS(T) \
  template void CpuCoreEngine<T>::CheckPosition(uint64_t) const; \
  template void CpuCoreEngine<T>::ApplyIdentity(uint64_t); \
  template int32_t CpuCoreEngine<T>::ApplyNoQubitOperation(int32_t); \
  template void CpuCoreEngine<T>::ApplyX(uint64_t); \
  template void CpuCoreEngine<T>::ApplyPhase(uint64_t, std::complex<T>); \
  template void CpuCoreEngine<T>::ApplyT(uint64_t); \
  template void CpuCoreEngine<T>::ApplyS(uint64_t); \
  template void CpuCoreEngine<T>::ApplyTdg(uint64_t); \
  template void CpuCoreEngine<T>::ApplySdg(uint64_t); \
  template void CpuCoreEngine<T>::ApplyH(uint64_t); \
  template int32_t CpuCoreEngine<T>::ApplyOneQubitGate(const std::complex<T>*, uint64_t, uint64_t, uint64_t); \
  template int32_t CpuCoreEngine<T>::ApplyTwoQubitGate(const std::complex<T>*, uint64_t, uint64_t, int32_t, uint64_t, uint64_t); \
  template int32_t CpuCoreEngine<T>::ApplySwap(uint64_t, uint64_t); \
  template int32_t CpuCoreEngine<T>::ApplyCZ(uint64_t, uint64_t); \
  template int32_t CpuCoreEngine<T>::ApplyCX(uint64_t, uint64_t); \
  template void CpuCoreEngine<T>::ApplyTwoQubitKernel(uint64_t, uint64_t, int32_t, const std::complex<T>*); \
  template void CpuCoreEngine<T>::TwoSiteUpdate(uint64_t, int32_t, bool, const std::complex<T>*); \
  template void CpuCoreEngine<T>::PollInterruption() const; \
  template typename CpuCoreEngine<T>::Workspace& CpuCoreEngine<T>::CurrentWorkspace(); \
  template double CpuCoreEngine<T>::StateBytes() const; \
  template int CpuCoreEngine<T>::AffordableThreads(Eigen::Index) const; \
  template void CpuCoreEngine<T>::ApplyConcurrently(const std::vector<std::function<void()>>&);
HFL_ENGINE_GATES_MEMBERS(float)
HFL_ENGINE_GATES_MEMBERS(double)
#undef HFL_ENGINE_GATES_MEMBERS
