#include "circuit/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "circuit/fork_handlers.h"

namespace {

using Refusal = WritableRegularFile::Refusal;

// A path holding a NUL byte would open the shorter path before it.
bool Nameable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// The descriptor of path opened with flags (an access mode and O_CREAT or
// O_APPEND as wanted), or -1 with the reason. info gets the open file's
// status.
int OpenRegular(const std::string& path, int flags, struct stat& info, Refusal& why) {
  if (!Nameable(path)) {
    why = Refusal::kCannotOpen;
    return -1;
  }
  // Whatever already exists and is not a regular file is not even opened:
  // opening a device can have effects of its own, and opening a FIFO lets in
  // a process waiting at its other end. Only a refusal is taken from this
  // look at the path. That the path names a regular file is taken from the
  // open descriptor alone: a save renaming its new file over the path in
  // between would make two looks see two files, and a reader must read the
  // file it checked.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    why = Refusal::kNotRegular;
    return -1;
  }
  // Without O_NONBLOCK a FIFO put in place meanwhile would stall the open
  // until the other end came; with it the open fails (ENXIO) or succeeds at
  // once, and the check on the open descriptor refuses it either way.
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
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
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  why = Refusal::kNone;
  return fd;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A link someone else put in a shared sticky directory such as /tmp is not
// followed: a plain open is refused it (the kernel's protected_symlinks), and
// links followed by hand must not get round that to replace a file the link
// points at.
bool MayFollow(const std::string& link, const struct stat& link_info) {
  if (link_info.st_uid == ::geteuid()) return true;
  struct stat directory {};
  if (::stat(DirectoryOf(link).c_str(), &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || directory.st_uid == link_info.st_uid;
}

// Follows the symbolic links of path's last component, as an open would, to
// the name of the file that a write through path lands in. info gets that
// file's status, and exists whether it is there yet (a dangling link names
// the file to create). False when the links cannot be followed.
bool FollowLinks(std::string& path, struct stat& info, bool& exists) {
  constexpr int kMostLinks = 40;  // as the kernel allows before ELOOP
  for (int links = 0; links <= kMostLinks; ++links) {
    if (::lstat(path.c_str(), &info) != 0) {
      exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      return true;
    }
    if (!MayFollow(path, info)) return false;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(length));
    // A relative link is read from the link's directory; joined as text, the
    // kernel resolves it the same way (".." after a linked directory
    // included).
    path = target[0] == '/' ? target : DirectoryOf(path) + "/" + target;
  }
  return false;
}

// The last part of a hidden name beside a file, different for every call in
// this process and unlikely in another; creating the file exclusively settles
// any clash.
std::string UniqueSuffix() {
  static std::atomic<uint64_t> calls{0};
  uint64_t x = calls.fetch_add(1) + (static_cast<uint64_t>(::getpid()) << 32) +
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(8, 'a');
  for (char& c : suffix) {
    c = kLetters[x % 62];
    x /= 62;
  }
  return suffix;
}

// The new files of the replacements being written, which the exit gives up
// (GiveUpUnfinishedReplacements).
struct UnfinishedReplacements {
  std::mutex mutex;
  std::vector<std::string> files;
  bool given_up = false;
};

UnfinishedReplacements& Unfinished();

void HoldUnfinished() { Unfinished().mutex.lock(); }
void ReleaseUnfinished() { Unfinished().mutex.unlock(); }
// The replacements under way at a fork are the parent's threads' (the
// thread that forks makes none then): the child's exit leaves them alone.
void ForgetUnfinishedInChild() {
  Unfinished().files.clear();
  Unfinished().mutex.unlock();
}

UnfinishedReplacements& Unfinished() {
  return MadeWithForkHandler<UnfinishedReplacements>({HoldUnfinished, ReleaseUnfinished, ForgetUnfinishedInChild});
}
const MadeAtImport unfinished_made_at_import([] { Unfinished(); });

// False once the exit has given the replacements up: the file is not to be
// written. May throw std::bad_alloc.
bool NoteUnfinished(const std::string& file) {
  UnfinishedReplacements& unfinished = Unfinished();
  std::lock_guard<std::mutex> lock(unfinished.mutex);
  if (unfinished.given_up) return false;
  unfinished.files.push_back(file);
  return true;
}

void ForgetUnfinished(const std::string& file) noexcept {
  UnfinishedReplacements& unfinished = Unfinished();
  std::lock_guard<std::mutex> lock(unfinished.mutex);
  auto& files = unfinished.files;
  const auto it = std::find(files.begin(), files.end(), file);
  if (it != files.end()) files.erase(it);
}

// A replacement being written: the descriptor of the new file, its name and
// the name of the file it is to replace.
struct Replacement {
  int fd = -1;
  std::string file;
  std::string target;
};

Replacement OpenReplacement(const std::string& path, Refusal& why) {
  Replacement replacement;
  why = Refusal::kCannotOpen;
  if (!Nameable(path)) return replacement;
  std::string target = path;
  struct stat old {};
  bool exists = false;
  if (!FollowLinks(target, old, exists)) return replacement;
  // Only the file's status is read: a device is not even opened.
  if (exists && !S_ISREG(old.st_mode)) {
    why = Refusal::kNotRegular;
    return replacement;
  }
  // The new file would take the old one's place whatever the old one's
  // permission bits, so a file the process may not write to is refused here,
  // as an open for writing would refuse it.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return replacement;
  const std::size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) return replacement;  // a path ending in '/' names a directory
  // Short enough to stay within a file name's 255 bytes.
  const std::string prefix = DirectoryOf(target) + "/." + name.substr(0, 200) + ".";

  // An old file's bits are given once the new file is made; a new file gets
  // what a plain open gives (0666 less the umask, or the directory's default
  // access list).
  const mode_t mode = exists ? 0600 : 0666;
  constexpr int kTries = 100;
  int fd = -1;
  std::string file;
  for (int tries = 0; tries < kTries;) {
    file = prefix + UniqueSuffix();
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) break;
    if (errno == EEXIST) {
      ++tries;
    } else if (errno != EINTR) {
      return replacement;
    }
  }
  if (fd < 0) return replacement;
  if (exists) {
    // The owner passes on where the process may give it (a root process
    // replacing another user's file); elsewhere the writer owns the new
    // file, as it would own a copy.
    struct stat made {};
    if (::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
      if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // The group stays the writer's too.
      }
    }
    // After the owner, whose change clears set-id bits. A file system that
    // keeps no bits leaves the new file at 0600, never more open than the
    // old one.
    ::fchmod(fd, old.st_mode & 07777);
  }
  why = Refusal::kNone;
  replacement.fd = fd;
  replacement.file = std::move(file);
  replacement.target = std::move(target);
  return replacement;
}

}  // namespace

WritableRegularFile::WritableRegularFile(const std::string& path, Mode mode) {
  int fd = -1;
  if (mode == Mode::kAppend) {
    struct stat info {};
    fd = OpenRegular(path, O_WRONLY | O_CREAT | O_APPEND, info, refusal_);
  } else {
    Replacement replacement = OpenReplacement(path, refusal_);
    fd = replacement.fd;
    if (fd >= 0) {
      auto give_up = [&replacement, fd] {
        ::close(fd);
        ::unlink(replacement.file.c_str());
      };
      bool noted = false;
      try {
        noted = NoteUnfinished(replacement.file);
      } catch (...) {
        give_up();
        throw;
      }
      if (!noted) {
        give_up();
        refusal_ = Refusal::kCannotOpen;
        return;
      }
    }
    replacement_ = std::move(replacement.file);
    target_ = std::move(replacement.target);
  }
  if (fd < 0) return;
  const std::ios::openmode open_mode = mode == Mode::kAppend ? std::ios::out | std::ios::app : std::ios::out;
  try {
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, open_mode);
    // As for reading (see ReadableRegularFile): a buffer that could not take
    // the descriptor would lose every write.
    if (!buffer_->is_open()) throw std::bad_alloc();
    stream_ = std::make_unique<std::ostream>(buffer_.get());
  } catch (...) {
    // A buffer that is open has taken the descriptor, and closes it.
    if (!buffer_ || !buffer_->is_open()) ::close(fd);
    buffer_.reset();
    GiveUpReplacement();
    throw;
  }
}

WritableRegularFile::~WritableRegularFile() {
  stream_.reset();
  buffer_.reset();  // closes the descriptor
  GiveUpReplacement();
}

void WritableRegularFile::GiveUpReplacement() noexcept {
  if (replacement_.empty()) return;
  ::unlink(replacement_.c_str());
  ForgetUnfinished(replacement_);
  replacement_.clear();
}

bool WritableRegularFile::Finish() {
  if (!stream_) return finished_;
  stream_->flush();
  bool written = static_cast<bool>(*stream_);
  // A replacement reaches the disk before it takes the old file's name: after
  // a crash the name then holds the old file or the whole new one, never a
  // new one whose data was lost. A late write error (a full disk or a network
  // file system) shows here too. The directory is not synced: losing the
  // rename to a crash brings back the old file, which is whole.
  if (written && !replacement_.empty()) {
    int synced;
    do {
      synced = ::fdatasync(buffer_->fd());
    } while (synced != 0 && errno == EINTR);
    written = synced == 0;
  }
  const bool closed = buffer_->close() != nullptr;
  stream_.reset();
  buffer_.reset();
  finished_ = written && closed;
  return finished_;
}

bool WritableRegularFile::AppendWhole(const std::string& bytes) {
  if (!stream_ || !replacement_.empty()) return false;
  const int fd = buffer_->fd();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    // Appended, the file's offset is the end of what this call wrote.
    if (done > 0) {
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      if (end >= static_cast<off_t>(done) && ::ftruncate(fd, end - static_cast<off_t>(done)) != 0) {
        // Nothing more can be done: the write fails all the same.
      }
    }
    return false;
  }
  return true;
}

bool WritableRegularFile::Close(const InterruptionCheck& last_check) {
  const bool finished = Finish();
  if (replacement_.empty()) return finished;
  // A check that throws leaves the replacement to the destructor, which
  // gives it up. Nothing is looked at after the rename: the call has done
  // its work, and a Ctrl-C that comes later is the caller's to raise.
  if (finished && last_check) last_check();
  const bool replaced = finished && ::rename(replacement_.c_str(), target_.c_str()) == 0;
  if (replaced) {
    ForgetUnfinished(replacement_);
    replacement_.clear();
  }
  GiveUpReplacement();
  return replaced;
}

void GiveUpUnfinishedReplacements() noexcept {
  UnfinishedReplacements& unfinished = Unfinished();
  std::lock_guard<std::mutex> lock(unfinished.mutex);
  unfinished.given_up = true;
  // A thread that renames its file meanwhile has put the whole new file in
  // place, and this finds nothing to remove; one that comes after this
  // finds no file to rename, and the old file stays.
  for (const std::string& file : unfinished.files) ::unlink(file.c_str());
  unfinished.files.clear();
}

bool WriteInPieces(WritableRegularFile& file, const std::string& bytes, const InterruptionCheck& check) {
  constexpr std::size_t kPiece = std::size_t{1} << 22;
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t piece = std::min(kPiece, bytes.size() - done);
    file.Stream().write(bytes.data() + done, static_cast<std::streamsize>(piece));
    done += piece;
    if (!file.Stream()) return false;
    PollInterruption(check);
  }
  return true;
}

bool ReplaceRegularFile(const std::string& path, const std::string& bytes, const InterruptionCheck& check) {
  WritableRegularFile file(path, WritableRegularFile::Mode::kReplace);
  if (!file.IsOpen()) return false;
  // A failed write shows again in Close, which then gives the file up.
  WriteInPieces(file, bytes, check);
  return file.Close(check);
}

ReadableRegularFile::ReadableRegularFile(const std::string& path) {
  struct stat info {};
  Refusal why = Refusal::kNone;
  const int fd = OpenRegular(path, O_RDONLY, info, why);
  if (fd < 0) return;
  size_ = static_cast<uint64_t>(info.st_size);
  try {
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
    // The buffer takes the descriptor through the C library (fdopen), which
    // needs memory of its own for it and fails for nothing else with a
    // descriptor open for reading: without that memory it stays closed, and
    // would read as an empty file.
    if (!buffer_->is_open()) throw std::bad_alloc();
    stream_ = std::make_unique<std::istream>(buffer_.get());
  } catch (...) {
    // A buffer that is open has taken the descriptor, and closes it.
    if (!buffer_ || !buffer_->is_open()) ::close(fd);
    buffer_.reset();
    throw;
  }
}

ReadableRegularFile::~ReadableRegularFile() {
  stream_.reset();
  buffer_.reset();  // closes the descriptor
}
