/*
 * Remembers the outcome of each lookup, failures included, in three maps guarded by one mutex. A
 * program goes through Program alone; an include goes through Resolve, which confines it to its
 * root, and then Read, which takes the resolved path without checking it against a root. After
 * Seal, entries already made still answer, and new requests are recorded as not found.
 */
#include "qasm/source_files.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "qasm/qasm_source.h"

namespace fs = std::filesystem;

namespace {

// Compares text only, so both paths must already be canonical. The slash test lets root "/a/lib"
// hold "/a/lib/x" but not "/a/library/x". Root "/" already ends in the slash and needs its own
// case.
bool PathInside(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

SourceFiles::SourceFiles(CallDirectory directory) : directory_(std::move(directory)) {}

SourceFiles::Text SourceFiles::Program(const std::string& path, bool* too_large, std::string* canonical) {
  // Held during the file read too, so threads asking for the same path at once cause one read.
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = programs_.find(path);
  if (found == programs_.end()) {
    ProgramFile file;
    if (!sealed_) {
      const std::string anchored = directory_.Anchored(path);
      std::string bytes;
      if (ReadSourceFile(anchored, kMaxQasmSourceBytes, &bytes, &file.too_large)) {
        file.text = std::make_shared<const std::string>(std::move(bytes));
        std::error_code error;
        const fs::path resolved = fs::canonical(anchored, error);
        // A failed resolution leaves canonical empty but keeps the text already read.
        if (!error) file.canonical = resolved.string();
      }
    }
    // A failed read is stored as null text, so a file created later stays absent for this object.
    found = programs_.emplace(path, std::move(file)).first;
  }
  if (too_large != nullptr) *too_large = found->second.too_large;
  if (canonical != nullptr) *canonical = found->second.canonical;
  return found->second.text;
}

bool SourceFiles::Resolve(const std::string& root, const std::string& name, std::string* canonical) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto key = std::make_pair(root, name);
  auto found = resolved_.find(key);
  if (found == resolved_.end()) {
    std::string resolved;
    if (!sealed_) {
      std::error_code error;
      const fs::path anchored_root = directory_.Anchored(root);
      const fs::path canonical_root = fs::canonical(anchored_root, error);
      if (!error && fs::is_directory(canonical_root, error)) {
        const fs::path written(name);
        // An absolute name skips the root here but must still pass PathInside: with root "inc",
        // "../x" fails and "a/../b" can pass.
        const fs::path file = fs::canonical(written.is_absolute() ? written : anchored_root / written, error);
        if (!error && PathInside(file.string(), canonical_root.string()) && fs::is_regular_file(file, error))
          resolved = file.string();
      }
    }
    // The empty string marks a name that was not found.
    found = resolved_.emplace(key, std::move(resolved)).first;
  }
  *canonical = found->second;
  return !found->second.empty();
}

SourceFiles::Text SourceFiles::Read(const std::string& canonical, bool* too_large) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = texts_.find(canonical);
  if (found == texts_.end()) {
    Text text;
    bool refused_for_size = false;
    std::string bytes;
    if (!sealed_ && ReadSourceFile(canonical, kMaxQasmSourceBytes, &bytes, &refused_for_size))
      text = std::make_shared<const std::string>(std::move(bytes));
    found = texts_.emplace(canonical, std::make_pair(std::move(text), refused_for_size)).first;
  }
  *too_large = found->second.second;
  return found->second.first;
}

void SourceFiles::Seal() {
  std::lock_guard<std::mutex> lock(mutex_);
  sealed_ = true;
}
