// A backend's small store of named integer option values with optional range
// checks.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct OptionEntry {
  std::string name;
  int64_t value = 0;
  int64_t min = 0;
  int64_t max = 0;
  bool upper_bound_only = true;
  bool has_validator = false;
};

class Options {
 public:
  // Appends an entry without validator; RunTimeError "Multiply defined key."
  // when the name is already present.
  void Add(const std::string& name, int64_t value);

  // The value of the first entry with that name; 0 when there is none.
  int64_t get(const std::string& name) const;
  bool Has(const std::string& name) const;

  // Stores value in the named entry when it exists and passes the entry's
  // check; returns whether it was stored.
  bool TryUpdate(const std::string& name, int64_t value);

  // Range check min <= value <= max from exactly two bounds. More than two
  // bounds or an unknown name: RunTimeError "Invalid arguments passed.";
  // fewer than two: std::out_of_range "vector". Nothing changes on failure.
  void SetValidator(const std::string& name, const std::vector<int64_t>& bounds);
  // Upper-bound check value <= bound; unknown name: RunTimeError "Invalid arguments passed.".
  void SetValidator(const std::string& name, int64_t bound);

  // The (name, value) pairs in creation order.
  std::vector<std::pair<std::string, int64_t>> values() const;

  const std::vector<OptionEntry>& Entries() const { return entries_; }

 private:
  OptionEntry* Find(const std::string& name);
  const OptionEntry* Find(const std::string& name) const;

  std::vector<OptionEntry> entries_;
  // entries_ by name: a store may be given any number of keys at once.
  std::unordered_map<std::string, std::size_t> index_;
};
