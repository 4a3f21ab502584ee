#include "qasm/qasm_source.h"

#include <algorithm>
#include <atomic>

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

int64_t QASMSource::Column() const {
  if (!column_from_origin) return column;
  return column + static_cast<int64_t>(column_origin - LineStartOf(Data(), column_origin));
}

void QASMSource::ColumnBack(int64_t n) {
  // Going back past the origin needs the line's start, where the column stops.
  if (column_from_origin && column < n) {
    column = Column();
    column_from_origin = false;
  }
  column = column > n ? column - n : 0;
}

void QASMSource::ColumnFrom(std::size_t offset) {
  column = 0;
  column_origin = offset;
  // At a line's start the column is known without looking.
  column_from_origin = offset > 0 && offset <= Data().size() && !IsLineEndByte(Data()[offset - 1]);
}

LineText::Chars LineText::Read() const {
  if (!IsView()) return {prefix_ ? prefix_->data() : nullptr, length_, &text_};
  const std::size_t start = LineStartOf(*prefix_, ViewEnd());
  return {prefix_->data() + start, ViewEnd() - start, &text_};
}

void LineText::Share() {
  if (text_.empty()) return;
  if (IsView()) {
    // What was read since the reader was put on the place is the input's
    // text from there on, which the view takes in; anything else (a token's
    // converted text given back) makes the line a string of its own.
    if (prefix_->compare(ViewEnd(), text_.size(), text_) == 0) {
      length_ += text_.size();
      text_.clear();
      return;
    }
    const Chars line = Read();
    prefix_ = std::make_shared<std::string>(line.prefix, line.prefix_size);
    length_ = line.prefix_size;
  }
  // A loop reads the same characters again on every pass: those already in
  // the shared string are taken as they are, and it grows in place past its
  // end, which no other holder reads.
  const std::size_t there = prefix_ ? prefix_->size() - length_ : 0;
  const std::size_t same = std::min(there, text_.size());
  if (prefix_ && prefix_->compare(length_, same, text_, 0, same) == 0) {
    // The string is one this class made, not the input's: it may grow.
    if (same < text_.size()) std::const_pointer_cast<std::string>(prefix_)->append(text_, same, std::string::npos);
  } else {
    auto whole = std::make_shared<std::string>();
    whole->reserve(length_ + text_.size());
    if (prefix_) whole->append(*prefix_, 0, length_);
    whole->append(text_);
    prefix_ = std::move(whole);
  }
  length_ += text_.size();
  text_.clear();
}

std::string LineText::Whole() const {
  const Chars line = Read();
  std::string whole;
  whole.reserve(line.size());
  if (line.prefix_size > 0) whole.append(line.prefix, line.prefix_size);
  whole.append(text_);
  return whole;
}
