/*
 * Evaluates postfix arithmetic in two phases. ParseRPN fills a stack of text tokens from the back
 * of the expression, so that popping yields them in written order, and EvaluateRPN consumes that
 * stack while keeping intermediate values on a second stack of doubles. Each popped token is tried
 * as an operator, then as a variable, then as a number; Apply replaces an operator's operands with
 * its result. A run that returns normally leaves the caller's token stack empty, so the expression
 * must be parsed again before it can be evaluated again.
 */
#include "util/rpn.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "util/numeric.h"
#include "util/text.h"

namespace {

using Operands = std::vector<double>;

// A plain cast of a double outside the 32-bit range is undefined behaviour in C++, so the integer
// operators narrow their operands through here.
int32_t Int(double x) {
  return TruncateToInt32(x);
}
double Truth(bool condition) {
  return condition ? 1.0 : 0.0;
}

// Works on the truncated operands: x1 = 7.9 and x2 = 3.2 give 7 % 3 = 1. The result takes the sign
// of the dividend, so -7 and 3 give -1. A divisor between -1 and 1, such as 0.5, truncates to 0
// and gives NaN.
double Remainder(const Operands& x) {
  const int32_t dividend = Int(x[0]);
  const int32_t divisor = Int(x[1]);
  if (divisor == 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // The quotient would overflow; the remainder is 0 all the same.
  if (divisor == -1) {
    return 0.0;
  }
  return static_cast<double>(dividend % divisor);
}

// Row order matters, because FindOperator returns the first row that matches. The functions index
// x without a check and rely on the arity in their row covering the highest index they use.
// Lambdas here must stay captureless to convert to the plain function pointer of RPNOperator.
constexpr std::array<RPNOperator, 27> kOperators = {{
    {'+', "add", 2, [](const Operands& x) { return x[0] + x[1]; }},
    {'-', "sub", 2, [](const Operands& x) { return x[0] - x[1]; }},
    {'*', "mul", 2, [](const Operands& x) { return x[0] * x[1]; }},
    {'/', "div", 2, [](const Operands& x) { return x[0] / x[1]; }},
    {'%', "mod", 2, Remainder},
    {'&', "and", 2, [](const Operands& x) { return static_cast<double>(Int(x[0]) & Int(x[1])); }},
    {'|', "or", 2, [](const Operands& x) { return static_cast<double>(Int(x[0]) | Int(x[1])); }},
    {'^', "xor", 2, [](const Operands& x) { return static_cast<double>(Int(x[0]) ^ Int(x[1])); }},
    {'~', "not", 1, [](const Operands& x) { return static_cast<double>(~Int(x[0])); }},
    {' ', "pow", 2, [](const Operands& x) { return std::pow(x[0], x[1]); }},
    {' ', "sqrt", 1, [](const Operands& x) { return std::sqrt(x[0]); }},
    {' ', "log", 1, [](const Operands& x) { return std::log10(x[0]); }},
    {' ', "sin", 1, [](const Operands& x) { return std::sin(x[0]); }},
    {' ', "cos", 1, [](const Operands& x) { return std::cos(x[0]); }},
    {' ', "tan", 1, [](const Operands& x) { return std::tan(x[0]); }},
    {' ', "rand", 2, [](const Operands& x) { return RandomRealInRange(x[0], x[1]); }},
    // NaN is "not equal to 0", so it selects x2.
    {'?', "iif", 3, [](const Operands& x) { return x[0] != 0.0 ? x[1] : x[2]; }},
    // Written so that a NaN on either side gives x1.
    {' ', "min", 2, [](const Operands& x) { return x[0] > x[1] ? x[1] : x[0]; }},
    {' ', "max", 2, [](const Operands& x) { return x[1] > x[0] ? x[1] : x[0]; }},
    {' ', "ceil", 1, [](const Operands& x) { return std::ceil(x[0]); }},
    {' ', "round", 1, [](const Operands& x) { return RoundHalfUp(x[0]); }},
    {' ', "floor", 1, [](const Operands& x) { return std::floor(x[0]); }},
    {'<', "lt", 2, [](const Operands& x) { return Truth(x[0] < x[1]); }},
    {' ', "lte", 2, [](const Operands& x) { return Truth(x[0] <= x[1]); }},
    {'=', "eq", 2, [](const Operands& x) { return Truth(x[0] == x[1]); }},
    {' ', "gte", 2, [](const Operands& x) { return Truth(x[0] >= x[1]); }},
    {'>', "gt", 2, [](const Operands& x) { return Truth(x[0] > x[1]); }},
}};

// Tests name and symbol on one row before moving to the next, so a symbol match in an earlier row
// wins over a name match in a later one. The pointer returned refers to the static table; null
// means the token is no operator.
const RPNOperator* FindOperator(const std::string& token) {
  for (const RPNOperator& row : kOperators) {
    if (token == row.name) {
      return &row;
    }
    // A space marks a row without a symbol. If it were compared too, a token starting with a
    // space, which a caller can push without ParseRPN, would match "pow".
    if (row.symbol != ' ' && !token.empty() && token[0] == row.symbol) {
      return &row;
    }
  }
  return nullptr;
}

// Pops the operator's operands (x1 first) and pushes its result.
void Apply(const RPNOperator& row, std::stack<double>& operands) {
  std::vector<double> popped;
  popped.reserve(static_cast<size_t>(row.arity));
  for (int32_t i = 0; i < row.arity; ++i) {
    // Checked for each operand, so the values popped before the shortage are already gone from the
    // operand stack when this throws.
    if (operands.empty()) {
      throw std::runtime_error("RPN Stack underflow");
    }
    popped.push_back(operands.top());
    operands.pop();
  }
  operands.push(row.function(popped));
}

}  // namespace

const std::array<RPNOperator, 27>& RPNOperatorTable() {
  return kOperators;
}

// For "10 4 sub" the walk collects "bus", reverses it and pushes "sub", then pushes "4" and
// finally "10", which ends up on top.
RPNTokenStack ParseRPN(const std::string& expression) {
  RPNTokenStack tokens;
  std::string reversed_token;
  auto push_token = [&] {
    if (!reversed_token.empty()) {
      ReverseInPlace(reversed_token);
      tokens.push(Variant(reversed_token));
      reversed_token.clear();
    }
  };
  // Walking backwards leaves the first token on top.
  for (auto byte = expression.rbegin(); byte != expression.rend(); ++byte) {
    if (*byte == ' ') {
      push_token();
    } else {
      reversed_token.push_back(*byte);
    }
  }
  // The leftmost token may have no space before it to trigger the push.
  push_token();
  return tokens;
}

// For "2 3 4 add mul", add pops 4 and 3 and pushes 7, then mul pops 7 and 2 and pushes 14.
double EvaluateRPN(RPNTokenStack& tokens, const RPNVariables& variables) {
  std::stack<double> operands;
  while (!tokens.empty()) {
    // Moved out first, because pop destroys the element on top.
    Variant token = std::move(tokens.top());
    tokens.pop();
    const std::string text = token.GetString();
    // Operators come first, so a variable named "add", or one whose name begins with an operator
    // symbol, cannot be reached.
    if (const RPNOperator* row = FindOperator(text)) {
      Apply(*row, operands);
    } else if (const auto variable = variables.find(text); variable != variables.end()) {
      operands.push(variable->second);
    } else {
      // Read from the token rather than from its text: a token stored as a double keeps its full
      // precision, while the text has only six decimals.
      operands.push(token.GetFloat());
    }
  }
  if (operands.empty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return operands.top();
}

// Inside this function tokens is a named variable and therefore an lvalue, so the call selects the
// overload above and does not recurse.
double EvaluateRPN(RPNTokenStack&& tokens, const RPNVariables& variables) {
  return EvaluateRPN(tokens, variables);
}
