// Symbolic angles: a named Parameter, and a ParameterVector whose entries are
// named after it with their index in square brackets (theta[0], theta[1], ...).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Parameter {
 public:
  std::string name;

  // std::invalid_argument for a name that is not valid UTF-8.
  explicit Parameter(const std::string& name);
};

// The number a parameter text stands for: the whole text is a finite number
// (as the gate methods record a numeric angle among named ones, and as the
// multi-controlled networks record their counts and signs). Every other
// text is a parameter's name, to every reader of records alike.
bool ParameterTextNumber(const std::string& text, double* value);

// std::invalid_argument for a name that ParameterTextNumber reads as a
// number: records could not tell such a parameter from that number.
void CheckParameterName(const std::string& name);

class ParameterVector {
 public:
  std::string name;
  int64_t length = 0;
  std::vector<std::shared_ptr<Parameter>> entries;

  // std::invalid_argument for a negative length.
  ParameterVector(const std::string& name, int64_t length);

  // A new parameter named like entry i. std::out_of_range "vector" for a
  // negative i, std::out_of_range "Invalid index passed." for i >= length,
  // so Python's index iteration ends after the last entry.
  Parameter GetItem(int32_t i) const;
  // Copies of the entries, in index order.
  std::vector<Parameter> Params() const;
  // Index of a parameter named "<name>[i]" with 0 <= i < length;
  // RunTimeError "Invalid Parameter passed to the function." otherwise.
  int64_t Index(const Parameter& value) const;
  // Shrinks or grows; std::out_of_range "vector" for n < 0, vector unchanged.
  void Resize(int64_t n);
  // "name, [name[0], name[1]]".
  std::string ToString() const;
  // "ParameterVector(name = name, length = n)".
  std::string Repr() const;

 private:
  std::string EntryName(int64_t i) const { return name + "[" + std::to_string(i) + "]"; }
};
