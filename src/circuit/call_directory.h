// The working directory of one call. A call that resolves several names (a
// file run's program, its includes and its output file) reads the process's
// working directory once and takes every relative name under what it read:
// another thread that changes directory meanwhile cannot send one of its
// names to one directory and another to the next.
#pragma once
#include <string>

class CallDirectory {
 public:
  // The process's working directory now. Where it cannot be read (it was
  // removed), names are left as they are given.
  static CallDirectory Now();

  // A relative name as it stands under this directory; an absolute or empty
  // name, or any name where the directory is unknown, as it is given.
  std::string Anchored(const std::string& name) const;

 private:
  std::string path_;  // empty where unknown
};
