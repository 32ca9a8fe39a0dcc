/*
 * Copies a template into a new string in one forward pass, swapping each placeholder for the next
 * argument in order. ExpandTemplate finds the placeholders, TakeArgument checks an argument before
 * any of it is inserted, and the helpers write it out. Text arguments are pointers into the
 * caller's memory, which must stay valid until the expansion returns.
 */
#include "database/query_template.h"

#include <charconv>
#include <iterator>
#include <stdexcept>

namespace database_detail {

namespace {

// Messages count arguments from 1, so index 0 is reported as argument 1.
std::string ArgumentPosition(std::size_t index) {
  return std::to_string(index + 1);
}

const QueryArgument& TakeArgument(char placeholder, const QueryArgument* arguments,
                                  std::size_t count, std::size_t index) {
  if (index >= count) {
    throw std::invalid_argument(std::string("Query template has no argument for placeholder ") +
                                ArgumentPosition(index) + " ('" + placeholder + "')");
  }
  const QueryArgument& argument = arguments[index];
  // '@' and '$' both want a text, so this one comparison catches a mismatch in either direction.
  const bool wants_integer = placeholder == '#';
  if (wants_integer != (argument.kind == QueryArgument::kInteger)) {
    throw std::invalid_argument("Query argument " + ArgumentPosition(index) + " for '" +
                                placeholder + "' is not " +
                                (wants_integer ? "an integer" : "a text"));
  }
  if (argument.kind == QueryArgument::kText) {
    // A null C string has size 0 and would otherwise pass for an empty text.
    if (argument.null_text) {
      throw std::invalid_argument("Query argument " + ArgumentPosition(index) +
                                  " is a null pointer");
    }
    if (std::memchr(argument.text, '\0', argument.size) != nullptr) {
      throw std::invalid_argument("Query argument " + ArgumentPosition(index) +
                                  " holds a zero byte");
    }
  }
  return argument;
}

void AppendInteger(std::string& sql, const QueryArgument& argument) {
  // The largest 64-bit magnitude has 20 digits, so the conversion always fits and its error code
  // needs no check.
  char digits[24];
  const auto converted = std::to_chars(std::begin(digits), std::end(digits), argument.magnitude);
  if (argument.negative) {
    sql.push_back('-');
  }
  sql.append(digits, converted.ptr);
}

std::string_view TextOf(const QueryArgument& argument) {
  return argument.size > 0 ? std::string_view(argument.text, argument.size) : std::string_view();
}

}  // namespace

void AppendDoublingQuotes(std::string& out, std::string_view text, char quote) {
  for (const char c : text) {
    out.push_back(c);
    if (c == quote) {
      out.push_back(quote);
    }
  }
}

std::string ExpandTemplate(const char* sql_template, const QueryArgument* arguments,
                           std::size_t count, bool quote_texts) {
  if (sql_template == nullptr) {
    throw std::invalid_argument("Query template is a null pointer");
  }
  std::string sql;
  sql.reserve(std::strlen(sql_template));
  std::size_t next = 0;
  for (const char* cursor = sql_template; *cursor != '\0';) {
    const std::size_t literal = std::strcspn(cursor, "#@$");
    sql.append(cursor, literal);
    cursor += literal;
    if (*cursor == '\0') {
      break;
    }
    const char placeholder = *cursor++;
    // Advancing here, before the branches, keeps later placeholders aligned even when '$' inserts
    // nothing. With 7 and "it's", the template a=#, b='$' becomes a=7, b='it''s' when texts are
    // quoted.
    const QueryArgument& argument = TakeArgument(placeholder, arguments, count, next++);
    if (placeholder == '#') {
      AppendInteger(sql, argument);
    } else if (placeholder == '@') {
      sql.append(TextOf(argument));
    } else if (quote_texts) {
      AppendDoublingQuotes(sql, TextOf(argument), '\'');
    }
  }
  return sql;
}

}  // namespace database_detail
