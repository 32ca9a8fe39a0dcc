// Fuzzes ParseRPN and EvaluateRPN with the whole input as the expression.
//
// Besides "no crash and no other exception", the target checks the tokens
// against a plain split at spaces, predicts from the operator table whether
// the evaluation must underflow, and checks the value where it is known
// without evaluating: the value of a trailing operand, and the same value on
// a second evaluation.

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "util/rpn.h"
#include "util/parse_number.h"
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

const RPNOperator* FindOperator(const std::string& token) {
  for (const RPNOperator& row : RPNOperatorTable()) {
    if (token == row.name || (row.symbol != ' ' && token[0] == row.symbol)) {
      return &row;
    }
  }
  return nullptr;
}

// Counts the operand stack through the expression.
bool MustUnderflow(const std::vector<std::string>& tokens) {
  int64_t depth = 0;
  for (const std::string& token : tokens) {
    if (const RPNOperator* row = FindOperator(token)) {
      if (depth < row->arity) {
        return true;
      }
      depth -= row->arity;
    }
    ++depth;
  }
  return false;
}

double OperandValue(const std::string& token) {
  const auto variable = Variables().find(token);
  return variable != Variables().end() ? variable->second : ParseNumber(token);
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
  const std::string expression(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = SplitAtSpaces(expression);
  CheckTokens(expression, expected);

  const bool must_underflow = MustUnderflow(expected);
  RPNTokenStack tokens = ParseRPN(expression);
  double result = 0.0;
  try {
    result = EvaluateRPN(tokens, Variables());
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(std::string(error.what()) == "RPN Stack underflow");
    FUZZ_CHECK(must_underflow);
    return 0;
  }
  FUZZ_CHECK(!must_underflow);
  FUZZ_CHECK(tokens.empty());

  if (expected.empty()) {
    FUZZ_CHECK(std::isnan(result));
    return 0;
  }
  // A trailing operand is pushed last and so ends on top.
  if (FindOperator(expected.back()) == nullptr) {
    FUZZ_CHECK(fuzz::SameDouble(result, OperandValue(expected.back())));
  }
  bool random = false;
  for (const std::string& token : expected) {
    random = random || token == "rand";
  }
  if (!random) {
    FUZZ_CHECK(fuzz::SameDouble(EvaluateRPN(ParseRPN(expression), Variables()), result));
  }
  return 0;
}
