// What the engine's source files share besides the class itself: the two-site
// workspace and small helpers. Internal to src/engine.
#pragma once
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/cpu_core_engine.h"
#include "engine/svd_kernel.h"

namespace cpu_core_engine_internal {

[[noreturn]] inline void ThrowIndexError() { throw std::out_of_range("Array index out of range"); }

// Divides the weights by the square root of their square sum unless that sum
// is not finite or zero, or the list is empty. Weights that nothing was cut
// from are left alone when their sum is already 1 within 1e-9; after a cut
// they are always rescaled, so the state keeps norm 1 however little went.
template <typename T>
void RenormaliseWeights(std::vector<T>& w, bool truncated = false) {
  if (w.empty()) return;
  T sum = T(0);
  for (T v : w) sum += v * v;
  if (!std::isfinite(sum) || !(sum > T(0))) return;
  if (!truncated && std::abs(1.0 - double(sum)) <= 1e-9) return;
  const T root = std::sqrt(sum);
  for (T& v : w) v /= root;
}

// Size of a state (its site matrices) from which the engine gives memory
// back before it copies the state.
constexpr double kLargeStateBytes = 16.0 * 1024 * 1024;

// Share of a block's weight below which a cut leaves the weights of the
// other bonds off by rounding only: such a cut is reported but needs no
// canonicalisation, and does not count as one of the bond limit.
inline double NegligibleCut(float) { return 1e-10; }
inline double NegligibleCut(double) { return 1e-15; }

// Share of a block's largest singular value below which a singular value is
// rounding noise: values that are zero in exact arithmetic come out up to a
// few dozen epsilon after long circuits, where the smallest values a state
// holds lie far above.
inline double RoundingLevel(float) { return 1e-5; }
inline double RoundingLevel(double) { return 1e-13; }

// Share of a bond's largest weight below which the chain's exact form drops
// a weight (Canonicalize, and the sweeps a read-out settles): rounding noise,
// which it would divide by later.
template <typename T>
constexpr T ExactFormFloor() {
  return std::numeric_limits<T>::epsilon() * T(16);
}

// Scales the columns of m by the weights of a bond, unless it is the unit bond.
template <typename T>
void ScaleColumnsBy(EngineMatrix<T>& m, const std::vector<T>& w) {
  if (SiteTensor<T>::IsUnitBond(w)) return;
  for (Eigen::Index c = 0; c < m.cols(); ++c) m.col(c) *= w[size_t(c)];
}

// Folds the rows of m beyond its column count away, keeping m^H m: what a
// read-out traces out only ever enters through that product.
template <typename T>
void FoldRows(EngineMatrix<T>& m) {
  if (m.rows() > m.cols()) QrUpperFactor(m);
}

// Probability below which a measurement outcome counts as impossible.
inline double NegligibleProbability(float) { return 1e-6; }
inline double NegligibleProbability(double) { return 1e-8; }

// The outcome of a draw u in [0, 1) between outcomes 0 and 1 of weights p0
// and p1 (total p0 + p1). An outcome whose share is negligible is never
// drawn: it is rounding noise of one the state cannot produce, and a draw of
// exactly 0 (one in 2^24 in single precision) would otherwise take it, and
// project the state onto noise.
template <typename T>
int DrawnOutcome(T p0, T p1, T u) {
  const T total = p0 + p1;
  const T negligible = T(NegligibleProbability(T())) * total;
  if (p0 <= negligible) return 1;
  if (p1 <= negligible) return 0;
  return p0 > u * total ? 0 : 1;
}

}  // namespace cpu_core_engine_internal

// The two-site block, the factors it is made of and its decomposition all
// live in the decomposer's buffers; a general gate needs four columns aside.
// The site matrices that a two-site update replaces are kept here and become
// the next update's new ones: on saturated bonds they have the same shapes,
// so that a run's updates allocate nothing once warm. The new weights are
// made in replaced_middle and copied into the bond's own vector, whose
// capacity stays with the bond (swapped, the vectors would travel along the
// chain with the updates, and small ones would keep reaching large bonds).
// Where shapes differ from one update to the next (the chain's ends, bonds
// still growing, the small circuits of per-shot runs), the storage of small
// matrices of other sizes waits in spares for an update that needs its size:
// a layer meets the same few shapes again and again.
template <typename T>
struct CpuCoreEngine<T>::Workspace {
  static constexpr size_t kSpares = 32;
  static constexpr Eigen::Index kSpareElements = 4096;  // larger ones are few, and costly beyond their allocation

  Workspace() { spares.reserve(kSpares); }

  // Gives m the shape rows x cols, taking storage of that size from the
  // spares where m's own has another size (m's then takes its place).
  void Fit(Matrix& m, Eigen::Index rows, Eigen::Index cols) {
    const Eigen::Index size = rows * cols;
    if (m.size() != size) {
      Matrix* match = nullptr;
      for (Matrix& spare : spares)
        if (spare.size() == size) match = &spare;
      if (match != nullptr) {
        m.swap(*match);
      } else if (m.size() > 0 && m.size() <= kSpareElements) {
        if (spares.size() < kSpares) {
          spares.emplace_back();
          spares.back().swap(m);
        } else {
          spares[next_spare].swap(m);
          next_spare = (next_spare + 1) % kSpares;
        }
      }
    }
    ResizeFresh(m, rows, cols);
  }

  BlockDecomposer<T> decomposer;
  Matrix columns;
  Matrix replaced_left[2], replaced_right[2];
  std::vector<T> replaced_middle;
  std::vector<Matrix> spares;
  size_t next_spare = 0;
};
