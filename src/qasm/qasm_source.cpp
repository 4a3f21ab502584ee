#include "qasm/qasm_source.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "circuit/regular_file.h"

namespace {
std::atomic<uint64_t> next_source_serial{1};
}

QASMSource::QASMSource() : serial(next_source_serial.fetch_add(1)) {}

QASMSource QASMSource::FromText(const std::string& text) {
  QASMSource source;
  source.is_file = false;
  source.shared_ = std::make_shared<const std::string>(text);
  return source;
}

std::unique_ptr<QASMSource> QASMSource::Twin() const {
  auto twin = std::make_unique<QASMSource>();
  twin->serial = serial;
  twin->is_file = is_file;
  twin->file_name = file_name;
  twin->canonical_path = canonical_path;
  twin->shared_ = shared_;
  return twin;
}

const std::string& QASMSource::NoText() {
  static const std::string none;
  return none;
}

bool ReadSourceFile(const std::string& path, std::size_t max_bytes, std::string* data, bool* too_large) {
  // A FIFO or a device would block or never end.
  ReadableRegularFile file(path);
  if (!file.IsOpen()) return false;
  if (file.Size() > max_bytes) {
    if (too_large != nullptr) *too_large = true;
    return false;
  }
  std::istream& in = file.Stream();
  std::string contents;
  contents.resize(static_cast<std::size_t>(file.Size()));
  // The stream takes whatever its buffer throws for a failed read: a buffer
  // that found no memory would read as an empty or a cut file. Its failures
  // are thrown instead, and a buffer's own exception passes as itself.
  in.exceptions(std::ios::badbit);
  try {
    in.read(&contents[0], static_cast<std::streamsize>(contents.size()));
    contents.resize(static_cast<std::size_t>(in.gcount()));
    // A file that grows while it is read is refused rather than read on past
    // the cap.
    if (in && in.peek() != std::char_traits<char>::eof()) {
      if (too_large != nullptr) *too_large = true;
      return false;
    }
  } catch (const std::ios_base::failure&) {
    return false;
  }
  *data = std::move(contents);
  return true;
}

std::size_t LineStartOf(const std::string& data, std::size_t offset) {
  std::size_t start = std::min(offset, data.size());
  while (start > 0 && !IsLineEndByte(data[start - 1])) --start;
  return start;
}

std::size_t QASMSource::LineStart(std::size_t offset) const {
  const std::string& data = Data();
  offset = std::min(offset, data.size());
  std::size_t start;
  if (offset >= known_line_start_ && offset <= known_line_reach_) {
    return known_line_start_;
  } else if (offset > known_line_reach_) {
    // Only what lies past the reach is read: up to it the line holds no line end.
    start = offset;
    while (start > known_line_reach_ && !IsLineEndByte(data[start - 1])) --start;
    if (start == known_line_reach_) start = known_line_start_;
  } else {
    start = LineStartOf(data, offset);
  }
  known_line_start_ = start;
  known_line_reach_ = offset;
  return start;
}

int64_t QASMSource::Column() const {
  if (!column_from_origin) return column;
  return column + static_cast<int64_t>(column_origin - LineStart(column_origin));
}

void QASMSource::ColumnBack(int64_t n) {
  if (column_from_origin && column < n) {
    // Back past the origin: the origin moves back over the text by what is
    // left, stopping at the line's start, where the column does. Only as
    // many bytes as were given back are looked at, never the whole line.
    const std::string& data = Data();
    uint64_t back = static_cast<uint64_t>(n - column);
    std::size_t at = column_origin;
    while (back > 0 && at > 0 && !IsLineEndByte(data[at - 1])) {
      --at;
      --back;
    }
    if (back == 0) {
      ColumnFrom(at);
    } else {
      column = 0;
      column_from_origin = false;
    }
    return;
  }
  column = column > n ? column - n : 0;
}

void QASMSource::ColumnFrom(std::size_t offset) {
  column = 0;
  column_origin = offset;
  // At a line's start the column is known without looking.
  column_from_origin = offset > 0 && offset <= Data().size() && !IsLineEndByte(Data()[offset - 1]);
}

std::size_t LineText::StartOf(const Piece& piece) {
  return piece.start == kUnknownStart ? LineStartOf(*piece.text, piece.end) : piece.start;
}

template <class Visit>
void LineText::ForEachPiece(Visit visit) const {
  // The earlier pieces are held the last first; they are few (one a
  // stretch of characters that are not the input's).
  std::vector<const Piece*> pieces;
  for (const Earlier* e = earlier_.get(); e != nullptr; e = e->before.get()) pieces.push_back(&e->piece);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) visit(**it);
  if (!CurrentEmpty()) visit(current_);
}

std::size_t LineText::size() const {
  std::size_t n = 0;
  ForEachPiece([&](const Piece& piece) { n += piece.end - StartOf(piece); });
  return n;
}

void LineText::StartPiece(Piece next) {
  if (!CurrentEmpty()) {
    auto earlier = std::make_shared<Earlier>();
    earlier->piece = std::move(current_);
    earlier->before = std::move(earlier_);
    earlier_ = std::move(earlier);
  }
  current_ = std::move(next);
}

void LineText::Add(char c, const std::shared_ptr<const std::string>& data, std::size_t offset) {
  if (data && offset < data->size() && (*data)[offset] == c) {
    StartPiece(Piece{data, offset, offset + 1, false});
    return;
  }
  if (current_.own) {
    // The string grows in place past its end, which no other holder reads;
    // a holder whose end lies before the string's takes what stands there
    // when it is the same character, and else a string of its own.
    std::string& own = const_cast<std::string&>(*current_.text);
    if (current_.end == own.size()) {
      own.push_back(c);
    } else if (own[current_.end] != c) {
      auto copy = std::make_shared<std::string>(own, 0, current_.end);
      copy->push_back(c);
      current_.text = std::move(copy);
    }
    ++current_.end;
    return;
  }
  StartPiece(Piece{std::make_shared<std::string>(1, c), 0, 1, true});
}

void LineText::pop_back() {
  if (CurrentEmpty()) {
    if (!earlier_) return;
    current_ = earlier_->piece;
    earlier_ = earlier_->before;
  }
  --current_.end;
}

bool LineText::OnlyOf(const std::shared_ptr<const std::string>& data) const {
  bool only = true;
  ForEachPiece([&](const Piece& piece) { only = only && (piece.own || piece.text == data); });
  return only;
}

std::string LineText::Whole() const {
  std::string whole;
  ForEachPiece([&](const Piece& piece) {
    const std::size_t start = StartOf(piece);
    whole.append(*piece.text, start, piece.end - start);
  });
  return whole;
}

LineText& LineText::operator=(const std::string& whole) {
  clear();
  if (!whole.empty()) current_ = Piece{std::make_shared<std::string>(whole), 0, whole.size(), true};
  return *this;
}

LineText::Chars LineText::Read(const QASMSource* input) const {
  if (!earlier_) {
    if (CurrentEmpty()) return Chars();
    const bool input_finds =
        input != nullptr && current_.start == kUnknownStart && current_.text == input->SharedData();
    const std::size_t start = input_finds ? input->LineStart(current_.end) : StartOf(current_);
    return {current_.text->data() + start, current_.end - start, nullptr};
  }
  auto joined = std::make_shared<const std::string>(Whole());
  return {joined->data(), joined->size(), joined};
}
