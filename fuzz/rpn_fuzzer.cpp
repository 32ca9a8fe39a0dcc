// Fuzzes ParseRPN and EvaluateRPN with the whole input as the expression.
//
// Besides "no crash and no other exception", the target checks the tokens
// against a plain split at spaces, checks the library's operator table against
// the 27 operators of the calculator's contract, written out here once more
// with results of their own, and runs every expression through a reference
// evaluator built on that list: the same value, or the same underflow, is
// expected. A value that a "rand" result went into is not compared.

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "util/parse_number.h"
#include "util/rpn.h"
#include "util/variant.h"

namespace {

// Includes names that must never be read as variables: an operator's name
// and names that begin with an operator's symbol.
const RPNVariables& Variables() {
  static const RPNVariables variables = {
      {"x", 2.0},
      {"y", -0.5},
      {"big", 1e300},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"inf", std::numeric_limits<double>::infinity()},
      {"add", 100.0},
      {"+1", 5.0},
      {"<", 1.0},
  };
  return variables;
}

std::vector<std::string> SplitAtSpaces(const std::string& expression) {
  std::vector<std::string> tokens;
  std::string token;
  for (const char byte : expression) {
    if (byte == ' ') {
      if (!token.empty()) {
        tokens.push_back(token);
        token.clear();
      }
    } else {
      token.push_back(byte);
    }
  }
  if (!token.empty()) {
    tokens.push_back(token);
  }
  return tokens;
}

// int(x): toward zero, saturating at the 32-bit limits, NaN giving 0.
int32_t Int(double x) {
  if (std::isnan(x)) {
    return 0;
  }
  if (x >= 2147483647.0) {
    return std::numeric_limits<int32_t>::max();
  }
  if (x <= -2147483648.0) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(std::trunc(x));
}

double Remainder(double x1, double x2) {
  const int64_t dividend = Int(x1);
  const int64_t divisor = Int(x2);
  if (divisor == 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // In 64 bits INT32_MIN % -1 is simply 0.
  return static_cast<double>(dividend % divisor);
}

double Bits(int64_t value) {
  return static_cast<double>(static_cast<int32_t>(value));
}

// The operators in matching order: symbol (' ' for none), name, arity, and the
// result from x1, x2, x3 (x1 popped first, so the operand written last).
// Integer operators work in 64 bits on int(x), where nothing can overflow.
// "rand" has no reference value.
struct Operator {
  char symbol;
  const char* name;
  int32_t arity;
  double (*result)(double x1, double x2, double x3);
};
constexpr double kNoValue = 0.0;
const Operator kOperators[] = {
    {'+', "add", 2, [](double a, double b, double) { return a + b; }},
    {'-', "sub", 2, [](double a, double b, double) { return a - b; }},
    {'*', "mul", 2, [](double a, double b, double) { return a * b; }},
    {'/', "div", 2, [](double a, double b, double) { return a / b; }},
    {'%', "mod", 2, [](double a, double b, double) { return Remainder(a, b); }},
    {'&', "and", 2, [](double a, double b, double) { return Bits(Int(a) & Int(b)); }},
    {'|', "or", 2, [](double a, double b, double) { return Bits(Int(a) | Int(b)); }},
    {'^', "xor", 2, [](double a, double b, double) { return Bits(Int(a) ^ Int(b)); }},
    {'~', "not", 1, [](double a, double, double) { return Bits(-1 - int64_t{Int(a)}); }},
    {' ', "pow", 2, [](double a, double b, double) { return std::pow(a, b); }},
    {' ', "sqrt", 1, [](double a, double, double) { return std::sqrt(a); }},
    {' ', "log", 1, [](double a, double, double) { return std::log10(a); }},
    {' ', "sin", 1, [](double a, double, double) { return std::sin(a); }},
    {' ', "cos", 1, [](double a, double, double) { return std::cos(a); }},
    {' ', "tan", 1, [](double a, double, double) { return std::tan(a); }},
    {' ', "rand", 2, [](double, double, double) { return kNoValue; }},
    {'?', "iif", 3, [](double a, double b, double c) { return a == 0.0 ? c : b; }},
    {' ', "min", 2, [](double a, double b, double) { return std::isless(b, a) ? b : a; }},
    {' ', "max", 2, [](double a, double b, double) { return std::isgreater(b, a) ? b : a; }},
    {' ', "ceil", 1, [](double a, double, double) { return std::ceil(a); }},
    {' ', "round", 1, [](double a, double, double) { return std::floor(a + 0.5); }},
    {' ', "floor", 1, [](double a, double, double) { return std::floor(a); }},
    {'<', "lt", 2, [](double a, double b, double) { return std::isless(a, b) ? 1.0 : 0.0; }},
    {' ', "lte", 2, [](double a, double b, double) { return std::islessequal(a, b) ? 1.0 : 0.0; }},
    {'=', "eq", 2, [](double a, double b, double) { return a == b ? 1.0 : 0.0; }},
    {' ', "gte", 2,
     [](double a, double b, double) { return std::isgreaterequal(a, b) ? 1.0 : 0.0; }},
    {'>', "gt", 2, [](double a, double b, double) { return std::isgreater(a, b) ? 1.0 : 0.0; }},
};

// The library's table holds the same rows in the same order.
void CheckOperatorTable() {
  const auto& table = RPNOperatorTable();
  FUZZ_CHECK(table.size() == std::size(kOperators));
  for (size_t row = 0; row < table.size(); ++row) {
    FUZZ_CHECK(table[row].symbol == kOperators[row].symbol);
    FUZZ_CHECK(table[row].name == kOperators[row].name);
    FUZZ_CHECK(table[row].arity == kOperators[row].arity);
  }
}

// The first operator, in list order, whose name is the token or whose symbol
// is the token's first character.
const Operator* FindOperator(const std::string& token) {
  for (const Operator& op : kOperators) {
    if (token == op.name || (op.symbol != ' ' && token[0] == op.symbol)) {
      return &op;
    }
  }
  return nullptr;
}

double OperandValue(const std::string& token) {
  const auto variable = Variables().find(token);
  return variable != Variables().end() ? variable->second : ParseNumber(token);
}

struct Outcome {
  bool underflow = false;
  bool random = false;  // a "rand" result reached the value
  double value = std::numeric_limits<double>::quiet_NaN();
};

// Evaluates the tokens, first to last, on a vector used as the operand stack.
// Each entry carries whether a random value went into it.
Outcome ReferenceEvaluation(const std::vector<std::string>& tokens) {
  struct Entry {
    double value;
    bool random;
  };
  std::vector<Entry> stack;
  Outcome outcome;
  for (const std::string& token : tokens) {
    const Operator* op = FindOperator(token);
    if (op == nullptr) {
      stack.push_back({OperandValue(token), false});
      continue;
    }
    if (stack.size() < static_cast<size_t>(op->arity)) {
      outcome.underflow = true;
      return outcome;
    }
    double x[3] = {0.0, 0.0, 0.0};
    bool random = std::string_view(op->name) == "rand";
    for (int32_t i = 0; i < op->arity; ++i) {
      x[i] = stack.back().value;
      random = random || stack.back().random;
      stack.pop_back();
    }
    stack.push_back({op->result(x[0], x[1], x[2]), random});
  }
  if (!stack.empty()) {
    outcome.value = stack.back().value;
    outcome.random = stack.back().random;
  }
  return outcome;
}

void CheckTokens(const std::string& expression, const std::vector<std::string>& expected) {
  RPNTokenStack tokens = ParseRPN(expression);
  FUZZ_CHECK(tokens.size() == expected.size());
  for (const std::string& token : expected) {
    FUZZ_CHECK(tokens.top().GetType() == Variant::String);
    FUZZ_CHECK(tokens.top().GetString() == token);
    tokens.pop();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool table_checked = (CheckOperatorTable(), true);
  (void)table_checked;

  const std::string expression(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = SplitAtSpaces(expression);
  CheckTokens(expression, expected);

  const Outcome reference = ReferenceEvaluation(expected);
  RPNTokenStack tokens = ParseRPN(expression);
  double result = 0.0;
  try {
    result = EvaluateRPN(tokens, Variables());
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(std::string(error.what()) == "RPN Stack underflow");
    FUZZ_CHECK(reference.underflow);
    return 0;
  }
  FUZZ_CHECK(!reference.underflow);
  FUZZ_CHECK(tokens.empty());
  if (!reference.random) {
    FUZZ_CHECK(fuzz::SameDouble(result, reference.value));
  }
  return 0;
}
