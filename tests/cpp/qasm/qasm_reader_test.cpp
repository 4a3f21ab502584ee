#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "circuit/errors.h"
#include "circuit/output_sink.h"
#include "qasm/qasm_common.h"
#include "qasm/source_files.h"

namespace {

class TestLoader : public QASMCommon {
 public:
  std::string GetDialectName() const override { return "TEST"; }
};

// Captures what the reports print.
class CapturedText {
 public:
  CapturedText() { previous_ = SetTextSink([this](const std::string& s) { text += s; }); }
  ~CapturedText() { SetTextSink(previous_); }
  std::string text;

 private:
  OutputSink previous_;
};

// A report's text that names no place.
std::function<std::string(uint64_t)> Message(const std::string& text) {
  return [text](uint64_t) { return text; };
}

std::string ReadAll(TestLoader& loader) {
  std::string out;
  for (int c = loader.GetChar(); c != -1; c = loader.GetChar()) out.push_back(static_cast<char>(c));
  return out;
}

std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hfl_qasm_XXXXXX").string();
  return std::filesystem::path(mkdtemp(&pattern[0]));
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(QasmReader, LineEndsFoldIntoOneLineFeed) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb", "a\nb"}, {"a\n\rb", "a\nb"}, {"a\rb", "a\nb"}, {"a\n\nb", "a\n\nb"}, {"a\r\rb", "a\n\nb"},
      {"a\r", "a\n"},
  };
  for (const auto& [input, expected] : cases) {
    TestLoader loader;
    loader.StartTextInput(input);
    EXPECT_EQ(ReadAll(loader), expected);
  }
  TestLoader loader;
  loader.StartTextInput("a\r\nb");
  loader.GetChar();
  loader.GetChar();
  EXPECT_EQ(loader.current_input->line, 1);
}

TEST(QasmReader, ColumnsRestartAfterEachLineEnd) {
  TestLoader loader;
  loader.StartTextInput("ab\ncd");
  loader.GetChar();
  EXPECT_EQ(loader.current_input->column, 1);
  loader.GetChar();
  loader.GetChar();  // line end
  EXPECT_EQ(loader.current_input->column, 0);
  loader.GetChar();
  EXPECT_EQ(loader.current_input->column, 1);
  EXPECT_EQ(loader.line_text.Whole(), "c");
  loader.GetChar();
  EXPECT_EQ(loader.GetChar(), -1);
  int64_t column = loader.current_input->column;
  EXPECT_EQ(loader.GetChar(), -1);
  EXPECT_EQ(loader.current_input->column, column + 1);
}

TEST(QasmReader, ByteFFIsACharacterNotTheEnd) {
  TestLoader loader;
  loader.StartTextInput(std::string("a\xFF" "b"));
  EXPECT_EQ(loader.GetChar(), 'a');
  EXPECT_EQ(loader.GetChar(), 0xFF);
  EXPECT_EQ(loader.GetChar(), 'b');
  EXPECT_EQ(loader.GetChar(), -1);
}

TEST(QasmReader, UngetChar) {
  TestLoader loader;
  loader.StartTextInput("ab\nc");
  loader.GetChar();
  loader.GetChar();
  loader.GetChar();  // the line end
  loader.UngetChar();
  EXPECT_EQ(loader.current_input->line, 0);
  EXPECT_EQ(loader.current_input->column, 2);
  EXPECT_EQ(loader.line_text.Whole(), "ab");
  // A second give-back changes nothing and never injects a NUL.
  loader.UngetChar();
  EXPECT_EQ(loader.GetChar(), '\n');
  EXPECT_EQ(loader.GetChar(), 'c');
  EXPECT_EQ(loader.GetChar(), -1);
}

// Reading a line end reads the character after it ahead, the input's end
// included; what is given back afterwards comes first, so the input has not
// ended until that is read again.
TEST(QasmReader, TheEndOfAnInputComesAfterWhatWasGivenBack) {
  TestLoader loader;
  loader.StartTextInput("ab\n");
  EXPECT_FALSE(loader.AtEndOfCurrentInput());
  EXPECT_EQ(ReadAll(loader), "ab\n");
  EXPECT_TRUE(loader.AtEndOfCurrentInput());

  loader.RewindInput();
  for (int i = 0; i < 3; ++i) loader.GetChar();  // the line end reads the end ahead
  EXPECT_TRUE(loader.AtEndOfCurrentInput());
  loader.UngetChar();
  EXPECT_FALSE(loader.AtEndOfCurrentInput());
  loader.PushBackText("b");
  EXPECT_FALSE(loader.AtEndOfCurrentInput());
  EXPECT_EQ(loader.GetChar(), 'b');
  EXPECT_EQ(loader.GetChar(), '\n');
  EXPECT_TRUE(loader.AtEndOfCurrentInput());
}

TEST(QasmReader, PushBackText) {
  TestLoader loader;
  loader.StartTextInput("xyz");
  loader.GetChar();
  loader.GetChar();
  loader.PushBackText("abc");
  EXPECT_EQ(loader.current_input->column, 0);
  EXPECT_EQ(loader.line_text.Whole(), "");
  EXPECT_EQ(ReadAll(loader), "abcz");

  TestLoader lines;
  lines.StartTextInput("1\n2\n3\n4\n5\n6");
  for (int i = 0; i < 10; ++i) lines.GetChar();
  ASSERT_EQ(lines.current_input->line, 5);
  lines.PushBackText("\nq\n");
  EXPECT_EQ(lines.current_input->line, 3);
  // Back on the line "4", after its one character.
  EXPECT_EQ(lines.current_input->Column(), 1);
  EXPECT_EQ(lines.line_text.Whole(), "4");
  lines.PushBackText("");
  EXPECT_EQ(lines.current_input->line, 3);
}

// Text given back across a line end puts the reader on the earlier line
// again, after the part of it read before the text: its line text and column
// are those of that line, in any style of line ends, and a line end given
// back reads again as the one line end it was.
TEST(QasmReader, TextGivenBackAcrossALineEndReturnsToTheEarlierLine) {
  const std::string ends[] = {"\n", "\r\n", "\r", "\n\r"};
  for (const std::string& end : ends) {
    for (const std::string& blank : {std::string(), end + end}) {
      TestLoader loader;
      const std::string text = "x q;" + end + "c+" + end + blank + "int k;";
      loader.StartTextInput(text);
      // Up to the '+', then the look past it: the line end(s) and "in".
      for (int i = 0; i < 7; ++i) loader.GetChar();
      std::string ahead;
      for (int i = 0; i < (blank.empty() ? 3 : 5); ++i) ahead.push_back(static_cast<char>(loader.GetChar()));
      EXPECT_EQ(ahead.back(), 'n');
      loader.PushBackText(ahead);
      EXPECT_EQ(loader.current_input->line, 1) << testing::PrintToString(text);
      EXPECT_EQ(loader.current_input->Column(), 2) << testing::PrintToString(text);
      EXPECT_EQ(loader.line_text.Whole(), "c+") << testing::PrintToString(text);
      // What follows reads as before: every line end counts once.
      std::string rest;
      for (int c = loader.GetChar(); c != -1; c = loader.GetChar()) rest.push_back(static_cast<char>(c));
      EXPECT_EQ(rest, blank.empty() ? "\nint k;" : "\n\n\nint k;") << testing::PrintToString(text);
      EXPECT_EQ(loader.current_input->line, blank.empty() ? 2 : 4) << testing::PrintToString(text);
    }
  }
}

// A line end given back is never joined to the CR or LF the reader read past
// it: "\r\r" stays two line ends after the first was given back.
TEST(QasmReader, ALineEndGivenBackStaysOneLineEnd) {
  for (const std::string& text : {std::string("c+\r\rk"), std::string("c+\n\nk"), std::string("c+\n\r\rk")}) {
    TestLoader loader;
    loader.StartTextInput(text);
    loader.GetChar();
    loader.GetChar();
    ASSERT_EQ(loader.GetChar(), '\n');
    loader.PushBackText("\n");
    EXPECT_EQ(ReadAll(loader), "\n\nk") << testing::PrintToString(text);
    EXPECT_EQ(loader.current_input->line, 2) << testing::PrintToString(text);
  }
}

// A report made after such a give-back shows the earlier line and its caret.
TEST(QasmReport, AReportAfterTextGivenBackAcrossALineEndShowsItsLine) {
  CapturedText captured;
  TestLoader loader;
  loader.StartTextInput("x q;\r\nbit[3] c+\r\nint k;");
  for (int i = 0; i < 14; ++i) loader.GetChar();  // up to the '+'
  std::string ahead;
  for (int i = 0; i < 3; ++i) ahead.push_back(static_cast<char>(loader.GetChar()));
  loader.PushBackText(ahead);
  try {
    loader.RaiseErrorAt(Message("Error E1: boom\n"), loader.CurrentColumn());
    FAIL();
  } catch (const RunTimeError&) {
  }
  EXPECT_EQ(captured.text, "Error E1: boom\n\nbit[3] c+\n        ^\n");
}

TEST(QasmReader, SavedPositionsReplayAndBelongToTheirInput) {
  TestLoader loader;
  loader.StartTextInput("0123456789abcdefghij\nklm");
  loader.GetChar();
  ReaderPosition saved;
  loader.SaveReaderPosition(&saved);
  std::string first;
  for (int i = 0; i < 10; ++i) first.push_back(static_cast<char>(loader.GetChar()));
  int64_t column = loader.current_input->column;
  ASSERT_TRUE(loader.RestoreReaderPosition(&saved));
  std::string second;
  for (int i = 0; i < 10; ++i) second.push_back(static_cast<char>(loader.GetChar()));
  EXPECT_EQ(first, second);
  EXPECT_EQ(loader.current_input->column, column);
  EXPECT_FALSE(loader.RestoreReaderPosition(nullptr));

  TestLoader other;
  other.StartTextInput("zzz");
  EXPECT_FALSE(other.RestoreReaderPosition(&saved));
  EXPECT_EQ(other.GetChar(), 'z');
}

// Bytes the C library's allocator holds for the program, small blocks and mapped ones.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A loop saves its place on every pass. On a line as long as the program,
// a copy of the line read so far in every saved place made each pass cost
// the line's length; the places share it, and going back to one across a
// line end still gives the report its line.
TEST(QasmReader, SavedPlacesShareTheLineTheyStandOn) {
  const std::string line(std::size_t{4} << 20, 'x');
  TestLoader loader;
  loader.StartTextInput(line + "abcdefgh\nnext");
  for (std::size_t i = 0; i < line.size(); ++i) loader.GetChar();
  ReaderPosition first;
  loader.SaveReaderPosition(&first);
  std::vector<ReaderPosition> saved(64);
  const std::size_t before = HeapInUse();
  for (std::size_t k = 0; k < saved.size(); ++k) {
    ASSERT_TRUE(loader.RestoreReaderPosition(&first));
    for (std::size_t i = 0; i < k % 8; ++i) loader.GetChar();
    loader.SaveReaderPosition(&saved[k]);
  }
  // Copies would hold 64 times the line.
  EXPECT_LT(HeapInUse() - before, 4 * line.size());

  TestLoader report;
  report.quiet = true;
  report.StartTextInput("ab cd; e\nfg");
  for (int i = 0; i < 4; ++i) report.GetChar();
  ReaderPosition at_c;
  report.SaveReaderPosition(&at_c);
  EXPECT_EQ(ReadAll(report), "d; e\nfg");
  ASSERT_TRUE(report.RestoreReaderPosition(&at_c));
  try {
    report.RaiseErrorAt(Message("Error E9: x\n"), report.CurrentColumn());
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Error E9: x\n\nab cd; e\n   ^");
  }
}

// The line read so far is the input's own text: reading a line as long as
// the program, giving a line end back after it, and reading a character
// that the input does not hold there cost no copy of the line (a string of
// the line's own had held it twice over); only that character is the
// line's own, and the line reads as the characters the reader read.
TEST(QasmReader, TheLineReadSoFarIsTheInputsOwnText) {
  const std::string line(std::size_t{4} << 20, 'x');
  TestLoader loader;
  loader.StartTextInput(line + "yz\r\nnext");
  const std::size_t before = HeapInUse();
  for (std::size_t i = 0; i < line.size(); ++i) loader.GetChar();
  ReaderPosition saved;
  loader.SaveReaderPosition(&saved);
  EXPECT_EQ(loader.GetChar(), 'y');
  loader.PushBackText("Z");  // not the input's character there
  EXPECT_EQ(loader.GetChar(), 'Z');
  EXPECT_EQ(loader.GetChar(), 'z');
  EXPECT_EQ(loader.GetChar(), '\n');
  EXPECT_EQ(loader.GetChar(), 'n');
  loader.PushBackText("\nn");  // back on the long line, after its line end was read
  EXPECT_LT(HeapInUse() - before, std::size_t{64} << 10);
  EXPECT_EQ(loader.current_input->line, 0);
  EXPECT_EQ(loader.CurrentColumn(), line.size() + 2);
  EXPECT_EQ(loader.line_text.Whole(), line + "yz");
  ASSERT_TRUE(loader.RestoreReaderPosition(&saved));
  EXPECT_EQ(loader.GetChar(), 'y');
  loader.PushBackText("Z");
  EXPECT_EQ(loader.GetChar(), 'Z');
  EXPECT_EQ(loader.GetChar(), 'z');
  EXPECT_EQ(loader.line_text.Whole(), line + "Zz");
  EXPECT_LT(HeapInUse() - before, std::size_t{64} << 10);
}

// Where a line starts is looked for once and kept, with how far along the
// line the text is known to hold no line end: whatever order the reader
// asks in, each answer is the line's start, in every style of line ends.
TEST(QasmReader, ALineStartLookedForOnceIsKept) {
  std::string text;
  std::mt19937 random(20261218);
  const char* ends[] = {"\n", "\r\n", "\r", "\n\r", "\n\n", "\r\r"};
  for (int k = 0; k < 200; ++k) text += std::string(random() % 40, 'a') + ends[random() % 6];
  QASMSource source = QASMSource::FromText(text);
  for (int k = 0; k < 5000; ++k) {
    // Runs of offsets that move forward on one line, then anywhere.
    const std::size_t offset = k % 7 == 0 ? random() % (text.size() + 1) : std::min<std::size_t>(
        text.size(), LineStartOf(text, std::min<std::size_t>(text.size(), k)) + random() % 50);
    ASSERT_EQ(source.LineStart(offset), LineStartOf(text, offset)) << offset;
  }
}

// A place gone to is read as the line it stands on, though the reader takes
// that line from the input's text only when a column or a report asks for
// it: the column and the line read so far are the line's up to the place,
// in every style of line ends, also after characters and a line end are
// given back, and after a character the input does not hold there.
TEST(QasmReader, APlaceGoneToReadsAsTheLineItStandsOn) {
  for (const std::string end : {"\n", "\r\n", "\r", "\n\r"}) {
    const std::string text = "x q;" + end + "\tab\xc3\xa9 cd;" + end + "k";
    const std::size_t line_start = 4 + end.size();
    TestLoader loader;
    loader.StartTextInput(text);
    ASSERT_TRUE(loader.GoToPlace({loader.current_input->serial, line_start + 5, 1}));
    EXPECT_FALSE(loader.at_line_start);
    EXPECT_EQ(loader.CurrentColumn(), 5u);
    EXPECT_EQ(loader.line_text.Whole(), "\tab\xc3\xa9");
    EXPECT_EQ(loader.GetChar(), ' ');
    loader.PushBackText("Z ");  // more than was read since the place, and not its text
    EXPECT_EQ(loader.CurrentColumn(), 4u);
    EXPECT_EQ(loader.line_text.Whole(), "\tab\xc3");
    EXPECT_EQ(loader.GetChar(), 'Z');
    ReaderPosition saved;
    loader.SaveReaderPosition(&saved);
    EXPECT_EQ(saved.line_text.Whole(), "\tab\xc3Z");
    std::string rest;
    for (int i = 0; i < 5; ++i) rest.push_back(static_cast<char>(loader.GetChar()));
    EXPECT_EQ(rest, " cd;\n");
    loader.UngetChar();  // the line end
    EXPECT_EQ(loader.CurrentColumn(), 9u);
    EXPECT_EQ(loader.line_text.Whole(), "\tab\xc3Z cd;");
    ASSERT_TRUE(loader.RestoreReaderPosition(&saved));
    EXPECT_EQ(loader.CurrentColumn(), 5u);

    // More given back than the line holds before the place: the column stops at its start.
    ASSERT_TRUE(loader.GoToPlace({loader.current_input->serial, line_start + 1, 1}));
    EXPECT_EQ(loader.GetChar(), 'a');
    loader.PushBackText("xyz");
    EXPECT_EQ(loader.CurrentColumn(), 0u);
    EXPECT_EQ(loader.GetChar(), 'x');
    EXPECT_EQ(loader.CurrentColumn(), 1u);

    ASSERT_TRUE(loader.GoToPlace({loader.current_input->serial, line_start, 1}));
    EXPECT_TRUE(loader.at_line_start);
    EXPECT_EQ(loader.CurrentColumn(), 0u);
    EXPECT_TRUE(loader.line_text.empty());

    loader.quiet = true;
    ASSERT_TRUE(loader.GoToPlace({loader.current_input->serial, line_start + 7, 1}));
    try {
      loader.RaiseErrorAt(Message("Error E9: x\n"), loader.CurrentColumn() + 1, true);
      FAIL();
    } catch (const RunTimeError& e) {
      EXPECT_STREQ(e.what(), "Error E9: x\n\n\tab\xc3\xa9 cd;\n      ^") << testing::PrintToString(end);
    }
  }
}

TEST(QasmReader, RewindStartsTheMainInputAgain) {
  TestLoader loader;
  loader.StartTextInput("ab\nc");
  ReadAll(loader);
  loader.RewindInput();
  EXPECT_EQ(loader.current_input->line, 0);
  EXPECT_EQ(loader.current_input->column, 0);
  EXPECT_EQ(ReadAll(loader), "ab\nc");
}

TEST(QasmReader, IncludesResolveOnlyInsideTheirDirectories) {
  auto dir = MakeTempDir();
  auto lib = MakeTempDir();
  WriteFile(dir / "main.qasm", "main");
  WriteFile(dir / "sub" / "x.inc", "X");  // no line end of its own
  WriteFile(lib / "l.inc", "L\n");
  WriteFile(dir.parent_path() / (dir.filename().string() + "_outside.inc"), "secret");
  std::filesystem::create_symlink(lib / "l.inc", dir / "link.inc");
  std::filesystem::create_directories(dir / "adir.inc");

  TestLoader loader;
  ASSERT_TRUE(loader.StartFileInput((dir / "main.qasm").string()));
  loader.GetChar();
  using R = QASMCommon::IncludeResult;
  EXPECT_EQ(loader.OpenInclude("../" + dir.filename().string() + "_outside.inc", ""), R::kNotFound);
  EXPECT_EQ(loader.OpenInclude((lib / "l.inc").string(), ""), R::kNotFound);  // absolute, outside
  EXPECT_EQ(loader.OpenInclude("link.inc", ""), R::kNotFound);  // a link out of the directory
  EXPECT_EQ(loader.OpenInclude("adir.inc", ""), R::kNotFound);  // not a regular file
  EXPECT_EQ(loader.OpenInclude("missing.inc", ""), R::kNotFound);
  EXPECT_EQ(loader.OpenInclude("main.qasm", ""), R::kAlreadyOpen);
  EXPECT_EQ(loader.OpenInclude((lib / "l.inc").string(), lib.string()), R::kOpened);  // inside include_path
  EXPECT_EQ(loader.current_input->file_name, (lib / "l.inc").string());
  EXPECT_EQ(loader.include_stack.size(), 1u);
  EXPECT_EQ(loader.GetChar(), 'L');
  EXPECT_EQ(loader.GetChar(), '\n');
  // The end of the include returns to the parent without a line end.
  EXPECT_EQ(loader.GetChar(), 'a');
  EXPECT_TRUE(loader.include_stack.empty());
  ASSERT_EQ(loader.OpenInclude("sub/x.inc", ""), R::kOpened);
  EXPECT_EQ(ReadAll(loader), "Xin");

  TestLoader text;
  text.StartTextInput("x");
  EXPECT_EQ(text.OpenInclude((dir / "sub/x.inc").string(), ""), R::kNotFound);  // a text has no directory
  EXPECT_EQ(text.OpenInclude("x.inc", (dir / "sub").string()), R::kOpened);
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(lib);
  std::filesystem::remove(dir.parent_path() / (dir.filename().string() + "_outside.inc"));
}

TEST(QasmReader, IncludeCyclesAndDepthAreRefused) {
  auto dir = MakeTempDir();
  for (int i = 0; i < 40; ++i) WriteFile(dir / ("f" + std::to_string(i) + ".inc"), "x");
  TestLoader loader;
  loader.StartTextInput("x");
  using R = QASMCommon::IncludeResult;
  ASSERT_EQ(loader.OpenInclude("f0.inc", dir.string()), R::kOpened);
  EXPECT_EQ(loader.OpenInclude("f0.inc", dir.string()), R::kAlreadyOpen);
  int opened = 1;
  while (loader.OpenInclude("f" + std::to_string(opened) + ".inc", dir.string()) == R::kOpened) ++opened;
  EXPECT_EQ(opened, static_cast<int>(kMaxIncludeDepth));
  EXPECT_EQ(loader.OpenInclude("f39.inc", dir.string()), R::kTooDeep);
  loader.CloseInputs();
  EXPECT_TRUE(loader.include_stack.empty());
  EXPECT_FALSE(loader.current_input->is_file);  // the main input stays current
  std::filesystem::remove_all(dir);
}

// What one pass's includes open is bounded in files and in bytes, so that
// files that include each other many times over (31 files each including
// the next twice opened 2^32 files) end at once; each pass counts afresh.
// A file past the size cap is refused by that cap, and each refusal has a
// report that names its bound.
TEST(QasmReader, IncludesAreBoundedInFilesAndBytesInEachPass) {
  auto dir = MakeTempDir();
  WriteFile(dir / "small.inc", "x");
  using R = QASMCommon::IncludeResult;
  TestLoader loader;
  loader.StartTextInput("x");
  auto open_and_leave = [&](const std::string& name) {
    const R result = loader.OpenInclude(name, dir.string());
    if (result == R::kOpened) ReadAll(loader);  // back in the main input
    return result;
  };
  for (uint64_t k = 0; k < kMaxIncludedFiles; ++k) ASSERT_EQ(open_and_leave("small.inc"), R::kOpened) << k;
  EXPECT_EQ(open_and_leave("small.inc"), R::kTooMany);
  loader.RewindInput();
  EXPECT_EQ(open_and_leave("small.inc"), R::kOpened);

  // Sizes only: the files are sparse, and one refused is never read.
  const std::uintmax_t half = kMaxIncludedBytes / 2 + 1;
  WriteFile(dir / "half.inc", "");
  std::filesystem::resize_file(dir / "half.inc", half);
  WriteFile(dir / "huge.inc", "");
  std::filesystem::resize_file(dir / "huge.inc", kMaxQasmSourceBytes + 1);
  loader.RewindInput();
  EXPECT_EQ(open_and_leave("huge.inc"), R::kTooLarge);
  ASSERT_EQ(open_and_leave("half.inc"), R::kOpened);
  EXPECT_EQ(open_and_leave("half.inc"), R::kTooManyBytes);
  EXPECT_EQ(open_and_leave("small.inc"), R::kOpened);
  loader.ResetReader();

  EXPECT_EQ(QASMCommon::IncludeBoundReport(R::kTooDeep), "The program exceeds 32 nested includes.");
  EXPECT_EQ(QASMCommon::IncludeBoundReport(R::kTooMany), "The program exceeds 1000 included files.");
  EXPECT_EQ(QASMCommon::IncludeBoundReport(R::kTooManyBytes), "The program exceeds 268435456 bytes of included files.");
  EXPECT_EQ(QASMCommon::IncludeBoundReport(R::kTooLarge), "The include file exceeds 268435456 bytes.");
  EXPECT_EQ(QASMCommon::IncludeBoundReport(R::kNotFound), "");
  // A program file past the cap is named with it.
  TestLoader main_file;
  bool too_large = false;
  EXPECT_FALSE(main_file.StartFileInput((dir / "huge.inc").string(), &too_large));
  EXPECT_TRUE(too_large);
  EXPECT_EQ(QASMCommon::UnopenedFileReport("p.qasm", true),
            "Error: Unable to open the file p.qasm: the file exceeds 268435456 bytes.\n");
  EXPECT_EQ(QASMCommon::UnopenedFileReport("p.qasm", false), "Error: Unable to open the file p.qasm\n");
  std::filesystem::remove_all(dir);
}

// A report is one text: what a load prints, what it keeps in error_text,
// and what a quiet load throws (without its last line end, printed as a
// line by its caller) say the same, the whole line of the fault among it.
TEST(QasmReport, NotQuietPrintsTheLineAndCaret) {
  CapturedText captured;
  TestLoader loader;
  loader.StartTextInput("qreg q[2]; // note\nx");
  for (int i = 0; i < 7; ++i) loader.GetChar();  // up to the '['
  try {
    loader.RaiseErrorAt(Message("Error E1: boom\n"), loader.CurrentColumn() - 1);
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "Error importing TEST source file.");
  }
  EXPECT_EQ(captured.text, "Error E1: boom\n\nqreg q[2]; // note\n     ^\n");
  EXPECT_EQ(loader.error_text, captured.text);
}

TEST(QasmReport, QuietThrowsTheWholeReport) {
  CapturedText captured;
  TestLoader loader;
  loader.quiet = true;
  loader.StartTextInput("h\x01 q;\n");
  loader.GetChar();
  try {
    loader.RaiseErrorAt(Message("Error E9: x\n"), 0);
    FAIL();
  } catch (const RunTimeError& e) {
    // The control byte is filtered; column 0 puts the caret at the end of
    // the statement, before its ';'.
    EXPECT_STREQ(e.what(), "Error E9: x\n\nh q;\n  ^");
  }
  EXPECT_EQ(captured.text, "");
  EXPECT_EQ(loader.error_text, "Error E9: x\n\nh q;\n  ^\n");
}

TEST(QasmReport, CaretPlacement) {
  struct Case {
    const char* line;
    uint64_t column;
    bool at_token;
    const char* caret;
  };
  // The caret goes under the character at the column; column 0 means the
  // end of the line. Where the reader stood, it goes no further than the
  // statement's last character, before its ';', and the line's last; a
  // token's column stands, a ';' at fault too.
  const Case cases[] = {{"0123456789", 7, false, "      ^\n"}, {"0123456789", 1, false, "^\n"},
                        {"0123456789", 2, false, " ^\n"},       {"0123456789", 0, false, "         ^\n"},
                        {"0123456789", 40, false, "         ^\n"},
                        {"01234; 789", 6, false, "    ^\n"},    {"01234; 789", 0, false, "    ^\n"},
                        {"; 23", 0, false, "^\n"},              {"01234; 789", 6, true, "     ^\n"},
                        {"; 23", 1, true, "^\n"},               {"01234; 789", 8, true, "       ^\n"}};
  for (const Case& c : cases) {
    TestLoader loader;
    loader.quiet = true;
    loader.StartTextInput(std::string(c.line) + "\n");
    uint64_t named = 0;
    try {
      loader.RaiseErrorAt(
          [&](uint64_t caret_column) {
            named = caret_column;
            return std::string("m\n");
          },
          c.column, c.at_token);
    } catch (const RunTimeError& e) {
      const std::string text = std::string(e.what()) + "\n";
      EXPECT_EQ(text, "m\n\n" + std::string(c.line) + "\n" + c.caret) << c.column;
      EXPECT_EQ(loader.error_text, text);
    }
    // The report names the column the caret stands in.
    EXPECT_EQ(named, std::string(c.caret).find('^') + 1) << c.line << " " << c.column;
  }
  TestLoader empty;
  empty.quiet = true;
  empty.StartTextInput("");
  uint64_t named = 0;
  try {
    empty.RaiseErrorAt(
        [&](uint64_t caret_column) {
          named = caret_column;
          return std::string("m\n");
        },
        5);
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "m\n\n\n^");
  }
  EXPECT_EQ(named, 1u);
  TestLoader no_line;
  no_line.quiet = true;
  try {
    no_line.RaiseError("m\n");
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "m\n");
  }
  EXPECT_EQ(no_line.error_text, "m\n\n");
}

// A token records where it starts as it is read: a report of a fault at it
// shows the token's line and puts the caret under its first character,
// however far the reader has gone on since, onto later lines too.
TEST(QasmReport, AFaultAtATokenIsReportedWhereTheTokenStarts) {
  TestLoader loader;
  loader.quiet = true;
  loader.StartTextInput("ab\ncd ef;\ngh");
  SourcePlace at_e;
  for (int c = loader.GetChar(); c != 'g'; c = loader.GetChar())
    if (c == 'e') at_e = loader.LastCharPlace();
  EXPECT_EQ(at_e.line, 1);
  loader.fault_place = at_e;
  bool at_token = false;
  const uint64_t column = loader.GoToFault(&at_token);
  EXPECT_TRUE(at_token);
  EXPECT_EQ(column, 4u);
  try {
    loader.RaiseErrorAt(Message("m\n"), column, at_token);
    FAIL();
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "m\n\ncd ef;\n   ^");
  }
  // A place of another input, or none, leaves the reader where it stands.
  TestLoader other;
  other.StartTextInput("xyz");
  other.GetChar();
  other.fault_place = at_e;
  EXPECT_EQ(other.GoToFault(&at_token), 1u);
  EXPECT_FALSE(at_token);
  other.fault_place = SourcePlace();
  EXPECT_EQ(other.GoToFault(&at_token), 1u);
  EXPECT_FALSE(at_token);
}

// A line may be as long as the program: the report shows a window of it,
// 100 characters on either side of the caret with "..." where it goes on,
// taken from the line as it stands (the part read and the rest) without a
// copy of it; the caret stays under the fault. The line goes on to the
// window's end, in what is printed and in error_text alike.
TEST(QasmReport, ALongLineIsShownAsAWindowAroundTheCaret) {
  const std::string before(500000, 'a'), after(500000, 'b');
  const struct {
    std::string text;
    std::size_t read;  // characters read before the report
    uint64_t column;
    std::string printed, caret;
  } cases[] = {
      // In the middle, the statement going on past the window.
      {before + "$" + after + ";tail\n", 500001, 500001, "..." + std::string(100, 'a') + "$" + std::string(100, 'b') + "...",
       std::string(103, ' ') + "^"},
      // The statement ends inside the window, which goes on past it.
      {before + "$bb;" + after + "\n", 500001, 500001, "..." + std::string(100, 'a') + "$bb;" + std::string(97, 'b') + "...",
       std::string(103, ' ') + "^"},
      // Near the start: nothing cut before.
      {"ab$" + after + "\n", 3, 3, "ab$" + std::string(198, 'b') + "...", "  ^"},
      // At the end of the line (column 0): the window ends with the line.
      {before + "\n", 500001, 0, "..." + std::string(101, 'a'), std::string(103, ' ') + "^"},
  };
  for (const auto& c : cases) {
    TestLoader loader;
    loader.StartTextInput(c.text);
    for (std::size_t i = 0; i < c.read; ++i) loader.GetChar();
    CapturedText captured;
    try {
      loader.RaiseErrorAt(Message("m\n"), c.column);
      FAIL();
    } catch (const RunTimeError&) {
    }
    EXPECT_EQ(captured.text, "m\n\n" + c.printed + "\n" + c.caret + "\n") << c.column;
    EXPECT_EQ(loader.error_text, captured.text) << c.column;
  }
}

TEST(QasmReport, ReportNeverEchoesTheParentOfAnInclude) {
  auto dir = MakeTempDir();
  WriteFile(dir / "a.inc", "bad");
  TestLoader loader;
  loader.quiet = true;
  loader.StartTextInput("secret line;\nafter");
  loader.GetChar();
  ASSERT_EQ(loader.OpenInclude("a.inc", dir.string()), QASMCommon::IncludeResult::kOpened);
  loader.GetChar();
  try {
    loader.RaiseErrorAt(Message("m\n"), loader.CurrentColumn());
  } catch (const RunTimeError& e) {
    EXPECT_STREQ(e.what(), "m\n\nbad\n^");
  }
  std::filesystem::remove_all(dir);
}

TEST(QasmReport, WarningsNameTheirInputAndLine) {
  CapturedText captured;
  TestLoader loader;
  loader.quiet = true;
  // A text has no file to name; an include read from it has.
  loader.StartTextInput("1\n2\n3\n4");
  for (int i = 0; i < 7; ++i) loader.GetChar();
  loader.PrintWarning(QasmError::kDefaultIncludeExpected);
  EXPECT_EQ(captured.text, "Warning W17: The default include file is expected. Found in line: 4.\n");
  auto dir = MakeTempDir();
  WriteFile(dir / "w.inc", "a\nb");
  ASSERT_EQ(loader.OpenInclude("w.inc", dir.string()), QASMCommon::IncludeResult::kOpened);
  for (int i = 0; i < 3; ++i) loader.GetChar();
  captured.text.clear();
  loader.PrintWarning(QasmError::kQuantumRegisterExpected);
  EXPECT_EQ(captured.text,
            "Warning W29: Quantum register expected. Found in line: 2 in the file: " + (dir / "w.inc").string() + ".\n");
  EXPECT_THROW(loader.PrintWarning(static_cast<ErrorCode>(113)), std::out_of_range);
  std::filesystem::remove_all(dir);
}

TEST(QasmReport, ErrorPlaceAndSanitizedText) {
  TestLoader loader;
  loader.StartTextInput("ab");
  loader.GetChar();
  loader.error_code = QasmError::kSemicolonExpected;
  EXPECT_EQ(loader.FormatErrorReport(" Found in line: ", 1),
            "Error E9: Semicolon expected. Found in line: 1 at character position: 1\n");
  EXPECT_EQ(SanitizeReportText("a\x01\xC3\xA9\xFF\n"), "a?\xC3\xA9?\n");
  // Printable characters are kept, those of several bytes too; control
  // characters and the bytes of broken ones are left out.
  EXPECT_EQ(FilterReportLine("a\tb\x7F\xC3\xA9\xC2\x85\xFE\xCF\n"), "a\tb\xC3\xA9\n");
}

// A token as the tokenizer makes it: its text, and what the program writes
// where that differs.
Token MakeToken(const char* text, TokenId id, const char* written = "") {
  Token t;
  t.text = text;
  t.id = id;
  t.written = written;
  return t;
}

TEST(QasmReader, NumericLiteralWalk) {
  TestLoader loader;
  loader.StartTextInput("rest");
  std::vector<Token> tokens = {MakeToken(".", tok::kFullStop), MakeToken("5", tok::kNumber),
                               MakeToken("e", tok::kExponent), MakeToken("-", tok::kMinus),
                               MakeToken("3", tok::kNumber),   MakeToken(";", tok::kSemicolon)};
  std::size_t next = 0;
  auto reader = [&]() { return tokens[next++]; };
  loader.error_code = QasmError::kRightParenExpected;
  EXPECT_EQ(loader.ReadNumericLiteral(MakeToken("1", tok::kNumber), reader), "1.5e-3");
  EXPECT_EQ(loader.error_code, QasmError::kNone);

  // A token that does not fit goes back to the reader.
  std::vector<Token> more = {MakeToken(".", tok::kFullStop), MakeToken("x", tok::kIdentifier)};
  next = 0;
  tokens = more;
  EXPECT_EQ(loader.ReadNumericLiteral(MakeToken("2", tok::kNumber), reader), "2.");
  EXPECT_EQ(loader.GetChar(), 'x');
}

// The literal as the program writes it comes with its converted text, and a
// token that goes back goes back as written: read again, a converted one
// would be another token ("01" a number), and a report would show it in a
// line the program does not have.
TEST(QasmReader, NumericLiteralWalkKeepsTheWrittenText) {
  TestLoader loader;
  loader.StartTextInput("rest");
  std::vector<Token> tokens = {MakeToken(".", tok::kFullStop), MakeToken("05", tok::kNumber, "0_5"),
                               MakeToken("e", tok::kExponent), MakeToken("10", tok::kNumber, "1_0")};
  std::size_t next = 0;
  auto reader = [&]() { return tokens[next++]; };
  std::string written;
  EXPECT_EQ(loader.ReadNumericLiteral(MakeToken("1000", tok::kNumber, "1_000"), reader, &written), "1000.05e10");
  EXPECT_EQ(written, "1_000.0_5e1_0");
  next = 0;
  tokens = {MakeToken("01", tok::kIdentifier, "\"01\"")};
  EXPECT_EQ(loader.ReadNumericLiteral(MakeToken("2", tok::kNumber), reader), "2");
  std::string back;
  for (int c = loader.GetChar(); c != -1; c = loader.GetChar()) back.push_back(static_cast<char>(c));
  EXPECT_EQ(back, "\"01\"rest");
  loader.StartTextInput("rest");

  // An integer in another base takes no fraction: 0x1F.5 is no 31.5, and
  // the walk asks for no token after it.
  next = 0;
  written.clear();
  for (const char* word : {"0x1F", "0X1F", "0b11111", "0B1_1111", "0o37", "0O3_7"}) {
    SCOPED_TRACE(word);
    written.clear();
    EXPECT_EQ(loader.ReadNumericLiteral(MakeToken("31", tok::kNumber, word), reader, &written), "31");
    EXPECT_EQ(written, word);
    EXPECT_EQ(next, 0u);
  }
}

// The files of a load, or of all the shots of a file run, are read once, as
// they were when first read, and relative names keep to the directory of the
// start: a file changed or removed later, or a process that moved elsewhere,
// changes nothing. Once sealed, nothing more is looked up or read.
TEST(SourceFiles, EachFileIsReadOnceAsItWasAtTheStart) {
  const auto dir = MakeTempDir();
  WriteFile(dir / "main.qasm", "main");
  WriteFile(dir / "lib" / "a.inc", "A");
  WriteFile(dir / "lib" / "lib" / "a.inc", "elsewhere");
  WriteFile(dir / "lib" / "main.qasm", "elsewhere");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  SourceFiles files;
  std::filesystem::current_path(dir / "lib");

  bool too_large = true;
  std::string canonical;
  SourceFiles::Text main = files.Program("main.qasm", &too_large, &canonical);
  ASSERT_TRUE(main);
  EXPECT_EQ(*main, "main");
  EXPECT_FALSE(too_large);
  EXPECT_EQ(canonical, std::filesystem::canonical(dir / "main.qasm").string());
  std::string include;
  ASSERT_TRUE(files.Resolve("lib", "a.inc", &include));
  EXPECT_EQ(include, std::filesystem::canonical(dir / "lib" / "a.inc").string());
  ASSERT_TRUE(files.Read(include, &too_large));
  EXPECT_EQ(*files.Read(include, &too_large), "A");

  WriteFile(dir / "main.qasm", "changed");
  std::filesystem::remove(dir / "lib" / "a.inc");
  EXPECT_EQ(files.Program("main.qasm"), main);  // the same text, not a copy
  ASSERT_TRUE(files.Resolve("lib", "a.inc", &include));
  EXPECT_EQ(*files.Read(include, &too_large), "A");

  WriteFile(dir / "lib" / "b.inc", "B");
  files.Seal();
  std::string other;
  EXPECT_FALSE(files.Resolve("lib", "b.inc", &other));
  EXPECT_FALSE(files.Program("lib/b.inc"));
  EXPECT_EQ(*files.Program("main.qasm"), "main");
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}
