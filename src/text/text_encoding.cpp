/*
 * Converts between byte strings and the canvas's 32-bit characters. EncodeUtf8 reserves what
 * Utf8Length counts, then AppendUtf8 fills it. Both pass characters through Encodable and split at
 * the same limits, so a change to one needs the same change in the other.
 */
#include "text/text_encoding.h"

#include "circuit/text_helpers.h"


std::u32string WidenText(const std::string& text) {
  std::u32string chars;
  if (!DecodeUtf8(text, &chars)) {
    chars.clear();
    // Through unsigned char, byte 0xE9 becomes U+00E9; a signed char would widen to 0xFFFFFFE9.
    for (char c : text) chars.push_back(static_cast<unsigned char>(c));
  }
  // A line break or other control character inside a name would tear the
  // drawing's rows apart; it keeps its cell but shows as a replacement mark.
  for (char32_t& cp : chars) {
    // Bytes 0x80 to 0x9F taken singly above land in the second range too.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = 0xFFFD;
  }
  return chars;
}

namespace {

char32_t Encodable(char32_t cp) { return cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp; }

}  // namespace

std::string EncodeUtf8(const std::u32string& text) {
  std::string out;
  out.reserve(Utf8Length(text.data(), text.data() + text.size()));
  AppendUtf8(text.data(), text.data() + text.size(), out);
  return out;
}

uint64_t Utf8Length(const char32_t* begin, const char32_t* end) {
  uint64_t bytes = 0;
  for (const char32_t* c = begin; c != end; ++c) {
    const char32_t cp = Encodable(*c);
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  return bytes;
}

void AppendUtf8(const char32_t* begin, const char32_t* end, std::string& out) {
  for (const char32_t* c = begin; c != end; ++c) {
    const char32_t cp = Encodable(*c);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC gives 0xE2 0x82 0xAC: its top 4 bits, then 6 and 6.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // Encodable caps cp at 0x10FFFF, so cp >> 18 is at most 4 and the lead byte at most 0xF4.
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}
