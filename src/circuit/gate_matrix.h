// A gate's matrix as records keep it: a small dense complex matrix in one
// precision (T = float or double), stored column by column, so that data()
// is what the engine takes and what an Eigen map reads in place.
//
// It holds what most readers need (shape, entries, comparison) and no
// arithmetic: it sits in every record, and the record header is included
// nearly everywhere. Code doing linear algebra on it includes
// circuit/gate_matrix_eigen.h for an Eigen view and the conversions.
#pragma once
#include <algorithm>
#include <complex>
#include <cstddef>
#include <memory>
#include <utility>

template <typename T>
class GateMatrix {
 public:
  using Scalar = std::complex<T>;
  using Index = std::ptrdiff_t;  // Eigen's index type, so shapes compare without casts

  GateMatrix() = default;
  // rows x cols zeros.
  GateMatrix(Index rows, Index cols)
      : rows_(rows), cols_(cols), data_(size() > 0 ? new Scalar[static_cast<std::size_t>(size())]() : nullptr) {}
  GateMatrix(const GateMatrix& other) : GateMatrix(other.rows_, other.cols_) {
    std::copy(other.begin(), other.end(), data_.get());
  }
  GateMatrix(GateMatrix&& other) noexcept
      : rows_(std::exchange(other.rows_, 0)), cols_(std::exchange(other.cols_, 0)), data_(std::move(other.data_)) {}
  GateMatrix& operator=(GateMatrix other) noexcept {
    std::swap(rows_, other.rows_);
    std::swap(cols_, other.cols_);
    std::swap(data_, other.data_);
    return *this;
  }

  Index rows() const { return rows_; }
  Index cols() const { return cols_; }
  Index size() const { return rows_ * cols_; }
  Scalar* data() { return data_.get(); }
  const Scalar* data() const { return data_.get(); }

  Scalar& operator()(Index row, Index col) { return data_[static_cast<std::size_t>(row + col * rows_)]; }
  const Scalar& operator()(Index row, Index col) const {
    return data_[static_cast<std::size_t>(row + col * rows_)];
  }

  friend bool operator==(const GateMatrix& a, const GateMatrix& b) {
    return a.rows_ == b.rows_ && a.cols_ == b.cols_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator!=(const GateMatrix& a, const GateMatrix& b) { return !(a == b); }

 private:
  const Scalar* begin() const { return data_.get(); }
  const Scalar* end() const { return data_.get() + size(); }

  // As small as an Eigen matrix of dynamic shape: every record holds two.
  Index rows_ = 0;
  Index cols_ = 0;
  std::unique_ptr<Scalar[]> data_;
};

// m with every entry converted to precision To: double to float takes the
// nearest float of each part, float to double is exact.
template <typename To, typename From>
GateMatrix<To> ToPrecision(const GateMatrix<From>& m) {
  GateMatrix<To> out(m.rows(), m.cols());
  for (typename GateMatrix<From>::Index i = 0; i < m.size(); ++i) out.data()[i] = std::complex<To>(m.data()[i]);
  return out;
}
