#include "qasm/qasm_source.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>

namespace {
std::atomic<uint64_t> next_source_serial{1};
}

QASMSource::QASMSource() : serial(next_source_serial.fetch_add(1)) {}

QASMSource QASMSource::FromText(const std::string& text) {
  QASMSource source;
  source.is_file = false;
  source.data = text;
  return source;
}

bool ReadSourceFile(const std::string& path, std::size_t max_bytes, std::string* data) {
  // stat first: a FIFO or a device would block or never end.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string contents;
  contents.resize(static_cast<std::size_t>(info.st_size));
  file.read(&contents[0], static_cast<std::streamsize>(contents.size()));
  contents.resize(static_cast<std::size_t>(file.gcount()));
  // A file that grew since the stat is cut at the cap rather than read on.
  if (file && file.peek() != std::char_traits<char>::eof()) return false;
  *data = std::move(contents);
  return true;
}
