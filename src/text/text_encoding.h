// Conversions between the byte strings of the circuit model and the 32-bit
// characters of the drawing canvas.
#pragma once
#include <cstdint>
#include <string>

// Names and labels as canvas characters: valid UTF-8 is decoded, anything
// else is taken byte by byte (one character per byte), so ASCII text always
// keeps one cell per byte. Control characters show as U+FFFD.
std::u32string WidenText(const std::string& text);

// UTF-8 bytes of the characters. Characters outside Unicode (or surrogates)
// become U+FFFD, so the result is always valid UTF-8.
std::string EncodeUtf8(const std::u32string& text);
// The same for the characters [begin, end), appended to out (which grows as
// a string does unless its room was made); and the number of bytes that
// appends, so that a long text can be sized before it is made.
void AppendUtf8(const char32_t* begin, const char32_t* end, std::string& out);
uint64_t Utf8Length(const char32_t* begin, const char32_t* end);
