// The output file of a run: every shot's line appended to it.
#pragma once
#include <memory>
#include <ostream>
#include <string>

#include "circuit/regular_file.h"

// The run's output file, appended to. Taken only as every file the library
// writes is (circuit/regular_file.h): a regular file or a new one, opened
// without blocking and checked before any line is written, so a FIFO without
// a reader, a device or a directory is refused instead of stalling or
// swallowing the run's lines. An empty path means no file.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  std::ostream* Stream() { return file_ ? &file_->Stream() : nullptr; }
  const std::string& Path() const { return path_; }
  // Flushes and closes; a failure fails the run, as a failed write does.
  void Close();

 private:
  std::string path_;
  std::unique_ptr<WritableRegularFile> file_;
};
