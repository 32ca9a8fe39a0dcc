/*
 * Checks the byte-level text helpers: stripping, ASCII case changes, reversal, strict decimal
 * parsing and splitting. Most tests walk a table of inputs with their expected results, and the
 * byte classes are compared with the C library over all 256 values. Bytes of 0x80 and above appear
 * in several tables, because a helper that treats them as letters, digits or white space would
 * change text it must leave alone.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Only space, tab, carriage return and line feed are stripped. IsAsciiSpace, tested below, accepts
// vertical tab and form feed as well, so it cannot stand in for the set used here.
TEST(StripTest, EachVariantOnTheSameInputs) {
  struct Case {
    std::string text;
    std::string left;
    std::string right;
    std::string both;
  };
  const Case cases[] = {
      {"  ab\t", "ab\t", "  ab", "ab"},
      {"\t\r\n", "", "\t\r\n", ""},
      {"   ", "", "   ", ""},
      {"", "", "", ""},
      {"a b", "a b", "a b", "a b"},
      {"ab\n", "ab\n", "ab", "ab"},
      {"\r\n x y \t", "x y \t", "\r\n x y", "x y"},
      // Vertical tab, form feed and high bytes are not whitespace.
      {"\v\fa\f\v", "\v\fa\f\v", "\v\fa\f\v", "\v\fa\f\v"},
      {"\xA0z\xA0", "\xA0z\xA0", "\xA0z\xA0", "\xA0z\xA0"},
  };
  for (const Case& c : cases) {
    // The brackets make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE("[" + c.text + "]");
    EXPECT_EQ(c.left, StripLeft(c.text));
    EXPECT_EQ(c.right, StripRight(c.text));
    EXPECT_EQ(c.both, StripBoth(c.text));
  }
}

TEST(CaseTest, OnlyAsciiLettersChange) {
  EXPECT_EQ("ABC\xDF", ToUpper("abc\xDF"));
  EXPECT_EQ("abc\xC4", ToLower("AbC\xC4"));
  // The punctuation sits right beside the letter ranges: '@' and '[' enclose A to Z, '`' and '{'
  // enclose a to z. A range check that is off by one would alter one of them.
  EXPECT_EQ("mixed 123 []@`{}", ToLower("MiXeD 123 []@`{}"));
  EXPECT_EQ("MIXED 123 []@`{}", ToUpper("MiXeD 123 []@`{}"));
}

// Both agree with the C library in the C locale on every byte value.
TEST(ByteClassTest, MatchTheCLibraryOnEveryByte) {
  // The counter is an int because an 8-bit type could never reach 256, and because the C functions
  // expect the value of an unsigned byte.
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char byte = static_cast<char>(code);
    // std::isspace may return any non-zero value for true, so it is reduced to a bool before
    // comparing.
    EXPECT_EQ(std::isspace(code) != 0, IsAsciiSpace(byte));
    EXPECT_EQ(static_cast<char>(std::tolower(code)), ToLowerAscii(byte));
  }
}

TEST(CaseTest, CapitalizeFirst) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"apple", "Apple"}, {"zebra", "Zebra"}, {"bob", "Bob"}, {"1abc", "1abc"},
      {"\xE4x", "\xE4x"}, {"", ""},           {"Ab", "Ab"},   {"ab cd", "Ab cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, CapitalizeFirst(c.text));
  }
}

TEST(ReverseInPlaceTest, ReversesTheCallersText) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The s suffix keeps the zero byte inside the text. A plain literal would end at it and leave
  // just "a".
  const Case cases[] = {{"abc", "cba"}, {"abcd", "dcba"}, {"", ""}, {"x", "x"}, {"a\0b"s, "b\0a"s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The function changes its argument, so it works on a copy of the constant table entry.
    std::string text = c.text;
    ReverseInPlace(text);
    EXPECT_EQ(c.expected, text);
  }
}

TEST(ParseDecimalTest, Values) {
  struct Case {
    std::string text;
    uint32_t expected;
  };
  // Leading zeros must not count towards the range: the long entry has far more digits than 32
  // bits need but still equals the maximum.
  const Case cases[] = {
      {"0042", 42},
      {"", 0},
      {"0", 0},
      {"7", 7},
      {"4294967295", 4294967295u},
      {"00000000000000000000000004294967295", 4294967295u},  // long run of leading zeros
      {"1000000000", 1000000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, ParseDecimal(c.text));
  }
}

TEST(ParseDecimalTest, Errors) {
  enum Error { kNonNumeric, kOutOfRange };
  struct Case {
    std::string text;
    Error expected;
  };
  // 4294967296 is one above the largest accepted value. In the final pair the reading direction
  // decides: "x99999999999" leaves the range before the x is reached, while "99999999999x" meets
  // the x at once.
  const Case cases[] = {
      {"-1", kNonNumeric},
      {"+1", kNonNumeric},
      {"12a", kNonNumeric},
      {"1.5", kNonNumeric},
      {"7 ", kNonNumeric},
      {" 7", kNonNumeric},
      {"\xB2", kNonNumeric},
      {"4294967296", kOutOfRange},
      {"4294967300", kOutOfRange},
      {"9999999999", kOutOfRange},
      {"10000000000", kOutOfRange},
      {"100000000000000000000000000", kOutOfRange},  // place value beyond 64 bits too
      // Read from the last byte: the fault met first is the one reported.
      {"99999999999x", kNonNumeric},
      {"x99999999999", kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The two faults have different exception types, so each branch catches just its own. The
    // other type would escape and fail the test.
    if (c.expected == kNonNumeric) {
      try {
        ParseDecimal(c.text);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Non-numeric argument", e.what());
      }
    } else {
      try {
        ParseDecimal(c.text);
        ADD_FAILURE() << "no exception";
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ("Numeric argument out of range", e.what());
      }
    }
  }
}

TEST(SplitTextTest, ByteAndTextDelimiters) {
  using Pieces = std::vector<std::string>;
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ((Pieces{"a", "", "b", ""}), SplitText(',', "a,,b,"));
  EXPECT_EQ((Pieces{""}), SplitText(',', ""));
  EXPECT_EQ((Pieces{"abc"}), SplitText(',', "abc"));
  EXPECT_EQ((Pieces{"", "x"}), SplitText(',', ",x"));
  EXPECT_EQ((Pieces{"", ""}), SplitText(',', ","));

  EXPECT_EQ((Pieces{"x", "", ""}), SplitText(std::string("ab"), "xabab"));
  // The match at the first two bytes uses them up, and the single a left over is the last piece.
  EXPECT_EQ((Pieces{"", "a"}), SplitText(std::string("aa"), "aaa"));  // matches never overlap
  EXPECT_EQ((Pieces{"a", "b", "c"}), SplitText(std::string("::"), "a::b::c"));
  EXPECT_EQ((Pieces{""}), SplitText(std::string("ab"), ""));
  EXPECT_EQ((Pieces{"a", "", "b", ""}), SplitText(std::string(","), "a,,b,"));
  // An empty delimiter gives no pieces at all, unlike an empty text with a real delimiter, which
  // gives one empty piece.
  EXPECT_TRUE(SplitText(std::string(), "whatever").empty());
  EXPECT_TRUE(SplitText(std::string(), "").empty());
}

}  // namespace
