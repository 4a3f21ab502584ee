// Small text and value routines shared across the system: angle and number
// texts, Gray codes, time stamps, character checks, identifiers and paths.
#pragma once
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

// The angle as a small multiple of pi ("pi", "2*pi", "pi/4") when it is one
// with power-of-two numerator and denominator up to 16, otherwise "%.17e" of the angle.
std::string AngleToPiString(double angle);

// "%.17g": 0.1 -> 0.10000000000000001, 2.0 -> 2.
std::string DoubleToString(double value);

// printf's "%.<precision>e", "%.<precision>f" or "%.<precision>g" (by format)
// as in the C locale, whatever locale the process has set: a decimal comma
// would break QASM and every other text meant to be read back.
std::string FormatDouble(double value, std::chars_format format, int precision);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates); the
// characters go to out when it is given.
bool DecodeUtf8(const std::string& text, std::u32string* out = nullptr);

// text with every byte that is no part of a well-formed UTF-8 character
// replaced by U+FFFD, as Python's bytes.decode(errors="replace") would show
// it: file names, which may hold any bytes, made fit for names and messages.
std::string ValidUtf8Text(const std::string& text);

// name itself when it is valid UTF-8; std::invalid_argument "Invalid name:
// the text is not valid UTF-8." otherwise. Names reach Python's str, which
// would fail on them much later.
const std::string& CheckedName(const std::string& name);

// The same check for gate labels: std::invalid_argument "Invalid label: the
// text is not valid UTF-8." Labels reach `.label`, the drawer and QASM text.
const std::string& CheckedLabel(const std::string& label);

// The 2^n reflected Gray-code words of n bits, most significant bit first.
// n is limited to 30 (std::out_of_range above that).
std::vector<std::string> GenerateGrayCode(uint64_t n);

// The local time now, from one reading of the clock. Every date and time
// the module writes (a job's and a result's, a state file's header) comes
// from here. A fork waits while a thread of the module works it out: the C
// library's lock of the time-zone rules, which that takes, would otherwise
// stay held for good in a child forked meanwhile, and the child's first
// date would wait for ever.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
LocalTime LocalTimeNow();

// Local time "YYYY-MM-DD HH:MM:SS.mmm" (LocalTimeNow).
std::string GetTimestamp();

// True when every byte is an ASCII digit (true for the empty text).
bool IsAllDigits(const std::string& text);

// Non-empty, '0'/'1' at both ends, only '0', '1' and '_' inside.
bool IsBitStringLiteral(const std::string& text);

// Position of the first list that holds value; -1 when none does.
int64_t FindVectorContaining(const std::vector<std::vector<uint64_t>>& lists, uint64_t value);

// Six characters over 0-9a-z, seeded from /dev/urandom.
std::string GenerateRandomId();

// Creates the directories leading to the last '/' of path (mode 0755).
// False at the first component that cannot be created or is not a directory.
bool CreateDirectoryPath(const std::string& path);

// Keeps tabs, line feeds and the bytes the current locale calls printable.
std::string RemoveNonPrintable(const std::string& text);

// The text before its first ';'.
std::string StripAfterSemicolon(const std::string& text);

// Wide text to the current locale's multibyte encoding;
// std::runtime_error "Conversion failed" for a character it cannot encode.
std::string WideStringToMultibyte(const std::wstring& wide);
