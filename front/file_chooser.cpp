#include "front/file_chooser.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "console/console.h"
#include "front/answer_line.h"
#include "front/line_editor.h"
#include "front/path_completion.h"
#include "front/usable_path.h"

namespace {

[[noreturn]] void ThrowNoFile() {
  throw std::runtime_error("You didn't pick a file!");
}

std::string PromptFor(const std::string& title, FileFilter filter) {
  std::string prompt = title;
  if (!filter.empty()) {
    prompt += " [";
    prompt += filter.front().display_text;
    prompt += "]";
  }
  return prompt + ": ";
}

}  // namespace

std::string PickFile(const std::string& title, FileFilter filter, bool must_exist,
                     AnswerTest taken_as_written) {
  const std::string prompt = PromptFor(title, filter);
  const std::string_view pattern = filter.empty() ? kEveryFile : filter.front().pattern;
  const bool on_terminal = isatty(STDIN_FILENO) == 1;
  // Whatever a quiet run held back is read before the answer is given.
  Console::ShowHeldWarnings();
  for (;;) {
    const std::optional<std::string> answer =
        on_terminal ? ReadEditedAnswer(prompt, pattern) : ReadAnswerLine(stdin);
    if (!answer || answer->empty()) {
      ThrowNoFile();
    }
    if (taken_as_written != nullptr && taken_as_written(*answer)) {
      return *answer;
    }
    if (std::optional<std::string> path = UsablePath(*answer, must_exist)) {
      return *std::move(path);
    }
    // A script cannot read the warning: its next line answers the next question.
    if (!on_terminal) {
      ThrowNoFile();
    }
  }
}

std::string AcceptFile(const std::string& name, bool must_exist, AnswerTest taken_as_written) {
  if (name.empty()) {
    ThrowNoFile();
  }
  if (taken_as_written != nullptr && taken_as_written(name)) {
    return name;
  }
  std::optional<std::string> path = UsablePath(name, must_exist);
  if (!path) {
    ThrowNoFile();
  }
  return *std::move(path);
}
