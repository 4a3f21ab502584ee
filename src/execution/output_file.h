// The output file of a run: every shot's line appended to it.
#pragma once
#include <ext/stdio_filebuf.h>

#include <memory>
#include <ostream>
#include <string>

// The run's output file, appended to. Only a regular file (or a new one) is
// taken: it is opened without blocking and checked before any line is written,
// so a FIFO without a reader, a device or a directory is refused instead of
// stalling or swallowing the run's lines. An empty path means no file.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool IsOpen() const { return stream_ != nullptr; }
  std::ostream* Stream() { return stream_.get(); }
  const std::string& Path() const { return path_; }
  // Flushes and closes; a failure fails the run, as a failed write does.
  void Close();

 private:
  std::string path_;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
  std::unique_ptr<std::ostream> stream_;
};
