// The output file of a run: every shot's line appended to it.
#pragma once
#include <memory>
#include <string>

#include "circuit/call_directory.h"
#include "circuit/regular_file.h"

struct RunOptions;

// The run's output file, appended to. Taken only as every file the library
// writes is (circuit/regular_file.h): a regular file or a new one, opened
// without blocking and checked before any line is written, so a FIFO without
// a reader, a device or a directory is refused instead of stalling or
// swallowing the run's lines. Missing directories of its path are made. An
// empty path means no file.
class OutputFile {
 public:
  // Opens the file the run named at its call (NameOutputFile); reports name
  // it as the caller wrote it. RunTimeError "Error opening file: <path>",
  // with " (not a regular file)" for what is none, when it cannot be opened.
  explicit OutputFile(const RunOptions& options);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // Appends one shot's line and its line end, whole or not at all: a write
  // that fails leaves the file at its last whole line and throws
  // RunTimeError "Error writing to file: <path>".
  void AppendLine(const std::string& line);
  // Closes; a failure fails the run, as a failed write does.
  void Close();

 private:
  OutputFile(const std::string& path, const std::string& named);
  [[noreturn]] void FailWrite();

  std::string path_;
  std::unique_ptr<WritableRegularFile> file_;
  friend void NameOutputFile(RunOptions& options, const CallDirectory& directory);
};

// Names the run's output file at the run's call, as open() would name it
// under `directory` (the working directory the call read, which every other
// name it resolves takes too; by default the one of now), and refuses
// there, in every mode, a file that cannot be opened (as OutputFile refuses
// it; a new file is made, with its directories). The run opens the same
// file later whatever directory the process has moved to meanwhile (an
// asynchronous job's when it starts). Does nothing for a run with no file or
// one named already.
void NameOutputFile(RunOptions& options, const CallDirectory& directory = CallDirectory::Now());
