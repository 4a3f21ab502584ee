// One input of the QASM reader: a source file, a source text, or a file that
// one of them includes. The whole input is held in memory, so reading a
// character is an index step and saved positions are plain offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Largest source (main program or include file) the reader accepts.
constexpr std::size_t kMaxQasmSourceBytes = std::size_t{256} << 20;

class QASMSource {
 public:
  // A byte 0..255, or kEnd. The end of an input is kept apart from every byte
  // value, so a 0xFF byte is read like any other character.
  static constexpr int kEnd = -1;
  // A line end given back: read again as the one line end it was read as
  // (CR LF and LF CR included), never joined to a CR or LF that follows it.
  static constexpr int kLineEnd = -2;

  std::size_t position = 0;    // next byte of the text to read
  bool is_file = true;         // false for a source text held in memory
  std::string file_name;       // the name the file was opened under; empty for a text
  std::string canonical_path;  // resolved path of a file input (cycle checks); empty for a text
  int64_t line = 0;            // line ends read so far (reports print line + 1)
  // Characters read on the current line, or, while column_from_origin is
  // set, since column_origin: a reader put on a place of a line (a jump to
  // a kept end) does not look for the line's start, which may lie a long
  // way back, until something asks for the column (Column()).
  int64_t column = 0;
  std::size_t column_origin = 0;
  bool column_from_origin = false;
  bool before_line_end_from_origin = false;  // column_before_line_end counts from column_origin
  bool can_unget = false;      // a GetChar happened since the last UngetChar
  int last_char = ' ';         // what the last GetChar returned
  int64_t column_before_line_end = 0;  // restored when a line end is given back
  // Characters read before data, the next one last: the reader's own look
  // one byte past a CR or LF, as the byte it is, and the characters given
  // back, a line end as kLineEnd. A vector rather than a
  // deque: loops save and restore it on every iteration, and an empty vector
  // allocates nothing.
  std::vector<int> pushback;
  uint64_t serial;             // identity of the input, for saved positions

  QASMSource();
  // A text input over a copy of text.
  static QASMSource FromText(const std::string& text);
  // Another reader of this input, at its start: the same text (shared, not
  // copied), name and identity, so that a place saved in either is a place
  // in the other.
  std::unique_ptr<QASMSource> Twin() const;

  // The input's bytes, shared with every other input that reads the same
  // file (each shot of a file run reads its program's) and with its twins.
  const std::string& Data() const { return shared_ ? *shared_ : NoText(); }
  void SetData(std::shared_ptr<const std::string> text) { shared_ = std::move(text); }

  // The input's text as its holders share it: a reader's line is a view of it.
  const std::shared_ptr<const std::string>& SharedData() const { return shared_; }

  // The characters read on the current line, wherever the column counts from.
  int64_t Column() const;
  // The column `n` characters back, at least 0 (characters given back).
  void ColumnBack(int64_t n);
  // The column counts from `offset` of the text, which stands on the current line.
  void ColumnFrom(std::size_t offset);

  // Next character: the last of pushback (kLineEnd for a line end given
  // back), else the next byte, else kEnd. Changes no counter.
  int ReadRawChar() {
    if (!pushback.empty()) {
      int c = pushback.back();
      pushback.pop_back();
      return c;
    }
    const std::string& data = Data();
    if (position < data.size()) return static_cast<unsigned char>(data[position++]);
    return kEnd;
  }

 private:
  static const std::string& NoText();

  std::shared_ptr<const std::string> shared_;
};

// A byte that ends a line, alone or beside the other one (CR LF, LF CR).
inline bool IsLineEndByte(char c) { return c == '\n' || c == '\r'; }

// Where the line that holds `offset` of data starts: just past the line end
// byte before it (CR or LF), else at the text's start.
std::size_t LineStartOf(const std::string& data, std::size_t offset);

// The part of the current line read so far, for reports: a prefix, then the
// characters read since it was made. The prefix is one of two things.
// Either a string of its own that saved places share instead of copying the
// line, which may be as long as the program: it only ever grows at its end,
// so each holder's own length keeps its view unchanged. Or a view of the
// input's own text, its characters from the start of the line up to an
// offset, where a reader was put on a place of the text: the start of that
// line is looked for only when the line's characters are read (a report),
// so putting a reader on a place neither scans nor copies the line it lands
// on. Saved places hold one each, so it stays as small as a string of its
// own made it: which of the two the prefix is, is a bit of its length.
class LineText {
 public:
  std::size_t size() const { return Read().size(); }
  bool empty() const { return text_.empty() && PrefixEmpty(); }
  void clear() {
    prefix_.reset();
    length_ = 0;
    text_.clear();
  }
  void push_back(char c) { text_.push_back(c); }
  void pop_back() {
    if (!text_.empty()) {
      text_.pop_back();
    } else if (!PrefixEmpty()) {
      --length_;
    }
  }
  // The line's characters before offset `end` of the input's text `data`, as a view of it.
  void View(std::shared_ptr<const std::string> data, std::size_t end) {
    text_.clear();
    prefix_ = std::move(data);
    length_ = kView | end;
  }
  bool IsView() const { return (length_ & kView) != 0; }
  bool IsViewOf(const std::shared_ptr<const std::string>& data) const { return IsView() && prefix_ == data; }
  // Moves what was read since into the prefix, so that a copy of this
  // object costs no more than the characters read since the last one.
  void Share();
  std::string Whole() const;
  LineText& operator=(const std::string& whole) {
    clear();
    text_ = whole;
    return *this;
  }

  // The line's characters as two runs, for reading them one by one: a
  // view's start is looked for once, here.
  struct Chars {
    const char* prefix;
    std::size_t prefix_size;
    const std::string* text;
    std::size_t size() const { return prefix_size + text->size(); }
    char At(std::size_t i) const { return i < prefix_size ? prefix[i] : (*text)[i - prefix_size]; }
  };
  Chars Read() const;

 private:
  static constexpr std::size_t kView = std::size_t{1} << (8 * sizeof(std::size_t) - 1);
  // Of a view: the offset in the input's text where it ends.
  std::size_t ViewEnd() const { return length_ & ~kView; }
  // Whether the prefix holds no character, without looking for a view's
  // start: a view is empty where a line end (or the text's start) stands
  // right before its end.
  bool PrefixEmpty() const {
    if (!IsView()) return length_ == 0;
    return ViewEnd() == 0 || IsLineEndByte((*prefix_)[ViewEnd() - 1]);
  }

  // A string of the line's own (made here, never const) or the input's text.
  std::shared_ptr<const std::string> prefix_;
  std::size_t length_ = 0;  // the prefix's length, or kView and the view's end
  std::string text_;
};

// A saved place in one input, with the part of its line read up to it (a
// loop that goes back must not find its body's text added to the line again).
struct ReaderPosition {
  uint64_t source_serial = 0;  // which input the place belongs to
  std::size_t position = 0;
  int64_t line = 0;
  int64_t column = 0;
  std::size_t column_origin = 0;
  bool column_from_origin = false;
  bool before_line_end_from_origin = false;
  bool can_unget = false;
  bool at_line_start = false;
  int last_char = ' ';
  int64_t column_before_line_end = 0;
  std::vector<int> pushback;
  LineText line_text;  // shared, never copied: see LineText
};

// A saved place together with the input it is in, so that the reader can go
// back to it from any other input, also once that input has ended: a
// subroutine's body is read from the file that defines it at every call.
// The input's text lives as long as the place.
struct AnchoredPlace {
  ReaderPosition place;
  std::unique_ptr<const QASMSource> input;  // a twin of the input
};

// Where a caller's reader waits while a place is read (QASMCommon's
// ReadFromPlace): its place in the same input, or how many readers were set
// aside before it.
struct CallerReader {
  std::size_t depth = 0;
  bool same_input = false;
  ReaderPosition place;
};

// Reads a regular file of at most max_bytes into data, as
// circuit/regular_file.h reads files. False when the path is not a regular
// file, cannot be read, or is larger (then *too_large, when given, is set).
bool ReadSourceFile(const std::string& path, std::size_t max_bytes, std::string* data, bool* too_large = nullptr);
