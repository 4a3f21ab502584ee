/*
 * Joins relative names to a directory read once, purely as text, so any ".." stays in the result.
 */
#include "circuit/call_directory.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

CallDirectory CallDirectory::Now() {
  CallDirectory directory;
  std::error_code error;
  // The error_code overload reports a failure without throwing, which leaves path_ empty.
  const fs::path here = fs::current_path(error);
  if (!error) directory.path_ = here.string();
  return directory;
}

std::string CallDirectory::Anchored(const std::string& name) const {
  if (path_.empty() || name.empty() || name[0] == '/') return name;
  return (fs::path(path_) / name).string();
}
