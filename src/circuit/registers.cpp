#include "circuit/registers.h"

#include <stdexcept>

#include "circuit/text_helpers.h"

std::atomic<int32_t> next_qubit_index{0};
std::atomic<int32_t> next_ancilla_index{0};
std::atomic<int32_t> next_clbit_index{0};

namespace {
// Takes the counter's value as the start and moves it on by size in one step,
// so registers made on several threads at once still get disjoint ranges.
// A negative size would move the counter back over live ranges, so it is refused
// before the counter is touched.
int32_t TakeRange(std::atomic<int32_t>& counter, int32_t size) {
  if (size < 0) throw std::invalid_argument("Invalid register size passed.");
  return counter.fetch_add(size);
}
}  // namespace

QuantumRegister::QuantumRegister() : start(next_qubit_index.load()) {}
QuantumRegister::QuantumRegister(int32_t size, const std::string& name)
    : size(size), name(CheckedName(name)), start(TakeRange(next_qubit_index, size)), counted_size_(size) {}
QuantumRegister::QuantumRegister(const QuantumRegister& other)
    : size(other.size), name(other.name), start(other.start) {}
QuantumRegister& QuantumRegister::operator=(const QuantumRegister& other) {
  size = other.size;
  name = other.name;
  start = other.start;
  return *this;
}
QuantumRegister::~QuantumRegister() { next_qubit_index.fetch_sub(counted_size_); }

AncillaRegister::AncillaRegister() : start(next_ancilla_index.load()) {}
AncillaRegister::AncillaRegister(int32_t size, const std::string& name)
    : size(size), name(CheckedName(name)), start(TakeRange(next_ancilla_index, size)), counted_size_(size) {}
AncillaRegister::AncillaRegister(const AncillaRegister& other)
    : size(other.size), name(other.name), start(other.start) {}
AncillaRegister& AncillaRegister::operator=(const AncillaRegister& other) {
  size = other.size;
  name = other.name;
  start = other.start;
  return *this;
}
AncillaRegister::~AncillaRegister() { next_ancilla_index.fetch_sub(counted_size_); }

ClassicalRegister::ClassicalRegister() : start(next_clbit_index.load()) {}
ClassicalRegister::ClassicalRegister(int32_t size, const std::string& name)
    : name(CheckedName(name)), start(TakeRange(next_clbit_index, size)), size(size), counted_size_(size) {}
ClassicalRegister::ClassicalRegister(const ClassicalRegister& other)
    : name(other.name), start(other.start), size(other.size), is_output(other.is_output), discards(other.discards) {}
ClassicalRegister& ClassicalRegister::operator=(const ClassicalRegister& other) {
  name = other.name;
  start = other.start;
  size = other.size;
  is_output = other.is_output;
  discards = other.discards;
  return *this;
}
ClassicalRegister::~ClassicalRegister() { next_clbit_index.fetch_sub(counted_size_); }
