/*
 * Turns printf-style calls into finished strings and hands them to the virtual Step and Warning,
 * so an implementing front only ever receives plain text.
 */
#include "converter/reporter.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

__attribute__((format(printf, 1, 0))) std::string Formatted(const char* format,
                                                            std::va_list arguments) {
  std::va_list measuring;
  va_copy(measuring, arguments);
  // Measures on a copy, because vsnprintf uses up the list it reads and the second pass needs it
  // unread. "abc" measures 3 and gets a buffer of 4, for the ending zero.
  const int size = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (size <= 0) {
    return {};
  }
  std::vector<char> text(static_cast<std::size_t>(size) + 1);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  return std::string(text.data(), static_cast<std::size_t>(size));
}

}  // namespace

void ConversionReporter::StepF(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::string text = Formatted(format, arguments);
  va_end(arguments);
  Step(text);
}

void ConversionReporter::WarningF(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::string text = Formatted(format, arguments);
  va_end(arguments);
  Warning(text);
}
