#include "front/line_editor.h"

#include <histedit.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "front/answer_line.h"
#include "front/path_completion.h"
#include "front/usable_path.h"
#include "front/wide_text.h"

namespace {

// The one editor of the run: it keeps the history of the answers, and the
// terminal library behind it is set up once (each set-up leaks inside it).
// Destroyed at exit, which gives the terminal its settings back.
class LineEditor {
 public:
  static LineEditor& OfThisRun() {
    static LineEditor editor;
    return editor;
  }

  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // One answer, without its line end; nothing at the end of input.
  std::optional<std::string> Read(const std::string& prompt, std::string_view pattern) {
    if (!editor_) {
      return ReadAnswerLine(stdin);
    }
    prompt_ = WideFromBytes(prompt);
    pattern_ = pattern;
    current_folder_ = CurrentFolder();
    home_ = HomeFolder();
    // What the dialogue printed so far comes before the prompt, also through a pipe.
    std::fflush(stdout);
    std::fflush(stderr);

    int count = 0;
    const wchar_t* line = el_wgets(editor_.get(), &count);
    if (line == nullptr || count <= 0) {
      return std::nullopt;
    }
    std::wstring answer(line, static_cast<size_t>(count));
    while (!answer.empty() && (answer.back() == L'\n' || answer.back() == L'\r')) {
      answer.pop_back();
    }
    if (!answer.empty()) {
      HistEventW event{};
      history_w(history_.get(), &event, H_ENTER, answer.c_str());
    }
    return BytesFromWide(answer);
  }

 private:
  using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;
  using HistoryPtr = std::unique_ptr<HistoryW, void (*)(HistoryW*)>;
  using EditorPtr = std::unique_ptr<EditLine, void (*)(EditLine*)>;

  static constexpr int kRememberedAnswers = 100;

  LineEditor() {
    FILE* output = terminal_ ? terminal_.get() : StreamForThePrompt();
    editor_.reset(el_init("varnok-convert", stdin, output, stderr));
    history_.reset(history_winit());
    if (!editor_ || !history_) {
      editor_.reset();
      return;
    }
    output_ = output;
    HistEventW event{};
    history_w(history_.get(), &event, H_SETSIZE, kRememberedAnswers);
    history_w(history_.get(), &event, H_SETUNIQUE, 1);

    EditLine* editor = editor_.get();
    el_wset(editor, EL_CLIENTDATA, this);
    el_wset(editor, EL_EDITOR, L"emacs");
    el_wset(editor, EL_PROMPT, &PromptText);
    el_wset(editor, EL_GETCFN, &ReadCharacter);
    el_wset(editor, EL_HIST, history_w, history_.get());
    // Gives the terminal its settings back if the operator interrupts the program.
    el_wset(editor, EL_SIGNAL, 1);
    el_wset(editor, EL_ADDFN, L"varnok-complete", L"Complete a folder or file name",
            &CompleteAtCursor);
    el_wset(editor, EL_BIND, L"^I", L"varnok-complete", nullptr);
  }

  ~LineEditor() = default;  // the editor first, then its history, then the terminal

  // The terminal that stdin reads from, for the prompt and the completion
  // lists, whatever stdout and stderr are redirected to; null when it cannot
  // be opened. /dev/tty is the controlling terminal of the process, which is
  // stdin's terminal when stdin's terminal belongs to the process's session.
  static FilePtr OpenTerminal() {
    if (tcgetsid(STDIN_FILENO) != getsid(0)) {
      return FilePtr(nullptr, &std::fclose);
    }
    return FilePtr(std::fopen("/dev/tty", "we"), &std::fclose);
  }

  // Without the terminal device: the output stream that is a terminal.
  static FILE* StreamForThePrompt() {
    return isatty(STDOUT_FILENO) == 0 && isatty(STDERR_FILENO) == 1 ? stderr : stdout;
  }

  static LineEditor& Of(EditLine* editor) {
    void* data = nullptr;
    el_wget(editor, EL_CLIENTDATA, &data);
    return *static_cast<LineEditor*>(data);
  }

  static wchar_t* PromptText(EditLine* editor) { return Of(editor).prompt_.data(); }

  // Reads the terminal a byte at a time and decodes as the locale says.
  // Unlike the editor's own reader, which drops a byte that is not valid in
  // the locale, this one keeps it as an escaped byte, so that the answer
  // holds every byte typed. The editor is C: nothing may be thrown through it.
  static int ReadCharacter(EditLine* editor, wchar_t* character) noexcept {
    std::string& pending = Of(editor).pending_;
    for (;;) {
      if (!pending.empty()) {
        const size_t length = DecodeCharacter(pending, true, *character);
        if (length > 0) {
          pending.erase(0, length);
          return 1;
        }
      }
      char byte = 0;
      const ssize_t count = read(STDIN_FILENO, &byte, 1);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count < 0) {
        return -1;
      }
      if (count == 0) {
        if (pending.empty()) {
          *character = L'\0';
          return 0;
        }
        pending.erase(0, DecodeCharacter(pending, false, *character));
        return 1;
      }
      pending += byte;
    }
  }

  void ShowChoices(const std::vector<std::string>& choices) const {
    std::string listing = "\n";
    for (const std::string& choice : choices) {
      listing += choice;
      listing += "  ";
    }
    listing += '\n';
    std::fputs(listing.c_str(), output_);
    std::fflush(output_);
  }

  // Bound to Tab.
  static unsigned char CompleteAtCursor(EditLine* editor, int /*key*/) noexcept {
    try {
      const LineEditor& self = Of(editor);
      const LineInfoW* line = el_wline(editor);
      const std::string typed = BytesFromWide(
          std::wstring_view(line->buffer, static_cast<size_t>(line->cursor - line->buffer)));
      const Completion completion =
          CompletePath(typed, self.pattern_, self.current_folder_, self.home_);
      if (!completion.insertion.empty()) {
        const std::wstring insertion = WideFromBytes(completion.insertion);
        return el_winsertstr(editor, insertion.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
      }
      if (completion.choices.empty()) {
        return CC_ERROR;
      }
      self.ShowChoices(completion.choices);
      return CC_REDISPLAY;
    } catch (...) {
      return CC_ERROR;
    }
  }

  // Declared in this order so that they go in the reverse one.
  FilePtr terminal_ = OpenTerminal();
  HistoryPtr history_{nullptr, &history_wend};
  EditorPtr editor_{nullptr, &el_end};
  FILE* output_ = stdout;
  std::wstring prompt_;
  std::string pattern_;
  std::string current_folder_;
  std::string home_;
  std::string pending_;  // bytes read that do not make a whole character yet
};

}  // namespace

std::optional<std::string> ReadEditedAnswer(const std::string& prompt, std::string_view pattern) {
  return LineEditor::OfThisRun().Read(prompt, pattern);
}
