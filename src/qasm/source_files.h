// The files a load reads: its program and the files the program includes,
// each name resolved once and each file read once, as they were then. A
// load keeps one for its passes; a file run keeps one for all its shots,
// made at the run's call, so that every shot interprets the text the call
// found, whatever becomes of the files meanwhile, and a relative name means
// what it meant at the call.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "circuit/call_directory.h"

class SourceFiles {
 public:
  // Relative names resolve under `directory`: by default the working
  // directory of now; a call that resolves other names too gives the one
  // it read for all of them.
  explicit SourceFiles(CallDirectory directory = CallDirectory::Now());
  SourceFiles(const SourceFiles&) = delete;
  SourceFiles& operator=(const SourceFiles&) = delete;

  // The text of a file, shared by every input that reads it.
  using Text = std::shared_ptr<const std::string>;

  // The program file at path, as ReadSourceFile reads it the first time it
  // is asked for (null when that failed; *too_large, when given, then tells
  // whether the size cap refused it), and its resolved path (empty where it
  // has none). The same answer every later time.
  Text Program(const std::string& path, bool* too_large = nullptr, std::string* canonical = nullptr);

  // An include: `name` under directory `root` (as the caller's report shows
  // it), resolved to the regular file it names inside root (links and ".."
  // followed, but never out of root). False when it names none there.
  // *canonical gets the file's resolved path. Resolved once; the same
  // answer every later time.
  bool Resolve(const std::string& root, const std::string& name, std::string* canonical);

  // The text of the regular file at the resolved path `canonical`, as
  // ReadSourceFile reads it the first time it is asked for; null when that
  // failed (*too_large then tells whether the size cap refused it). The
  // same answer every later time.
  Text Read(const std::string& canonical, bool* too_large);

  // From now on nothing more is looked up or read: a name or a file not
  // asked for before is not found.
  void Seal();

 private:
  std::mutex mutex_;
  const CallDirectory directory_;
  bool sealed_ = false;
  struct ProgramFile {
    Text text;
    bool too_large = false;
    std::string canonical;
  };
  std::map<std::string, ProgramFile> programs_;
  std::map<std::pair<std::string, std::string>, std::string> resolved_;  // (root, name): canonical, or empty
  std::map<std::string, std::pair<Text, bool>> texts_;                   // canonical: text, or null and too large
};
