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
  // Where the line that holds `offset` of the text starts. The line last
  // looked for is kept, with how far along it the text is known to hold no
  // line end: a line's start is looked for once, and each later look on it
  // reads at most what lies past the farthest one before.
  std::size_t LineStart(std::size_t offset) const;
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
  mutable std::size_t known_line_start_ = 0;  // a line's start (the first line's, at first)
  mutable std::size_t known_line_reach_ = 0;  // no line end from known_line_start_ up to here
};

// A byte that ends a line, alone or beside the other one (CR LF, LF CR).
inline bool IsLineEndByte(char c) { return c == '\n' || c == '\r'; }

// Where the line that holds `offset` of data starts: just past the line end
// byte before it (CR or LF), else at the text's start.
std::size_t LineStartOf(const std::string& data, std::size_t offset);

// The part of the current line read so far, for reports. It is a span of
// the input's own text, from the line's start up to where the reader
// stands: reading a character that the input holds there moves its end,
// and nothing is copied, however long the line. Its start is known where
// the reader read the line from its start; where the reader was put on a
// place (a jump to a kept end, a line end given back) it is looked for only
// when a report reads the line. Characters the reader read that are not the
// input's own there (a token's converted text given back) are kept as
// characters of the line's own, and only those: the line is then a chain
// of pieces, the earlier ones shared with every copy. A copy (a saved
// place) costs a few words.
class LineText {
 public:
  std::size_t size() const;
  bool empty() const { return !earlier_ && CurrentEmpty(); }
  void clear() {
    earlier_.reset();
    current_ = Piece();
  }
  // Takes the character c the reader read from the input whose text is
  // data, where the line goes on with that character of the text: the
  // span grows by one. False, and nothing changed, otherwise.
  bool Extend(char c, const std::shared_ptr<const std::string>& data) {
    if (!current_.text || current_.text != data || current_.end >= data->size() ||
        (*data)[current_.end] != c)
      return false;
    ++current_.end;
    return true;
  }
  // Takes c where Extend did not: from `offset` of data, where the input
  // holds c there (kNoOffset: unknown), else as a character of the line's own.
  static constexpr std::size_t kNoOffset = ~std::size_t{0};
  void Add(char c, const std::shared_ptr<const std::string>& data, std::size_t offset);
  void pop_back();
  // The line's characters before offset `end` of the input's text `data`,
  // its start looked for when they are read.
  void View(std::shared_ptr<const std::string> data, std::size_t end) {
    earlier_.reset();
    current_ = Piece{std::move(data), kUnknownStart, end, false};
  }
  // Whether every character of the line that is an input's is one of `data`:
  // a line that holds another input's text keeps that text alive.
  bool OnlyOf(const std::shared_ptr<const std::string>& data) const;
  std::string Whole() const;
  LineText& operator=(const std::string& whole);

  // The line's characters in one run, for reading them one by one: a span's
  // start is looked for once, here (by `input` where the span is of its
  // text, which keeps what it found), and a line of several pieces is joined.
  struct Chars {
    const char* chars = nullptr;
    std::size_t count = 0;
    std::shared_ptr<const std::string> joined;  // holds the characters of a joined line
    std::size_t size() const { return count; }
    char At(std::size_t i) const { return chars[i]; }
  };
  Chars Read(const QASMSource* input = nullptr) const;

 private:
  static constexpr std::size_t kUnknownStart = ~std::size_t{0};
  // Characters start..end of text: the input's text, or a string of the
  // line's own (own; made by this class, never const), which only ever grows
  // at its end, so that each holder's end keeps its view unchanged.
  struct Piece {
    std::shared_ptr<const std::string> text;
    std::size_t start = 0;  // kUnknownStart: the start of the line that holds end
    std::size_t end = 0;
    bool own = false;
  };
  struct Earlier {
    Piece piece;
    std::shared_ptr<const Earlier> before;
  };
  static std::size_t StartOf(const Piece& piece);
  // Whether the current piece holds no character, without looking for the
  // start of a span: one of unknown start is empty where a line end (or
  // the text's start) stands right before its end.
  bool CurrentEmpty() const {
    if (!current_.text) return true;
    if (current_.start != kUnknownStart) return current_.end == current_.start;
    return current_.end == 0 || IsLineEndByte((*current_.text)[current_.end - 1]);
  }
  // The current piece becomes an earlier one (where it holds a character)
  // and `next` the current one.
  void StartPiece(Piece next);
  template <class Visit>
  void ForEachPiece(Visit visit) const;

  std::shared_ptr<const Earlier> earlier_;  // the pieces before the current one, the last first
  Piece current_;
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
