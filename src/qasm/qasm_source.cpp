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

void LineText::Truncate(std::size_t n) {
  if (n <= prefix_length) {
    prefix_length = n;
    text.clear();
  } else if (n - prefix_length < text.size()) {
    text.resize(n - prefix_length);
  }
}

void LineText::Share() {
  if (text.empty()) return;
  // A loop reads the same characters again on every pass: those already in
  // the shared string are taken as they are, and it grows in place past its
  // end, which no other holder reads.
  const std::size_t there = prefix ? prefix->size() - prefix_length : 0;
  const std::size_t same = std::min(there, text.size());
  if (prefix && prefix->compare(prefix_length, same, text, 0, same) == 0) {
    if (same < text.size()) prefix->append(text, same, std::string::npos);
  } else {
    auto whole = std::make_shared<std::string>();
    whole->reserve(prefix_length + text.size());
    if (prefix) whole->append(*prefix, 0, prefix_length);
    whole->append(text);
    prefix = std::move(whole);
  }
  prefix_length += text.size();
  text.clear();
}

std::string LineText::Whole() const {
  std::string whole;
  whole.reserve(size());
  if (prefix) whole.append(*prefix, 0, prefix_length);
  whole.append(text);
  return whole;
}
