/*
 * Reads a text as one shell word in a single pass over its trimmed bytes. `quote` carries the
 * state from byte to byte: no quote open, or the one that must close, and each state treats
 * backslashes and blanks by its own rules.
 */
#include "front/shell_word.h"

namespace {

bool IsBlank(char byte) {
  return byte == ' ' || byte == '\t';
}

}  // namespace

std::optional<std::string> ShellWord(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  std::string word;
  char quote = '\0';  // the quote that is open, if any
  for (size_t at = 0; at < text.size(); ++at) {
    const char byte = text[at];
    if (quote == '\'') {
      if (byte == '\'') {
        quote = '\0';
      } else {
        word += byte;
      }
    } else if (quote == '"') {
      if (byte == '"') {
        quote = '\0';
      } else if (byte == '\\' && at + 1 < text.size() &&
                 std::string_view("\"\\$`").find(text[at + 1]) != std::string_view::npos) {
        // Stepping over the escaped byte here keeps an escaped double quote from closing the
        // quotes.
        word += text[++at];
      } else {
        word += byte;
      }
    } else if (byte == '\'' || byte == '"') {
      // The quote adds nothing to the word and does not end it, so a'b c'd gives "ab cd".
      quote = byte;
    } else if (byte == '\\') {
      if (at + 1 == text.size()) {
        return std::nullopt;
      }
      word += text[++at];
    } else if (IsBlank(byte)) {
      return std::nullopt;
    } else {
      word += byte;
    }
  }
  if (quote != '\0') {
    return std::nullopt;
  }
  return word;
}
