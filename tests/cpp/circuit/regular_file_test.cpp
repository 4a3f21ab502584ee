#include "circuit/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir_test_base.h"

namespace {

class RegularFiles : public TempDirTest {};

using Mode = WritableRegularFile::Mode;
using Refusal = WritableRegularFile::Refusal;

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
      const auto start = std::chrono::steady_clock::now();
      WritableRegularFile file(c.path, mode);
      EXPECT_FALSE(file.IsOpen()) << c.path;
      EXPECT_EQ(file.Why(), c.why) << c.path;
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.path;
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

}  // namespace
