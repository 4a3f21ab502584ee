/*
 * Keeps named integers in a vector, in creation order, with a map from each name to its position
 * there. Find turns a name into an entry for the other methods, and Add alone grows both
 * containers. Positions, unlike pointers, stay valid when the vector reallocates, and since no
 * method here removes or reorders entries they need no renumbering.
 */
#include "execution/options.h"

#include <algorithm>
#include <stdexcept>

#include "circuit/errors.h"

namespace {
const char* const kInvalidArguments = "Invalid arguments passed.";
}  // namespace

OptionEntry* Options::Find(const std::string& name) {
  const auto found = index_.find(name);
  return found == index_.end() ? nullptr : &entries_[found->second];
}

const OptionEntry* Options::Find(const std::string& name) const {
  const auto found = index_.find(name);
  return found == index_.end() ? nullptr : &entries_[found->second];
}

void Options::Add(const std::string& name, int64_t value) {
  if (Find(name) != nullptr) throw RunTimeError("Multiply defined key.");
  OptionEntry entry;
  entry.name = name;
  entry.value = value;
  // Room first (twice what there is), so that a failure leaves the store as it was.
  if (entries_.size() == entries_.capacity()) entries_.reserve(std::max<std::size_t>(4, 2 * entries_.capacity()));
  // The index goes first because it can still fail: the reserve above lets push_back move the
  // entry in without allocating. The size before the push is the new entry's position.
  index_.emplace(name, entries_.size());
  entries_.push_back(std::move(entry));
}

int64_t Options::get(const std::string& name) const {
  const OptionEntry* entry = Find(name);
  return entry != nullptr ? entry->value : 0;
}

bool Options::Has(const std::string& name) const { return Find(name) != nullptr; }

bool Options::TryUpdate(const std::string& name, int64_t value) {
  OptionEntry* entry = Find(name);
  if (entry == nullptr) return false;
  if (entry->has_validator) {
    // With only an upper bound, min is ignored: a bound of 10 lets -5 through, while the range 1
    // to 10 refuses it.
    const bool ok = entry->upper_bound_only ? value <= entry->max : (entry->min <= value && value <= entry->max);
    if (!ok) return false;
  }
  entry->value = value;
  return true;
}

void Options::SetValidator(const std::string& name, const std::vector<int64_t>& bounds) {
  if (bounds.size() > 2) throw RunTimeError(kInvalidArguments);
  OptionEntry* entry = Find(name);
  // Checked before the too-short case, so one bound for an unknown name gives RunTimeError, not
  // out_of_range.
  if (entry == nullptr) throw RunTimeError(kInvalidArguments);
  if (bounds.size() < 2) throw std::out_of_range("vector");
  entry->upper_bound_only = false;
  entry->has_validator = true;
  entry->min = bounds[0];
  entry->max = bounds[1];
}

void Options::SetValidator(const std::string& name, int64_t bound) {
  OptionEntry* entry = Find(name);
  if (entry == nullptr) throw RunTimeError(kInvalidArguments);
  entry->max = bound;
  entry->upper_bound_only = true;
  entry->has_validator = true;
}

std::vector<std::pair<std::string, int64_t>> Options::values() const {
  std::vector<std::pair<std::string, int64_t>> pairs;
  pairs.reserve(entries_.size());
  for (const auto& entry : entries_) pairs.emplace_back(entry.name, entry.value);
  return pairs;
}
