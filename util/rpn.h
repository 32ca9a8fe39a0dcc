// A calculator for postfix (reverse Polish) expressions over doubles, with 27
// named operators, one-character operator symbols and read-only variables.
//
//   RPNTokenStack tokens = ParseRPN("x 3 mul");
//   double six = EvaluateRPN(tokens, {{"x", 2.0}});
//
// Operands are handed to an operator in the order they are popped: x1 is the
// value written last, so "10 4 sub" is 4 - 10 = -6 and "2 3 pow" is 3^2 = 9.
// A token is an operator when it equals the operator's name or when its first
// character is the operator's symbol, whatever follows: "-5" is "sub" and "<="
// is "lt". Other tokens are variables when the map holds them, else numbers as
// Variant::GetFloat reads them ("3-" is -3).
//
// Operators that work on integers truncate toward zero to 32 bits, a value
// beyond that range giving the nearest limit and NaN giving 0. "mod" by 0
// gives NaN, and INT32_MIN mod -1 gives 0.

#ifndef VARNOK_UTIL_RPN_H_
#define VARNOK_UTIL_RPN_H_

#include <array>
#include <cstdint>
#include <map>
#include <stack>
#include <string>
#include <string_view>
#include <vector>

#include "util/variant.h"

// The first token of an expression is on top.
using RPNTokenStack = std::stack<Variant>;
using RPNVariables = std::map<std::string, double>;

// One row of the operator table.
struct RPNOperator {
  char symbol;  // ' ' when the operator is known by its name only
  std::string_view name;
  int32_t arity;  // 1 to 3
  // Takes x1, x2, ... in the order they were popped.
  double (*function)(const std::vector<double>& operands);
};

// The 27 operators, in the order tokens are matched against them.
const std::array<RPNOperator, 27>& RPNOperatorTable();

// Cuts `expression` into tokens at space characters (only those; a tab belongs
// to a token). Runs of spaces and spaces at either end give no token.
RPNTokenStack ParseRPN(const std::string& expression);

// Pops and evaluates `tokens` and returns the value on top of the operand stack
// at the end; values below it are dropped. No token at all gives NaN. An
// operator short of operands throws std::runtime_error("RPN Stack underflow").
double EvaluateRPN(RPNTokenStack& tokens, const RPNVariables& variables = {});
double EvaluateRPN(RPNTokenStack&& tokens, const RPNVariables& variables = {});

#endif  // VARNOK_UTIL_RPN_H_
