/*
 * Checks how a Variant stored as one type reads as each of the others. A value enters through a
 * constructor, a setter or an assignment, and the getters then derive the integer, float, text and
 * boolean forms. The tests also fix that a new store discards forms read earlier and that a copy
 * no longer follows its source.
 */
#include "util/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

TEST(VariantTest, DefaultReadsAsZeroInEveryType) {
  Variant v;
  EXPECT_EQ(Variant::Int, v.GetType());
  EXPECT_EQ(0, v.GetInt());
  EXPECT_EQ(0.0, v.GetFloat());
  EXPECT_EQ("0", v.GetString());
  EXPECT_FALSE(v.GetBool());
}

TEST(VariantTest, NonNumericTextReadsAsZeroAndKeepsItsText) {
  Variant v("abc");
  EXPECT_EQ(Variant::String, v.GetType());
  EXPECT_EQ(0, v.GetInt());
  EXPECT_EQ(0.0, v.GetFloat());
  EXPECT_FALSE(v.GetBool());
  EXPECT_EQ("abc", v.GetString());
}

// Building a std::string straight from a null pointer is undefined, so null needs handling of its
// own. The result is a String with no text, not the Int 0 of a default Variant.
TEST(VariantTest, NullCStringIsTheEmptyText) {
  const char* null_text = nullptr;
  Variant v(null_text);
  EXPECT_EQ(Variant::String, v.GetType());
  EXPECT_EQ("", v.GetString());
  EXPECT_EQ(0, v.GetInt());
}

TEST(VariantTest, TextForms) {
  EXPECT_EQ("-5", ToString(-5));
  EXPECT_EQ("-2147483648", ToString(kIntMin));
  EXPECT_EQ("2.500000", ToString(2.5));
  // ParseNumber reads "0.7" as 7 * 0.1, a little above 0.7, and six decimals hide the difference.
  EXPECT_EQ("0.700000", ToString(ToFloat("0.7")));
  EXPECT_EQ("inf", ToString(kInf));
  EXPECT_EQ("-inf", ToString(-kInf));
  EXPECT_EQ("nan", ToString(kNaN));
  // C formatting may print a negative NaN as "-nan", so the sign has to be dropped on purpose.
  EXPECT_EQ("nan", ToString(-kNaN));
  EXPECT_EQ("yes", Variant(true).GetString());
  EXPECT_EQ("no", Variant(false).GetString());
}

// A double in fixed notation can need 317 characters, so whatever holds the text must have room
// for that many.
TEST(VariantTest, LargestDoubleIsFormattedWhole) {
  const std::string text = ToString(-std::numeric_limits<double>::max());
  EXPECT_EQ(1u + 309u + 7u, text.size());  // sign, 309 digits, ".000000"
  EXPECT_EQ("-17976931348623157", text.substr(0, 18));
  EXPECT_EQ(".000000", text.substr(text.size() - 7));
}

TEST(VariantTest, IntegerFormTruncatesTowardZeroAndSaturates) {
  struct Case {
    Variant value;
    int32_t expected;
  };
  // 2147483647.9 is above the largest integer yet truncates to it. Texts take the same route
  // through a double, so "99999999999" stops at the limit instead of wrapping.
  Case cases[] = {
      {Variant(3.7), 3},
      {Variant(-3.7), -3},
      {Variant("3.7"), 3},
      {Variant("-3.7"), -3},
      {Variant(2147483647.9), kIntMax},
      {Variant(-2147483648.9), kIntMin},
      {Variant(1e10), kIntMax},
      {Variant(-1e10), kIntMin},
      {Variant(kInf), kIntMax},
      {Variant(-kInf), kIntMin},
      {Variant(kNaN), 0},
      {Variant("99999999999"), kIntMax},
      {Variant("-99999999999"), kIntMin},
      {Variant(true), 1},
      {Variant(false), 0},
  };
  for (Case& c : cases) {
    // The text form is read before the integer form, so 3.7 must still give 3 after it has been
    // written out as text.
    SCOPED_TRACE(c.value.GetString());
    EXPECT_EQ(c.expected, c.value.GetInt());
  }
  EXPECT_EQ(3, ToInt("3.7"));
  EXPECT_EQ(-3, ToInt("-3.7"));
}

TEST(VariantTest, FloatForm) {
  EXPECT_EQ(-7.0, Variant(-7).GetFloat());
  EXPECT_EQ(1.0, Variant(true).GetFloat());
  EXPECT_EQ(0.0, Variant(false).GetFloat());
  // One hour adds 3600 and thirty minutes add 1800.
  EXPECT_EQ(5400.0, ToFloat("1h30m"));
}

// 0.1 is true although its integer form is 0, so the stored double itself decides. NaN is false
// even though NaN != 0 holds in C++.
TEST(VariantTest, BooleanFormOfNumbers) {
  EXPECT_TRUE(Variant(-1).GetBool());
  EXPECT_FALSE(Variant(0).GetBool());
  EXPECT_TRUE(Variant(0.1).GetBool());
  EXPECT_FALSE(Variant(0.0).GetBool());
  EXPECT_FALSE(Variant(-0.0).GetBool());
  EXPECT_FALSE(Variant(kNaN).GetBool());
  EXPECT_TRUE(Variant(kInf).GetBool());
}

TEST(VariantTest, BooleanFormOfTexts) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The text has to be one of the accepted words or begin with a non-zero integer. This differs
  // from the numeric forms: ParseNumber skips the x in "x1" and reads 1, but the boolean is false.
  // The run of nines must not be narrowed to 32 bits first, where a non-zero number can end up as
  // 0.
  const Case cases[] = {
      {"YES", true},      {"True", true},
      {"Enabled", true},  {"no", false},
      {"false", false},   {"disabled", false},
      {"", false},        {"2 apples", true},
      {"0", false},       {"-0", false},
      {"+0", false},      {"000", false},
      {" \t\n-3x", true},  // leading white space and a sign, as "%d" reads them
      {"007", true},      {"99999999999999999999999", true},  // far beyond 32 bits, still non-zero
      {"1e0", true},      {"yes ", false},                    // the words must be the whole text
      {" yes", false},    {"x1", false},
      {"- 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, Variant(c.text).GetBool());
  }
}

// Each step reads forms before the next store, so a form left over from the old value would show:
// after SetInt(7) the text must be "7", not "12.5".
TEST(VariantTest, StoringReplacesEveryCachedForm) {
  Variant v("12.5");
  EXPECT_EQ(12, v.GetInt());
  EXPECT_EQ("12.5", v.GetString());

  v.SetInt(7);
  EXPECT_EQ(Variant::Int, v.GetType());
  EXPECT_EQ("7", v.GetString());
  EXPECT_EQ(7.0, v.GetFloat());

  v.SetString("0");
  EXPECT_FALSE(v.GetBool());
  EXPECT_EQ(0, v.GetInt());

  v.SetFloat(2.5);
  EXPECT_EQ("2.500000", v.GetString());
  EXPECT_TRUE(v.GetBool());

  v.SetBool(false);
  EXPECT_EQ("no", v.GetString());
  EXPECT_EQ(0, v.GetInt());
  EXPECT_EQ(Variant::Bool, v.GetType());
}

TEST(VariantTest, AssignmentStoresLikeTheSetters) {
  Variant v;
  // A literal turns into a pointer, and C++ prefers the built-in conversion from pointer to bool
  // over one to std::string. The String type shows that the text is stored, not true.
  v = "42";
  EXPECT_EQ(Variant::String, v.GetType());
  EXPECT_EQ(42, v.GetInt());
  v = std::string("yes");
  EXPECT_TRUE(v.GetBool());
  v = int32_t{-9};
  EXPECT_EQ("-9", v.GetString());
  v = 0.5;
  EXPECT_EQ(Variant::Float, v.GetType());
  EXPECT_EQ(0, v.GetInt());
  v = true;
  EXPECT_EQ(1, v.GetInt());
}

TEST(VariantTest, CopiesAreIndependentValues) {
  Variant original(5);
  // Reading the text first means the copy is made when that form has already been produced.
  EXPECT_EQ("5", original.GetString());
  Variant copy = original;
  original.SetString("other");
  EXPECT_EQ(Variant::Int, copy.GetType());
  EXPECT_EQ("5", copy.GetString());
  EXPECT_EQ("other", original.GetString());
}

}  // namespace
