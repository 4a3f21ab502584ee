#include "circuit/regular_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_status.h"
#include "circuit/fork_handlers.h"
#include "new_thread.h"
#include "temp_dir_test_base.h"

namespace {

class RegularFiles : public TempDirTest {};

using Mode = WritableRegularFile::Mode;
using Refusal = WritableRegularFile::Refusal;

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

mode_t PermissionBits(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(RegularFiles, AnythingButARegularFileIsRefusedAtOnce) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string read_fifo = Path("read_fifo");
  ASSERT_EQ(mkfifo(read_fifo.c_str(), 0600), 0);
  // A reader is waiting on this one: a writer that opened it would be let in.
  const int reader = open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string link_to_fifo = Path("link");
  ASSERT_EQ(symlink(fifo.c_str(), link_to_fifo.c_str()), 0);

  struct Case {
    std::string path;
    Refusal why;
  };
  const std::vector<Case> cases = {
      {fifo, Refusal::kNotRegular},
      {read_fifo, Refusal::kNotRegular},
      {link_to_fifo, Refusal::kNotRegular},
      {"/dev/null", Refusal::kNotRegular},
      {dir_, Refusal::kNotRegular},
      {Path("missing/file"), Refusal::kCannotOpen},
      {"", Refusal::kCannotOpen},
      // The NUL would otherwise open the shorter path before it.
      {Path("cut") + std::string("\0.txt", 5), Refusal::kCannotOpen},
  };
  for (Mode mode : {Mode::kAppend, Mode::kReplace}) {
    for (const Case& c : cases) {
      WritableRegularFile file(c.path, mode);
      EXPECT_FALSE(file.IsOpen()) << c.path;
      EXPECT_EQ(file.Why(), c.why) << c.path;
      EXPECT_FALSE(ReplaceRegularFile(c.path, "text")) << c.path;
    }
  }
  // No byte came through, and no writer is left holding the pipe (end of file).
  char byte;
  EXPECT_EQ(read(reader, &byte, 1), 0);
  close(reader);
  EXPECT_NE(access(Path("cut").c_str(), F_OK), 0);
}

TEST_F(RegularFiles, RegularFilesAreCreatedReplacedOrAppendedTo) {
  const std::string path = Path("out.txt");
  EXPECT_TRUE(ReplaceRegularFile(path, "first\n"));
  EXPECT_EQ(Read(path), "first\n");
  {
    WritableRegularFile file(path, Mode::kAppend);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Why(), Refusal::kNone);
    file.Stream() << "second\n";
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(file.Close());  // once closed, nothing more to do
  }
  EXPECT_EQ(Read(path), "first\nsecond\n");
  // Through a link the file it names is written; a shorter text leaves no tail.
  const std::string link = Path("out_link");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_TRUE(ReplaceRegularFile(link, "3\n"));
  EXPECT_EQ(Read(path), "3\n");
  struct stat info {};
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(RegularFiles, AReplacementTakesTheOldFilesPlaceOnlyOnceClosed) {
  const std::string path = Path("state");
  ASSERT_TRUE(ReplaceRegularFile(path, "old contents\n"));
  const std::vector<std::string> before = Names(dir_);
  {
    WritableRegularFile file(path, Mode::kReplace);
    ASSERT_TRUE(file.IsOpen());
    file.Stream() << "new";
    file.Stream().flush();
    // Written beside it, while a reader still finds the whole old file.
    EXPECT_EQ(Read(path), "old contents\n");
    const std::vector<std::string> during = Names(dir_);
    ASSERT_EQ(during.size(), before.size() + 1);
    EXPECT_EQ(during[0].rfind(".state.", 0), 0u) << during[0];  // hidden, and named after it
    EXPECT_TRUE(file.Close());
  }
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(Names(dir_), before);
  // Given up before Close (an exception on the way out): the old file stays.
  {
    WritableRegularFile file(path, Mode::kReplace);
    ASSERT_TRUE(file.IsOpen());
    file.Stream() << std::string(100000, 'x');
  }
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(Names(dir_), before);
  // The file to replace turned into a directory meanwhile: the replacing
  // fails, and the new file does not stay behind.
  {
    WritableRegularFile file(Path("gone"), Mode::kReplace);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_EQ(mkdir(Path("gone").c_str(), 0700), 0);
    file.Stream() << "text";
    EXPECT_FALSE(file.Close());
  }
  EXPECT_EQ(Names(Path("gone")), std::vector<std::string>{});
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"gone", "state"}));
}

TEST_F(RegularFiles, AReplacementKeepsLinksPermissionsAndOwner) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  const std::string real = Path("sub/real");
  ASSERT_TRUE(ReplaceRegularFile(real, "old"));
  ASSERT_EQ(chmod(real.c_str(), 0604), 0);  // not what the umask gives a new file
  // A chain of links, the second one relative to its own directory.
  ASSERT_EQ(symlink("real", Path("sub/near").c_str()), 0);
  ASSERT_EQ(symlink("sub/../sub/near", Path("far").c_str()), 0);
  ASSERT_EQ(symlink("sub/made", Path("dangling").c_str()), 0);
  const mode_t old_umask = umask(027);

  struct Case {
    std::string path;      // written through
    std::string lands_in;  // the file that gets the bytes
    mode_t bits;           // its permission bits afterwards
  };
  const std::vector<Case> cases = {
      {Path("far"), real, 0604},
      {real, real, 0604},
      {Path("dangling"), Path("sub/made"), 0640},  // created as a plain open would: 0666 less the umask
      {Path("new"), Path("new"), 0640},
  };
  for (const Case& c : cases) {
    const std::string bytes = "through " + c.path;
    EXPECT_TRUE(ReplaceRegularFile(c.path, bytes)) << c.path;
    EXPECT_EQ(Read(c.lands_in), bytes) << c.path;
    EXPECT_EQ(PermissionBits(c.lands_in), c.bits) << c.path;
  }
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  EXPECT_TRUE(ReplaceRegularFile(real, "private"));
  EXPECT_EQ(PermissionBits(real), 0600u);
  umask(old_umask);
  for (const char* link : {"far", "sub/near", "dangling"}) {
    struct stat info {};
    ASSERT_EQ(lstat(Path(link).c_str(), &info), 0) << link;
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
  }
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"dangling", "far", "new", "sub"}));
  EXPECT_EQ(Names(Path("sub")), (std::vector<std::string>{"made", "near", "real"}));

  if (geteuid() != 0) return;
  // A root process replacing another user's file hands the new file back to
  // that user.
  constexpr uid_t kOther = 65534;
  ASSERT_EQ(chown(real.c_str(), kOther, kOther), 0);
  EXPECT_TRUE(ReplaceRegularFile(real, "owned"));
  struct stat info {};
  ASSERT_EQ(stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOther);
  EXPECT_EQ(info.st_gid, kOther);
  // Nor is a link that another user put in a shared sticky directory followed
  // to replace the file it names.
  const std::string shared = Path("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string planted = shared + "/planted";
  ASSERT_EQ(symlink(real.c_str(), planted.c_str()), 0);
  ASSERT_EQ(lchown(planted.c_str(), kOther, kOther), 0);
  WritableRegularFile file(planted, Mode::kReplace);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Why(), Refusal::kCannotOpen);
  EXPECT_EQ(Read(real), "owned");
}

// Replacing a file writes its directory, where an in-place write would not:
// a file the process may not write to stays refused, and so is one in a
// directory it may not write to.
TEST_F(RegularFiles, AReplacementNeedsAWritableFileAndDirectory) {
  const std::string own = Path("own");
  const std::string shut = Path("shut");
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(shut.c_str(), 0755), 0);
  struct Case {
    std::string path;
    mode_t bits;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {own + "/writable", 0644, true},
      {own + "/read_only", 0444, false},
      {shut + "/writable", 0666, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ReplaceRegularFile(c.path, "old"));
    ASSERT_EQ(chmod(c.path.c_str(), c.bits), 0);
  }
  // Root may write anything: the replacing is tried as another user, to whom
  // the files and the first directory belong.
  constexpr uid_t kOther = 65534;
  const bool as_other = geteuid() == 0;
  if (as_other) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chown(own.c_str(), kOther, kOther), 0);
    for (const Case& c : cases) ASSERT_EQ(chown(c.path.c_str(), kOther, kOther), 0);
  } else {
    ASSERT_EQ(chmod(shut.c_str(), 0555), 0);
  }
  auto replace_each = [&cases] {
    int wrong = 0;
    for (std::size_t k = 0; k < cases.size(); ++k) {
      WritableRegularFile file(cases[k].path, Mode::kReplace);
      const bool opened = file.IsOpen() && (file.Stream() << "new", file.Close());
      if (opened != cases[k].replaced || (!opened && file.Why() != Refusal::kCannotOpen)) wrong |= 1 << k;
    }
    return wrong;
  };
  int wrong = 0;
  if (as_other) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(kOther) != 0 || setuid(kOther) != 0) _exit(100);
      _exit(replace_each());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    wrong = WEXITSTATUS(status);
  } else {
    wrong = replace_each();
    chmod(shut.c_str(), 0755);
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(wrong & (1 << k), 0) << cases[k].path;
    EXPECT_EQ(Read(cases[k].path), cases[k].replaced ? "new" : "old") << cases[k].path;
    EXPECT_EQ(PermissionBits(cases[k].path), cases[k].bits) << cases[k].path;
  }
  EXPECT_EQ(Names(own), (std::vector<std::string>{"read_only", "writable"}));
}

// What a reader finds at a path, as text: the bytes of the regular file, or
// "refused".
std::string ReadThrough(const std::string& path) {
  ReadableRegularFile file(path);
  if (!file.IsOpen()) return "refused";
  std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
  file.Stream().read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.Stream().gcount()));
  return bytes;
}

TEST_F(RegularFiles, OnlyARegularFileIsReadAndNothingWaits) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Whatever opens the FIFO shows here: a reader that opened it would wait
  // for a writer, or let in one that waits at the other end.
  const int opened = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opened, 0);
  ASSERT_GE(inotify_add_watch(opened, fifo.c_str(), IN_OPEN), 0);
  ASSERT_TRUE(ReplaceRegularFile(Path("plain"), "text"));
  ASSERT_TRUE(ReplaceRegularFile(Path("empty"), ""));
  ASSERT_EQ(symlink("plain", Path("link").c_str()), 0);
  ASSERT_EQ(symlink("fifo", Path("link_to_fifo").c_str()), 0);
  struct Case {
    std::string path;
    std::string found;
  };
  const std::vector<Case> cases = {
      {Path("plain"), "text"},
      {Path("link"), "text"},
      {Path("empty"), ""},
      {fifo, "refused"},
      {Path("link_to_fifo"), "refused"},
      {"/dev/null", "refused"},
      {"/dev/zero", "refused"},  // would never end
      {dir_, "refused"},
      {Path("missing"), "refused"},
      {"", "refused"},
      {Path("plain") + std::string("\0.txt", 5), "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadThrough(c.path), c.found) << c.path;
  char event[4096];
  EXPECT_EQ(read(opened, event, sizeof event), -1) << "the FIFO was opened";
  close(opened);
}

// A save puts its new file in place by a rename: a reader that opened the old
// one reads the old one to its end, as big as it was.
TEST_F(RegularFiles, AReaderKeepsTheFileItOpened) {
  const std::string path = Path("state");
  ASSERT_TRUE(ReplaceRegularFile(path, "the old file, longer than the new one"));
  ReadableRegularFile file(path);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_TRUE(ReplaceRegularFile(path, "new"));
  EXPECT_EQ(file.Size(), 37u);
  std::string bytes(64, '\0');
  file.Stream().read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.Stream().gcount()));
  EXPECT_EQ(bytes, "the old file, longer than the new one");
  EXPECT_EQ(ReadThrough(path), "new");
}

// Ctrl-C, or another check's throw, while a long replacement is written.
TEST_F(RegularFiles, AnInterruptedReplacementLeavesTheOldFileAndNothingBeside) {
  const std::string path = Path("drawing");
  ASSERT_TRUE(ReplaceRegularFile(path, "old"));
  const std::string bytes(std::size_t{40} << 20, 'x');
  std::size_t checks = 0;
  std::size_t size_seen = 0;
  auto check = [&] {
    ++checks;
    // The new file beside the old one has part of the bytes at this point.
    for (const std::string& name : Names(dir_)) {
      struct stat info {};
      if (name != "drawing" && stat(Path(name).c_str(), &info) == 0) size_seen = info.st_size;
    }
    throw std::runtime_error("interrupted");
  };
  // The checks are due at most every 50 ms on a thread: on a new thread the
  // first look is due at once.
  OnNewThread([&] { EXPECT_THROW(ReplaceRegularFile(path, bytes, check), std::runtime_error); });
  EXPECT_EQ(checks, 1u);
  EXPECT_GT(size_seen, 0u);
  EXPECT_LT(size_seen, bytes.size());
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"drawing"});
  // A check that lets it go on changes nothing.
  OnNewThread([&] { EXPECT_TRUE(ReplaceRegularFile(path, bytes, [&] { ++checks; })); });
  EXPECT_EQ(Read(path).size(), bytes.size());
  EXPECT_GT(checks, 1u);
}

// However recently the check was polled, it is looked at once more just
// before the new file takes the old one's place: its throw leaves the old
// file, so that a throw means the old file stands.
TEST_F(RegularFiles, ACheckIsLookedAtOnceMoreJustBeforeTheNewFileIsPutInPlace) {
  const std::string path = Path("text");
  ASSERT_TRUE(ReplaceRegularFile(path, "old"));
  OnNewThread([&] {
    int checks = 0;
    PollInterruption([&] { ++checks; });  // the first look on a thread: the next is due in 50 ms
    const InterruptionCheck check = [&] {
      ++checks;
      throw std::runtime_error("interrupted");
    };
    EXPECT_THROW(ReplaceRegularFile(path, "new", check), std::runtime_error);
    WritableRegularFile file(path, Mode::kReplace);
    file.Stream() << "new";
    EXPECT_THROW(file.Close(check), std::runtime_error);
    EXPECT_EQ(checks, 3);
  });
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"text"});
}

// The exit's give-up of what threads it no longer waits for leave
// unfinished (in a child: it is for good): every replacement being written
// loses its new file, and its file stays as it was, also where its writer
// goes on to close it; a replacement begun afterwards is refused. The
// replacements under way in the parent at the fork are the parent's: the
// child's give-up leaves them, and they go on to take their files' places.
TEST_F(RegularFiles, TheExitGivesUpTheReplacementsLeftUnfinished) {
  InstallForkHandlers();
  for (const char* name : {"saved", "written", "parents"}) ASSERT_TRUE(ReplaceRegularFile(Path(name), "old"));
  WritableRegularFile parents(Path("parents"), Mode::kReplace);
  ASSERT_TRUE(parents.IsOpen());
  parents.Stream() << "new";
  const std::vector<std::string> before = Names(dir_);
  ASSERT_EQ(before.size(), 4u);  // the parent's new file beside the three
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int wrong = 0;
    WritableRegularFile saved(Path("saved"), Mode::kReplace);
    saved.Stream() << std::string(100000, 'x');
    saved.Stream().flush();
    {
      WritableRegularFile written(Path("written"), Mode::kReplace);
      written.Stream() << "new";
      GiveUpUnfinishedReplacements();
      if (Names(dir_) != before) wrong |= 1;
      if (written.Close()) wrong |= 2;
    }
    WritableRegularFile later(Path("later"), Mode::kReplace);
    if (later.IsOpen() || later.Why() != Refusal::kCannotOpen) wrong |= 4;
    if (Read(Path("saved")) != "old" || Read(Path("written")) != "old") wrong |= 8;
    if (Names(dir_) != before) wrong |= 16;
    _exit(wrong);
  }
  EXPECT_EQ(BoundedChildStatus(child), 0);
  EXPECT_TRUE(parents.Close());
  EXPECT_EQ(Read(Path("parents")), "new");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"parents", "saved", "written"}));
}

}  // namespace
