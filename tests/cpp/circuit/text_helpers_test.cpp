/*
 * Checks free functions that turn numbers, times and wide strings into text, test or trim strings,
 * make Gray code words and random ids, search lists and create directories. Most tests compare a
 * result with an exact literal; the timestamp and the id, which vary from run to run, are matched
 * against a pattern instead. The directory tests share a fixture that gives each of them a fresh
 * temporary root and removes it afterwards. The conversion test changes the locale of the whole
 * process, so it puts the old one back before it ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "circuit/text_helpers.h"

namespace {
// Multiplying or dividing by a power of two changes only a double's exponent, so kPi / 16 and 16 *
// kPi are exact multiples of this value.
const double kPi = 3.14159265358979323846;

TEST(AngleToPiString, SmallPowerOfTwoMultiplesOfPi) {
  const struct {
    double angle;
    const char* text;
  } cases[] = {
      {kPi, "pi"},          {kPi / 2, "pi/2"},     {kPi / 4, "pi/4"},   {kPi / 8, "pi/8"},
      {kPi / 16, "pi/16"},  {2 * kPi, "2*pi"},     {4 * kPi, "4*pi"},   {16 * kPi, "16*pi"},
      {2 * kPi / 4, "pi/2"},  // reduced by the common divisor
  };
  for (const auto& c : cases) EXPECT_EQ(AngleToPiString(c.angle), c.text) << c.angle;
}

// The named form ends at a factor of 16 either way: pi/32 and 32*pi fall back, as do zero,
// negative angles and other multiples such as 3*pi/4. The fallback has 17 digits after the point.
TEST(AngleToPiString, FallsBackToScientificNotation) {
  const struct {
    double angle;
    const char* text;
  } cases[] = {
      {0.0, "0.00000000000000000e+00"},
      {0.5, "5.00000000000000000e-01"},
      {-kPi, "-3.14159265358979312e+00"},
      {-kPi / 2, "-1.57079632679489656e+00"},
      {3 * kPi / 4, "2.35619449019234484e+00"},
      {kPi / 32, "9.81747704246810349e-02"},
      {0.1, "1.00000000000000006e-01"},
      {1e-20, "9.99999999999999945e-21"},
  };
  for (const auto& c : cases) EXPECT_EQ(AngleToPiString(c.angle), c.text) << c.angle;
  // Numerators or denominators that are not small powers of two.
  EXPECT_EQ(AngleToPiString(kPi / 3), "1.04719755119659763e+00");
  EXPECT_EQ(AngleToPiString(32 * kPi), "1.00530964914873380e+02");
  EXPECT_EQ(AngleToPiString(3 * kPi), "9.42477796076937935e+00");
}

TEST(DoubleToString, SeventeenSignificantDigits) {
  EXPECT_EQ(DoubleToString(0.1), "0.10000000000000001");
  EXPECT_EQ(DoubleToString(2.0), "2");
  EXPECT_EQ(DoubleToString(1e20), "1e+20");
  EXPECT_EQ(DoubleToString(1e-5), "1.0000000000000001e-05");
  EXPECT_EQ(DoubleToString(kPi), "3.1415926535897931");
  EXPECT_EQ(DoubleToString(-0.0), "-0");
}

// Width 0 gives one empty word, not an empty list. Each width matches the one before it prefixed
// with 0, then the same words reversed and prefixed with 1: 0, 1 becomes 00, 01, 11, 10.
TEST(GenerateGrayCode, ReflectedWords) {
  EXPECT_EQ(GenerateGrayCode(0), std::vector<std::string>{""});
  EXPECT_EQ(GenerateGrayCode(1), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(GenerateGrayCode(2), (std::vector<std::string>{"00", "01", "11", "10"}));
  EXPECT_EQ(GenerateGrayCode(3),
            (std::vector<std::string>{"000", "001", "011", "010", "110", "111", "101", "100"}));
  // Every word appears once and neighbours differ in exactly one bit.
  const auto words = GenerateGrayCode(10);
  ASSERT_EQ(words.size(), 1024u);
  EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), 1024u);
  for (std::size_t i = 1; i < words.size(); ++i) {
    int differing = 0;
    for (std::size_t b = 0; b < 10; ++b) differing += words[i][b] != words[i - 1][b];
    EXPECT_EQ(differing, 1) << i;
  }
}

TEST(GenerateGrayCode, RefusesWidthsItCannotCount) {
  EXPECT_THROW(GenerateGrayCode(31), std::out_of_range);
  EXPECT_THROW(GenerateGrayCode(65), std::out_of_range);
}

// The size is 10 for the date, 1 for the space and 12 for the time; milliseconds without padding
// would make it shorter whenever they are below 100.
TEST(GetTimestamp, LocalTimeWithPaddedMilliseconds) {
  const std::regex pattern(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");
  for (int i = 0; i < 20; ++i) {
    const std::string stamp = GetTimestamp();
    EXPECT_EQ(stamp.size(), 23u) << stamp;
    EXPECT_TRUE(std::regex_match(stamp, pattern)) << stamp;
  }
}

TEST(CharacterChecks, DigitsAndBitStrings) {
  // Empty text passes here but fails as a bit string, so a caller that needs at least one digit
  // must check for that itself.
  EXPECT_TRUE(IsAllDigits(""));
  EXPECT_TRUE(IsAllDigits("007"));
  EXPECT_FALSE(IsAllDigits("12a"));
  EXPECT_FALSE(IsAllDigits("-1"));
  EXPECT_FALSE(IsAllDigits("1\xd9\xa3"));  // a non-ASCII digit is no digit

  for (const char* yes : {"0", "1", "1_0", "10_01", "1_0_1"}) EXPECT_TRUE(IsBitStringLiteral(yes)) << yes;
  for (const char* no : {"", "_", "_1", "1_", "102", "1 0", "1__1", "00__11", "1_0__1"})
    EXPECT_FALSE(IsBitStringLiteral(no)) << no;
}

TEST(FindVectorContaining, FirstListHoldingTheValue) {
  EXPECT_EQ(FindVectorContaining({}, 3), -1);
  EXPECT_EQ(FindVectorContaining({{1, 2}, {3, 4}, {4}}, 4), 1);
  EXPECT_EQ(FindVectorContaining({{1, 2}, {}, {5}}, 5), 2);
  EXPECT_EQ(FindVectorContaining({{1, 2}}, 7), -1);
}

TEST(GenerateRandomId, SixCharactersOfTheAlphabet) {
  const std::regex pattern("[0-9a-z]{6}");
  // 50 ids form 1225 pairs, and 36^6 is 2176782336, so the chance of a repeat is about 5.6e-7.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = GenerateRandomId();
    EXPECT_TRUE(std::regex_match(id, pattern)) << id;
    seen.insert(id);
  }
  // 50 draws from 36^6 texts collide with probability below 1e-6.
  EXPECT_EQ(seen.size(), 50u);
}

class CreateDirectoryPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/hfl_dirs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
  static bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  static bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
  }
  std::string root_;
};

TEST_F(CreateDirectoryPathTest, CreatesParentsButNotTheFile) {
  EXPECT_TRUE(CreateDirectoryPath(root_ + "/out/run1/file.txt"));
  EXPECT_TRUE(IsDirectory(root_ + "/out"));
  EXPECT_TRUE(IsDirectory(root_ + "/out/run1"));
  EXPECT_FALSE(Exists(root_ + "/out/run1/file.txt"));
  // Existing directories are fine; a trailing slash creates the last one.
  EXPECT_TRUE(CreateDirectoryPath(root_ + "/out/run1/x/"));
  EXPECT_TRUE(IsDirectory(root_ + "/out/run1/x"));
}

TEST_F(CreateDirectoryPathTest, BareNameTouchesNothing) {
  EXPECT_TRUE(CreateDirectoryPath("no_directory_component_here"));
  EXPECT_FALSE(Exists("no_directory_component_here"));
}

TEST_F(CreateDirectoryPathTest, RegularFileInThePathFails) {
  std::ofstream(root_ + "/plain") << "x";
  EXPECT_FALSE(CreateDirectoryPath(root_ + "/plain/sub/file.txt"));
  EXPECT_FALSE(Exists(root_ + "/plain/sub"));
}

TEST(TextCleanup, NonPrintableAndSemicolons) {
  // The literal is split after \x01 because a hex escape would otherwise take the following e as
  // another digit.
  EXPECT_EQ(RemoveNonPrintable("a\tb\nc\rd\x01" "e\x7f"), "a\tb\ncde");
  // The length is given because a plain C string would end at the embedded null.
  EXPECT_EQ(RemoveNonPrintable(std::string("x\0y", 3)), "xy");
  EXPECT_EQ(StripAfterSemicolon("h q[0]; x q[1];"), "h q[0]");
  EXPECT_EQ(StripAfterSemicolon("no semicolon"), "no semicolon");
  EXPECT_EQ(StripAfterSemicolon(";"), "");
}

TEST(WideStringToMultibyte, ConvertsUnderTheCurrentLocale) {
  EXPECT_EQ(WideStringToMultibyte(L"abc"), "abc");
  // The C locale cannot encode a box-drawing character.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  try {
    WideStringToMultibyte(L"\u2500");
    // Not FAIL, which would return at once and leave the C locale set for later tests.
    ADD_FAILURE() << "expected a conversion failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Conversion failed");
  }
  // Null when this locale is not installed; the UTF-8 check is then skipped.
  if (std::setlocale(LC_ALL, "C.UTF-8")) {
    EXPECT_EQ(WideStringToMultibyte(L"\u2500q"), "\xe2\x94\x80q");
  }
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
