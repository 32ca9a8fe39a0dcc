/*
 * Reads one line with getline and strips its line end.
 */
#include "front/answer_line.h"

#include <cstdlib>
#include <memory>

namespace {

std::string WithoutLineEnd(std::string line) {
  if (line.ends_with('\n')) {
    line.pop_back();
    if (line.ends_with('\r')) {
      line.pop_back();
    }
  }
  return line;
}

}  // namespace

std::optional<std::string> ReadAnswerLine(std::FILE* input) {
  char* buffer = nullptr;
  size_t capacity = 0;
  const ssize_t length = getline(&buffer, &capacity, input);
  // getline may allocate even when it fails, so the buffer gets its owner before the length is
  // looked at.
  const std::unique_ptr<char, void (*)(void*)> owner(buffer, &std::free);
  if (length < 0) {
    return std::nullopt;
  }
  return WithoutLineEnd(std::string(buffer, static_cast<size_t>(length)));
}
