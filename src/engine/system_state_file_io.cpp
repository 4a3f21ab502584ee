/*
 * Moves scalars, strings and raw arrays between memory and a state file as unconverted bytes. On
 * the writing side, each function checks the stream after its writes, and a failure ends in one
 * function that closes the file and throws. On the reading side, the constructor measures the
 * bytes left in the stream once, and each read then passes through ReadRaw, which checks its size
 * against that figure and lowers it. The figure holds only while nothing else moves the stream
 * during the reader's life.
 */
#include "engine/system_state_file_io.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

#include "circuit/errors.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "state files store raw little-endian arrays; a big-endian build needs byte swapping");

const char* const kSystemStateSignature = "55aaHNZEAVYETNAEK55AA";

namespace {

const char* const kWriteError = "Error writing to file.";
const char* const kReadError = "Error reading from file";

// Also serves double, despite the parameter's name: memcpy keeps the bit pattern, where a numeric
// conversion would lose the fraction.
template <typename Integer>
void WriteInteger(std::ostream& out, Integer value) {
  unsigned char bytes[sizeof(Integer)];
  std::memcpy(bytes, &value, sizeof value);
  out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  if (!out) CloseFileOnWriteError(out);
}

}  // namespace

void CloseFileOnWriteError(std::ostream& out) {
  // A stream that is not a file, such as a string stream, has nothing to close and is only marked
  // bad.
  if (auto* file = dynamic_cast<std::ofstream*>(&out)) {
    file->close();
  }
  out.setstate(std::ios::badbit);
  throw RunTimeError(kWriteError);
}

void WriteStringToFile(std::ostream& out, const std::string& text) {
  WriteSizeToFile(out, static_cast<uint64_t>(text.size()));
  // The extra byte is the NUL that c_str() guarantees, so "abc" takes 8 + 4 = 12 bytes in the
  // file.
  out.write(text.c_str(), static_cast<std::streamsize>(text.size() + 1));
  if (!out) CloseFileOnWriteError(out);
}

void WriteSizeToFile(std::ostream& out, uint64_t value) { WriteInteger(out, value); }
void WriteIntToFile(std::ostream& out, int32_t value) { WriteInteger(out, value); }
void WriteInt64ToFile(std::ostream& out, int64_t value) { WriteInteger(out, value); }
void WriteUInt64ToFile(std::ostream& out, uint64_t value) { WriteInteger(out, value); }
void WriteDoubleToFile(std::ostream& out, double value) { WriteInteger(out, value); }

void WriteBufferToFile(std::ostream& out, const void* data, uint64_t bytes) {
  const char* cursor = static_cast<const char*>(data);
  // write() takes a signed count; very large arrays go in chunks.
  constexpr uint64_t kChunk = uint64_t{1} << 30;
  while (bytes > 0) {
    const uint64_t step = bytes < kChunk ? bytes : kChunk;
    out.write(cursor, static_cast<std::streamsize>(step));
    if (!out) CloseFileOnWriteError(out);
    cursor += step;
    bytes -= step;
  }
  // With zero bytes the loop never runs, and this check still reports a stream that had failed
  // earlier.
  if (!out) CloseFileOnWriteError(out);
}

uint64_t RemainingStreamBytes(std::istream& in) {
  if (!in) throw RunTimeError(kReadError);
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1)) throw RunTimeError(kReadError);
  in.seekg(0, std::ios::end);
  const std::istream::pos_type end = in.tellg();
  // Puts the position back before the checks, so a successful call leaves the stream where it was:
  // at byte 100 of 250 it returns 150.
  in.seekg(here);
  if (!in || end == std::istream::pos_type(-1) || end < here) {
    in.setstate(std::ios::badbit);
    throw RunTimeError(kReadError);
  }
  return static_cast<uint64_t>(end - here);
}

StateFileReader::StateFileReader(std::istream& in) : in_(in), remaining_(RemainingStreamBytes(in)) {}

void StateFileReader::CloseFileOnReadError() {
  if (auto* file = dynamic_cast<std::ifstream*>(&in_)) {
    file->close();
  }
  in_.setstate(std::ios::badbit);
  // A caller that catches the error and reads on is refused by the size check for one byte or
  // more.
  remaining_ = 0;
  throw RunTimeError(kReadError);
}

void StateFileReader::RequireItems(uint64_t count, uint64_t unit) {
  // Dividing avoids a product that could wrap: 2^61 items of 8 bytes would multiply to 0. With 100
  // bytes left, 12 such items pass and 13 fail.
  if (unit != 0 && count > remaining_ / unit) CloseFileOnReadError();
}

void StateFileReader::ReadRaw(void* data, uint64_t bytes) {
  if (bytes > remaining_) CloseFileOnReadError();
  char* cursor = static_cast<char*>(data);
  constexpr uint64_t kChunk = uint64_t{1} << 30;
  uint64_t left = bytes;
  while (left > 0) {
    const uint64_t step = left < kChunk ? left : kChunk;
    in_.read(cursor, static_cast<std::streamsize>(step));
    if (!in_ || static_cast<uint64_t>(in_.gcount()) != step) CloseFileOnReadError();
    cursor += step;
    left -= step;
  }
  remaining_ -= bytes;
}

std::string StateFileReader::ReadStoredString() {
  const uint64_t length = ReadSizeFromFile();
  // n + 1 bytes that no 64-bit size can hold: a damaged file, refused with
  // the words of a failed allocation but as the file's fault.
  if (length == std::numeric_limits<uint64_t>::max()) throw RunTimeError("Insufficient memory.");
  // The text and its NUL must both be in the file before anything is allocated.
  if (length >= remaining_) CloseFileOnReadError();
  std::string stored;
  try {
    stored.resize(static_cast<std::size_t>(length + 1));
  } catch (const std::bad_alloc&) {
    // Memory that runs out is MemoryError, with the reader's words.
    throw OutOfMemory("Insufficient memory.");
  }
  ReadRaw(&stored[0], length + 1);
  return stored;
}

std::string StateFileReader::ReadStringFromFile() {
  std::string text = ReadStoredString();
  // The stored bytes include the terminator, so size() is at least 1 and this cannot wrap.
  const std::size_t length = text.size() - 1;
  // The text ends at its first NUL; a terminator byte that is not NUL is
  // not taken into the text.
  const std::size_t nul = text.find('\0');
  text.resize(nul == std::string::npos || nul > length ? length : nul);
  return text;
}

bool StateFileReader::ReadExactStringFromFile(std::string& text) {
  std::string stored = ReadStoredString();
  const std::size_t length = stored.size() - 1;
  // The first NUL must be the terminator itself; on false, the caller's text is left unchanged.
  if (stored[length] != '\0' || stored.find('\0') != length) return false;
  stored.pop_back();
  text = std::move(stored);
  return true;
}

uint64_t StateFileReader::ReadSizeFromFile() { return ReadUInt64FromFile(); }

int32_t StateFileReader::ReadIntFromFile() {
  int32_t value;
  ReadRaw(&value, sizeof value);
  return value;
}

int64_t StateFileReader::ReadInt64FromFile() {
  int64_t value;
  ReadRaw(&value, sizeof value);
  return value;
}

uint64_t StateFileReader::ReadUInt64FromFile() {
  uint64_t value;
  ReadRaw(&value, sizeof value);
  return value;
}

double StateFileReader::ReadDoubleFromFile() {
  double value;
  ReadRaw(&value, sizeof value);
  return value;
}

// The caller's buffer must have room for the full count, since only the file's side is checked
// here.
void StateFileReader::ReadBufferFromFile(void* data, uint64_t bytes) { ReadRaw(data, bytes); }
