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
  int64_t column = 0;          // characters read on the current line
  int last_char = ' ';         // what the last GetChar returned
  bool can_unget = false;      // a GetChar happened since the last UngetChar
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

// The part of the current line read so far, for reports: the first
// `prefix_length` characters of `prefix`, then `text`. Saved places share
// `prefix` instead of copying the line, which may be as long as the program;
// the shared string only ever grows at its end, so each holder's own length
// keeps its view unchanged.
struct LineText {
  std::shared_ptr<std::string> prefix;
  std::size_t prefix_length = 0;
  std::string text;

  std::size_t size() const { return prefix_length + text.size(); }
  bool empty() const { return size() == 0; }
  void clear() {
    prefix.reset();
    prefix_length = 0;
    text.clear();
  }
  void push_back(char c) { text.push_back(c); }
  void pop_back() {
    if (!text.empty()) {
      text.pop_back();
    } else if (prefix_length > 0) {
      --prefix_length;
    }
  }
  // Keeps the first n characters (n at most size()).
  void Truncate(std::size_t n);
  // Moves `text` into the shared prefix, so that a copy of this object costs
  // no more than the characters read since the last one.
  void Share();
  std::string Whole() const;
  LineText& operator=(const std::string& whole) {
    clear();
    text = whole;
    return *this;
  }
};

// A saved place in one input, with the part of its line read up to it (a
// loop that goes back must not find its body's text added to the line again).
struct ReaderPosition {
  uint64_t source_serial = 0;  // which input the place belongs to
  std::size_t position = 0;
  int64_t line = 0;
  int64_t column = 0;
  int last_char = ' ';
  bool can_unget = false;
  int64_t column_before_line_end = 0;
  std::vector<int> pushback;
  LineText line_text;  // shared, never copied: see LineText
  bool at_line_start = false;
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
