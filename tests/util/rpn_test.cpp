/*
 * Runs short expressions through ParseRPN and EvaluateRPN and compares the number that comes out,
 * with one table of variables shared by most cases. ParseRPN gives a stack whose top is the first
 * token written, and EvaluateRPN empties that stack while it works. The other tests cover random
 * results, the exception for missing operands and the token order itself.
 */
#include "util/rpn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both 1e20 entries lie far outside 32 bits and so force the saturating path of the bitwise
// operators.
const RPNVariables kVariables = {
    {"x", 2.0},
    {"nan", kNaN},
    {"big", 1e20},
    {"small", -1e20},
    {"intmin", -2147483648.0},
    {"minus1", -1.0},
    // Named like operators: never read as variables.
    {"add", 100.0},
    {"-x", 5.0},
    {"<v", 7.0},
};

// NaN compares unequal even to itself, so an expected NaN needs its own check. Other values may
// differ by a few units in the last place, which results such as 0.4 need.
void ExpectSameDouble(double expected, double actual) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else {
    EXPECT_DOUBLE_EQ(expected, actual);
  }
}

TEST(EvaluateRPNTest, Expressions) {
  struct Case {
    const char* expression;
    double expected;
  };
  // Operands read backwards: "10 4 sub" is 4 - 10 = -6 and "2 3 pow" is 3 to the power 2 = 9. In
  // "2 7 0 sub mod" the subtraction gives 0 - 7 = -7, which then becomes the dividend. For iif the
  // condition is written last and the value for true just before it. The case of intmin mod -1
  // matters because that integer remainder is undefined in C++, yet 0 must come out.
  const Case cases[] = {
      // x1 is the operand written last.
      {"1 2 add", 3},
      {"10 4 sub", -6},
      {"10 4 div", 0.4},
      {"3 4 mul", 12},
      {"2 3 pow", 9},
      {"7 2 mod", 2},
      {"2 7 mod", 1},
      {"2 7 0 sub mod", -1},  // -7 mod 2: the sign follows the dividend
      {"1 2 lt", 0},
      {"2 1 lt", 1},
      {"1 2 lte", 0},
      {"2 2 lte", 1},
      {"2 2 eq", 1},
      {"1 2 gte", 1},
      {"1 2 gt", 1},
      {"5 7 1 iif", 7},
      {"5 7 0 iif", 5},
      {"5 7 nan iif", 7},
      {"3 5 min", 3},
      {"5 3 min", 3},
      {"3 5 max", 5},
      {"3 nan min", kNaN},  // min and max keep x1 when a NaN is involved
      {"nan 3 min", 3},
      {"nan 3 max", 3},
      {"nan 1 lt", 0},
      {"nan 1 gte", 0},
      {"nan nan eq", 0},
      {"12 10 and", 8},
      {"12 10 or", 14},
      {"12 10 xor", 6},
      {"0 not", -1},
      {"16 sqrt", 4},
      {"1000 log", 3},
      {"0 sin", 0},
      {"0 cos", 1},
      {"0 tan", 0},
      {"2.1 ceil", 3},
      {"2.9 floor", 2},
      {"2.5 round", 3},
      {"2.5 0 sub round", -2},
      {"2 2 rand", 2},
      // Symbols match on the first character alone.
      {"3 4 +", 7},
      {"10 4 -", -6},
      {"3 4 *x", 12},
      {"4 2 /", 0.5},
      {"2 7 %", 1},
      {"12 10 &", 8},
      {"12 10 |", 14},
      {"12 10 ^", 6},
      {"5 ~", -6},
      {"5 7 1 ?", 7},
      {"1 2 <", 0},
      {"1 2 <=", 0},  // "<=" is "lt", not "lte"
      {"2 2 ==", 1},
      {"1 2 >=", 1},
      {"2 2 >=", 0},  // ... and ">=" is "gt"
      // Variables, and names that operators shadow.
      {"x 3 mul", 6},
      {"7 1 2 add add", 10},
      {"2 1 <v", 1},
      // Numbers as Variant reads them.
      {"3- 1 add", -2},
      {"1.5k 0 add", 1500},
      {"hello", 0},
      {"1\t2 3 add", 15},  // a tab does not separate tokens
      {"\t1 2 add", 3},
      {"   1    2  add   ", 3},
      {"1 2 3 add", 5},  // the 1 below is dropped
      {"42", 42},
      // Truncating operators saturate, and nothing undefined comes out.
      {"0 5 mod", kNaN},
      {"minus1 intmin mod", 0},
      {"big not", -2147483648.0},
      {"small not", 2147483647.0},
      {"nan not", -1},
      {"1 big and", 1},
      {"0 1 div", kInf},
      {"0 0 div", kNaN},
      // No token at all.
      {"", kNaN},
      {"     ", kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    ExpectSameDouble(c.expected, EvaluateRPN(ParseRPN(c.expression), kVariables));
  }
}

// The operands are given high end first, so this also covers a reversed range. Both ends are
// allowed results.
TEST(EvaluateRPNTest, RandomOperatorStaysBetweenItsOperands) {
  for (int i = 0; i < 200; ++i) {
    const double value = EvaluateRPN(ParseRPN("10 5 rand"));
    EXPECT_GE(value, 5);
    EXPECT_LE(value, 10);
  }
}

TEST(EvaluateRPNTest, StackUnderflow) {
  // "-5" and "-x" fail because a leading '-' makes the token a subtraction, even though -x is in
  // the variable table. In the last expression each sqrt takes one value and puts one back, which
  // leaves add with a single operand.
  for (const char* expression : {"add", "-5", "-x", "1 add", "1 2 iif", "~", "1 sqrt sqrt add"}) {
    SCOPED_TRACE(expression);
    try {
      EvaluateRPN(ParseRPN(expression), kVariables);
      // Reached only when nothing was thrown. It records a failure and lets the loop go on to the
      // next expression.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("RPN Stack underflow", e.what());
    }
  }
}

// Evaluating the same expression twice takes a fresh ParseRPN call, as the stack passed in is left
// empty.
TEST(EvaluateRPNTest, ConsumesTheCallersStack) {
  RPNTokenStack tokens = ParseRPN("1 2 add");
  EXPECT_EQ(3.0, EvaluateRPN(tokens));
  EXPECT_TRUE(tokens.empty());
}

TEST(ParseRPNTest, FirstTokenOnTop) {
  RPNTokenStack tokens = ParseRPN("  ab\tc  d  ");
  // An assertion that ends the test, since calling top() on an empty stack would be undefined.
  ASSERT_EQ(2u, tokens.size());
  EXPECT_EQ("ab\tc", tokens.top().GetString());
  tokens.pop();
  EXPECT_EQ("d", tokens.top().GetString());
  EXPECT_TRUE(ParseRPN("").empty());
  EXPECT_TRUE(ParseRPN("    ").empty());
}

}  // namespace
