// Files the library writes (a run's output file, system-state files,
// OpenQASM text and circuit drawings) and the files it reads (system-state
// files, OpenQASM programs and their includes).
#pragma once
#include <ext/stdio_filebuf.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "circuit/interruption_poll.h"

// A file opened for writing only when its path names a regular file or
// nothing yet. Anything else a path can name is refused before a byte is
// written: a FIFO (whose open or first write would wait for a reader for
// ever), a device such as /dev/null or /dev/full, a directory. The open never
// blocks, and a path holding a NUL byte (which would open a shorter path) is
// refused too.
//
// An appended file is written in place. A replacement is written to a new
// hidden file beside the file it replaces (after following symbolic links, so
// a link keeps pointing where it did) and takes that file's name only in
// Close, once every byte is written and on disk: until then, and whenever the
// writing fails or is given up, the old file stays as it was, byte for byte,
// and readers see either the whole old file or the whole new one. The new
// file gets the old one's permission bits (and its owner, where the process
// may give it), or those a plain open would give a new file. Replacing needs
// a directory the process may write to, as well as a file it may write to.
class WritableRegularFile {
 public:
  enum class Mode { kAppend, kReplace };
  enum class Refusal { kNone, kCannotOpen, kNotRegular };

  WritableRegularFile(const std::string& path, Mode mode);
  // Closes an appended file without a report; a replacement not yet put in
  // place by Close is given up, and the old file left as it was.
  ~WritableRegularFile();
  WritableRegularFile(const WritableRegularFile&) = delete;
  WritableRegularFile& operator=(const WritableRegularFile&) = delete;

  bool IsOpen() const { return stream_ != nullptr; }
  // Why the file is not open (kNone when it is).
  Refusal Why() const { return refusal_; }
  // Only while the file is open.
  std::ostream& Stream() { return *stream_; }
  // Appends bytes to a file opened to append, at once and whole or not at
  // all: a write that fails part way (a full disk, a file-size limit) has
  // what it wrote cut off again, so the file ends where it ended before.
  // False when the write failed. Not to be mixed with writes to Stream().
  bool AppendWhole(const std::string& bytes);
  // Flushes, puts the bytes on disk (a replacement's) and closes, without
  // putting a replacement in place yet; false when a write or the close
  // failed. Does nothing once done, and returns what it returned then.
  bool Finish();
  // Finishes, and puts a replacement in place of the old file; false when a
  // write, the close or the replacing failed (a replacement then leaves the
  // old file as it was). A second call does nothing, and returns false only
  // when the writing failed. last_check, when set, is called once more just
  // before a replacement takes the old file's name, however recently it was
  // polled: what it throws (Ctrl-C) gives the new file up, so that an
  // exception means the old file stands and a return means the new one does.
  // A caller that finished the file without the interpreter's lock closes it
  // holding the lock, so that nothing comes between that last look and the
  // return to Python.
  bool Close(const InterruptionCheck& last_check = {});

 private:
  // Removes a replacement's new file, and forgets it.
  void GiveUpReplacement() noexcept;

  Refusal refusal_ = Refusal::kNone;
  bool finished_ = true;  // what Finish returned, once it has run
  // A replacement's file to replace and the new file written until then.
  std::string target_;
  std::string replacement_;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// At the process's exit, once it no longer waits for other threads' work
// (the module's exit hook): gives up every replacement still being written,
// removing its new file, so that the file it was to replace stays as it
// was. Their threads never get to finish or give them up themselves: a
// thread whose work the exit ends parks for good rather than unwind into
// Python's frames, and the others end with the process. A replacement
// begun later is refused (not opened, Refusal::kCannotOpen), and one that
// tries to take its file's name afterwards fails. Never throws.
void GiveUpUnfinishedReplacements() noexcept;

// Writes bytes to file, polling check as they go out (a drawing can run to
// gigabytes); false when a write fails.
bool WriteInPieces(WritableRegularFile& file, const std::string& bytes, const InterruptionCheck& check = {});

// Replaces what the regular file at path holds with bytes, creating the file
// when there is none. False when the file is refused or a write fails; the
// old file is then left as it was. check is polled as the bytes go out, and
// called once more before the new file is put in place (see Close): what it
// throws gives the new file up the same way.
bool ReplaceRegularFile(const std::string& path, const std::string& bytes, const InterruptionCheck& check = {});

// A file opened for reading only when its path names a regular file. Whether
// it does is settled on the open file itself, which is then the file read:
// while another process renames a new file over the path (as a save does), a
// reader gets the old file or the new one, whole, and never a refusal. A
// FIFO, a device or a directory is refused without waiting, and one the path
// is seen to name before the open is not even opened. A path holding a NUL
// byte is refused too.
class ReadableRegularFile {
 public:
  explicit ReadableRegularFile(const std::string& path);
  ~ReadableRegularFile();
  ReadableRegularFile(const ReadableRegularFile&) = delete;
  ReadableRegularFile& operator=(const ReadableRegularFile&) = delete;

  bool IsOpen() const { return stream_ != nullptr; }
  // The file's size when it was opened; only while open.
  uint64_t Size() const { return size_; }
  // Only while open.
  std::istream& Stream() { return *stream_; }

 private:
  uint64_t size_ = 0;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
  std::unique_ptr<std::istream> stream_;
};
