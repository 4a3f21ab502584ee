#include "circuit/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The descriptor of path opened for writing, or -1 with the reason.
int OpenRegularFile(const std::string& path, WritableRegularFile::Mode mode, WritableRegularFile::Refusal& why) {
  using Refusal = WritableRegularFile::Refusal;
  if (path.empty() || path.find('\0') != std::string::npos) {
    why = Refusal::kCannotOpen;
    return -1;
  }
  // Whatever already exists and is not a regular file is not even opened:
  // opening a device can have effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    why = Refusal::kNotRegular;
    return -1;
  }
  // Without O_NONBLOCK a FIFO put in place meanwhile would stall the open
  // until a reader came; with it the open fails (ENXIO) or succeeds at once,
  // and the check on the open descriptor refuses it either way.
  int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (mode == WritableRegularFile::Mode::kAppend) flags |= O_APPEND;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = errno == ENXIO ? Refusal::kNotRegular : Refusal::kCannotOpen;
    return -1;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    why = Refusal::kNotRegular;
    return -1;
  }
  // Truncated only once known to be a regular file (O_TRUNC would act first).
  if (mode == WritableRegularFile::Mode::kReplace && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    why = Refusal::kCannotOpen;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  why = Refusal::kNone;
  return fd;
}

}  // namespace

void RunFileSection(const FileSection& section, const std::function<void()>& work) {
  if (section) {
    section(work);
  } else {
    work();
  }
}

WritableRegularFile::WritableRegularFile(const std::string& path, Mode mode) {
  const int fd = OpenRegularFile(path, mode, refusal_);
  if (fd < 0) return;
  const std::ios::openmode open_mode = mode == Mode::kAppend ? std::ios::out | std::ios::app : std::ios::out;
  try {
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, open_mode);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
  } catch (...) {
    if (!buffer_) ::close(fd);
    buffer_.reset();
    throw;
  }
}

WritableRegularFile::~WritableRegularFile() {
  stream_.reset();
  buffer_.reset();  // closes the descriptor
}

bool WritableRegularFile::Close() {
  if (!stream_) return true;
  stream_->flush();
  const bool written = static_cast<bool>(*stream_);
  const bool closed = buffer_->close() != nullptr;
  stream_.reset();
  buffer_.reset();
  return written && closed;
}

bool ReplaceRegularFile(const std::string& path, const std::string& bytes) {
  WritableRegularFile file(path, WritableRegularFile::Mode::kReplace);
  if (!file.IsOpen()) return false;
  file.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file.Close();
}
