#include "execution/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "circuit/errors.h"
#include "circuit/text_helpers.h"

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path.empty()) return;
  const std::string refusal = "Error opening file: " + path;
  bool made = false;
  try {
    made = CreateDirectoryPath(path);
  } catch (const std::exception&) {
    made = false;
  }
  if (!made) throw RunTimeError(refusal);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) throw RunTimeError(refusal);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw RunTimeError(refusal + " (not a regular file)");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::app);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

void OutputFile::Close() {
  if (!stream_) return;
  stream_->flush();
  const bool written = static_cast<bool>(*stream_);
  const bool closed = buffer_->close() != nullptr;
  stream_.reset();
  buffer_.reset();
  if (!written || !closed) throw RunTimeError("Error writing to file: " + path_);
}
