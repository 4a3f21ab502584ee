/*
 * Turns values into text and checks or cleans text that comes in: angles, doubles, UTF-8, bit
 * words, times, identifiers and directory prefixes. The functions are mostly independent, but two
 * layers are shared: DecodeUtf8 is the one judge of valid text behind the name and label checks
 * and the repair of broken text, and FormatDouble writes the numbers for the two functions above
 * it. The only lasting state is the mutex around the local time conversion, which is also held
 * across a fork.
 */
#include "circuit/text_helpers.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <bitset>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <ctime>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>

#include "circuit/fork_handlers.h"

namespace {
constexpr long double kPiExtended = 3.141592653589793238462643383279502884L;
constexpr double kPiMatchTolerance = 2.220446049250313e-15;  // ten machine epsilons

// Rounds half away from zero into 32 bits; values outside the range (and NaN)
// map to INT32_MIN, which never matches a sensible quotient.
int32_t RoundToInt32(double v) {
  const double r = std::round(v);
  if (!(r >= static_cast<double>(INT32_MIN) && r <= static_cast<double>(INT32_MAX))) return INT32_MIN;
  return static_cast<int32_t>(r);
}

bool IsSmallPowerOfTwo(int64_t v) { return v == 1 || v == 2 || v == 4 || v == 8 || v == 16; }


}  // namespace

// Tries denominators upwards from 1, so the smallest that fits wins. Pi/2 gives 0.5 at 1 (no
// match) and 1 at 2, hence "pi/2". Three quarters of pi matches as 3/4, but 3 is no power of two,
// so it is written as a plain number, as are negative angles and 32 times pi.
std::string AngleToPiString(double angle) {
  const double g = static_cast<double>(static_cast<long double>(angle) / kPiExtended);
  int64_t p = 0;
  int64_t q = 0;
  for (int64_t denominator = 1; denominator <= 1000; ++denominator) {
    const double v = g * static_cast<double>(denominator);
    const int32_t n = RoundToInt32(v);
    if (std::fabs(v - static_cast<double>(n)) < kPiMatchTolerance) {
      p = n;
      q = denominator;
      break;
    }
  }
  // An angle of zero matches at once with p = 0 and goes to the numeric form, as does an angle
  // that no denominator fits (q still 0).
  if (q != 0 && p != 0) {
    const int64_t divisor = std::gcd(p, q);
    p /= divisor;
    q /= divisor;
    // Powers of two with no common factor cannot both exceed 1, so one of the three returns below
    // is taken.
    if (IsSmallPowerOfTwo(p) && IsSmallPowerOfTwo(q)) {
      if (p == 1 && q == 1) return "pi";
      if (q == 1) return std::to_string(p) + "*pi";
      if (p == 1) return "pi/" + std::to_string(q);
    }
  }
  return FormatDouble(angle, std::chars_format::scientific, 17);
}

// Seventeen significant digits are enough for a double to be read back exactly; 0.1 becomes
// 0.10000000000000001.
std::string DoubleToString(double value) { return FormatDouble(value, std::chars_format::general, 17); }

std::string FormatDouble(double value, std::chars_format format, int precision) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];  // fixed notation of the largest double needs 309 digits
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  // A precision too large for the buffer ends here with an empty string, not with cut-off digits.
  if (result.ec != std::errc()) return std::string();
  return std::string(buffer, result.ptr);
}

// With a null out it only validates. On failure out keeps the characters decoded before the bad
// sequence, so a caller must look at the result first.
bool DecodeUtf8(const std::string& text, std::u32string* out) {
  if (out != nullptr) {
    out->clear();
    out->reserve(text.size());
  }
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      if (out != nullptr) out->push_back(b0);
      ++i;
      continue;
    }
    std::size_t length;
    char32_t cp;
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
      length = 2;
      cp = b0 & 0x1F;
      minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3;
      cp = b0 & 0x0F;
      minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4;
      cp = b0 & 0x07;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 would decode to 0, which needs one byte.
    // Surrogates and values past the last code point are refused too.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (out != nullptr) out->push_back(cp);
    i += length;
  }
  return true;
}

std::string ValidUtf8Text(const std::string& text) {
  if (DecodeUtf8(text)) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // Only a guess from the lead byte. A stray continuation byte gets 2 here, and DecodeUtf8 then
    // refuses it.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length <= text.size() && DecodeUtf8(text.substr(i, length))) {
      out.append(text, i, length);
      i += length;
    } else {
      // Each bad byte gives one U+FFFD and the scan resumes at the next byte, so a good character
      // after it survives: E2 82 followed by z gives two replacements and z.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Returns its own argument, so the result lives no longer than the string passed in.
const std::string& CheckedName(const std::string& name) {
  if (!DecodeUtf8(name)) throw std::invalid_argument("Invalid name: the text is not valid UTF-8.");
  return name;
}

const std::string& CheckedLabel(const std::string& label) {
  if (!DecodeUtf8(label)) throw std::invalid_argument("Invalid label: the text is not valid UTF-8.");
  return label;
}

std::vector<std::string> GenerateGrayCode(uint64_t n) {
  // 2^31 words and more cannot be counted (nor held); refuse before producing anything.
  if (n > 30) throw std::out_of_range("GenerateGrayCode: at most 30 bits are supported");
  const uint32_t total = 1u << n;
  std::vector<std::string> words;
  words.reserve(total);
  for (uint32_t c = 0; c < total; ++c) {
    // Neighbouring words differ in one bit: two bits give 00, 01, 11, 10. Zero bits give a single
    // empty word.
    const uint32_t word = c ^ (c >> 1);
    words.push_back(std::bitset<64>(word).to_string().substr(64 - n));
  }
  return words;
}

namespace {

void HoldLocalTime();
void ReleaseLocalTime();

std::mutex& LocalTimeLock() {
  // A forked child has only the thread that forked, so a mutex held by another thread at that
  // instant would stay locked there; the handlers take it before the fork and release it on both
  // sides.
  return MadeWithForkHandler<std::mutex>({HoldLocalTime, ReleaseLocalTime, ReleaseLocalTime});
}
const MadeAtImport local_time_lock_made_at_import([] { LocalTimeLock(); });

void HoldLocalTime() { LocalTimeLock().lock(); }
void ReleaseLocalTime() { LocalTimeLock().unlock(); }

}  // namespace

LocalTime LocalTimeNow() {
  using namespace std::chrono;
  // One clock reading supplies both the seconds and the milliseconds, so the two cannot disagree
  // across a second's boundary.
  const int64_t micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm local{};
  {
    std::lock_guard<std::mutex> lock(LocalTimeLock());
    localtime_r(&seconds, &local);
  }
  LocalTime time;
  time.year = local.tm_year + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  time.second = local.tm_sec;
  time.millisecond = static_cast<int>((micros / 1000) % 1000);
  return time;
}

std::string GetTimestamp() {
  const LocalTime now = LocalTimeNow();
  char text[48];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", now.year, now.month,
                                   now.day, now.hour, now.minute, now.second, now.millisecond);
  return std::string(text, static_cast<std::size_t>(length > 0 ? length : 0));
}

// Empty text passes, so a caller that needs a digit must check for that itself.
bool IsAllDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsBitStringLiteral(const std::string& text) {
  if (text.empty()) return false;
  auto is_bit = [](char c) { return c == '0' || c == '1'; };
  if (!is_bit(text.front()) || !is_bit(text.back())) return false;
  // An underscore stands between two digits, never beside another.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_bit(text[i])) continue;
    // The first character is known to be a bit, so i is at least 1 here. 1_0 passes; 1__0 fails at
    // its second underscore.
    if (text[i] != '_' || text[i - 1] == '_') return false;
  }
  return true;
}

int64_t FindVectorContaining(const std::vector<std::vector<uint64_t>>& lists, uint64_t value) {
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (uint64_t element : lists[i]) {
      if (element == value) return static_cast<int64_t>(i);
    }
  }
  return -1;
}

std::string GenerateRandomId() {
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device device("/dev/urandom");
  std::mt19937 engine(static_cast<std::mt19937::result_type>(device()));
  std::string id;
  while (id.size() < 6) {
    // Six bits give 0 to 63; picks from 36 up are drawn again.
    const uint32_t pick = engine() & 0x3F;
    if (pick < 36) id.push_back(kAlphabet[pick]);  // rejection keeps the letters uniform
  }
  return id;
}

// Makes only what stands before a slash: a/b/c creates a and a/b, while a/b/c/ creates c as well.
// Directories made before a failure stay.
bool CreateDirectoryPath(const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (slash == 0) continue;
    const std::string prefix = path.substr(0, slash);
    struct stat info {};
    if (stat(prefix.c_str(), &info) != 0) {
      if (mkdir(prefix.c_str(), 0755) != 0) return false;
    } else if (!S_ISDIR(info.st_mode)) {
      return false;
    }
  }
  return true;
}

std::string RemoveNonPrintable(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    // The cast matters: isprint is undefined for negative char values. Its answer follows the C
    // locale, and a carriage return is dropped.
    if (c == '\t' || c == '\n' || std::isprint(static_cast<unsigned char>(c))) kept.push_back(c);
  }
  return kept;
}

// Without a semicolon, find returns npos and the whole text is kept.
std::string StripAfterSemicolon(const std::string& text) { return text.substr(0, text.find(';')); }

std::string WideStringToMultibyte(const std::wstring& wide) {
  std::string result;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (wchar_t c : wide) {
    // Encodes for the current C locale, so a character it cannot represent ends in the exception.
    const std::size_t n = std::wcrtomb(buffer, c, &state);
    if (n == static_cast<std::size_t>(-1)) throw std::runtime_error("Conversion failed");
    result.append(buffer, n);
  }
  return result;
}
