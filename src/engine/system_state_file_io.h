// Binary primitives of the system-state file, shared by its header and by the
// engine's payload. Integers are little-endian; a string is a u64 length n, its
// n bytes and one NUL.
//
// A state file is outside input: the reader knows how many bytes remain and
// checks every length and count against them before it allocates or reads, so
// a hostile file can never make it allocate more than the file holds.
#pragma once
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

// The text that opens the header and the engine payload.
extern const char* const kSystemStateSignature;

// Writers. After a failed write the stream is marked bad (no later write can
// succeed) and RunTimeError "Error writing to file." is raised.
void WriteStringToFile(std::ostream& out, const std::string& text);
void WriteSizeToFile(std::ostream& out, uint64_t value);
void WriteIntToFile(std::ostream& out, int32_t value);
void WriteInt64ToFile(std::ostream& out, int64_t value);
void WriteUInt64ToFile(std::ostream& out, uint64_t value);
void WriteDoubleToFile(std::ostream& out, double value);  // the 8 bytes of the IEEE-754 value
void WriteBufferToFile(std::ostream& out, const void* data, uint64_t bytes);
[[noreturn]] void CloseFileOnWriteError(std::ostream& out);

// Bytes from the stream's position to its end; fails (RunTimeError "Error
// reading from file") for a stream that cannot tell.
uint64_t RemainingStreamBytes(std::istream& in);

// Reads from a stream positioned anywhere in a state file. Every read that
// would run past the end fails with RunTimeError "Error reading from file"
// before anything is allocated; the stream is then marked bad.
class StateFileReader {
 public:
  explicit StateFileReader(std::istream& in);

  uint64_t Remaining() const { return remaining_; }

  // A string of at most the remaining bytes; the text ends at its first NUL.
  // Where its bytes cannot be had, raises OutOfMemory "Insufficient
  // memory." (MemoryError in Python); a length of 2^64 - 1 (whose bytes and
  // NUL no size holds) raises RunTimeError with the same words.
  std::string ReadStringFromFile();
  // A string that must hold exactly its stored length: no NUL inside it and a
  // NUL after it. Returns false, with the string consumed, when it does not.
  bool ReadExactStringFromFile(std::string& text);
  uint64_t ReadSizeFromFile();
  int32_t ReadIntFromFile();
  int64_t ReadInt64FromFile();
  uint64_t ReadUInt64FromFile();
  double ReadDoubleFromFile();
  void ReadBufferFromFile(void* data, uint64_t bytes);

  // Fails unless count items of unit bytes each (count * unit, without
  // overflow) remain; callers use it before sizing a container from a count.
  void RequireItems(uint64_t count, uint64_t unit);

  [[noreturn]] void CloseFileOnReadError();

 private:
  void ReadRaw(void* data, uint64_t bytes);
  // The stored bytes of a string, its terminator included.
  std::string ReadStoredString();

  std::istream& in_;
  uint64_t remaining_;
};
