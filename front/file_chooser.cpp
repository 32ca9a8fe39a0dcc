#include "front/file_chooser.h"

#include <fnmatch.h>
#include <histedit.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "console/console.h"
#include "database/pg_connection.h"
#include "front/answer_line.h"

namespace {

constexpr std::string_view kEveryFile = "*.*";

// ---------------------------------------------------------------- paths

std::string CurrentFolder() {
  return std::filesystem::current_path().string();
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
    return user->pw_dir;
  }
  return "/";
}

bool StartsWithHome(std::string_view name) {
  return name == "~" || name.starts_with("~/");
}

// The folder part of a normalised absolute path ("/" for a name in the root).
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Warns and returns false for a name the operator has to correct.
bool IsUsableChoice(const std::string& path, bool must_exist) {
  const std::string folder = ParentFolder(path);
  if (!IsFolder(folder)) {
    Console::Wrn("Folder not found: %s", folder.c_str());
    return false;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      Console::Wrn("Not a file: %s", path.c_str());
      return false;
    }
    return true;
  }
  if (errno == ENOENT && must_exist) {
    Console::Wrn("File not found: %s", path.c_str());
    return false;
  }
  // Any other reason (no permission, say) is reported by the open that follows.
  return true;
}

// Nothing is there; a path that cannot be looked at (no permission) may be.
bool IsMissing(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool IsBlank(char byte) {
  return byte == ' ' || byte == '\t';
}

// ---------------------------------------------------------------- checking an answer

std::optional<std::string> CheckedPath(std::string path, bool must_exist) {
  if (!IsUsableChoice(path, must_exist)) {
    return std::nullopt;
  }
  return path;
}

// The full path of `name` when it can be used; otherwise warns why and returns
// nothing. The one check of a typed answer and of a name given in advance.
// The name as it stands comes first, since a file's name may hold quotes and
// backslashes; where it names nothing, a name that reads as a shell word
// stands for that word, as a shell would take it, and a warning names the
// path so read.
// `name` without its password when it reads as a database server's
// address, also one mistyped with one slash or none (`mariadb:/user:pw@host`,
// `mysql:user:pw@host`): a scheme, ':', and a user's part before an '@'.
// Nothing for a name that does not.
std::optional<std::string> ServerAddressShown(const std::string& name) {
  if (const std::string shown = Database_PgConnection::WithoutPassword(name); shown != name) {
    return shown;
  }
  const std::size_t colon = name.find(':');
  if (colon == 0 || colon == std::string::npos ||
      !std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  const std::size_t user = name.find_first_not_of('/', colon + 1);
  const std::size_t at = name.rfind('@');
  if (user == std::string::npos || at == std::string::npos || at < user) {
    return std::nullopt;
  }
  const std::size_t password = name.find(':', user);
  if (password == std::string::npos || password > at) {
    return name;
  }
  return name.substr(0, password) + name.substr(at);
}

std::optional<std::string> UsablePath(const std::string& name, bool must_exist) {
  // A server's address is no file, and it may hold a password: it is
  // named without it, never as a path made of it.
  if (const std::optional<std::string> shown = ServerAddressShown(name);
      shown && IsMissing(AbsolutePath(name, CurrentFolder(), HomeFolder()))) {
    Console::Wrn("Not a file: %s (a database server's address)", shown->c_str());
    return std::nullopt;
  }
  const std::string current_folder = CurrentFolder();
  const std::string home = HomeFolder();
  const std::string literal = AbsolutePath(name, current_folder, home);
  const std::optional<std::string> word = ShellWord(name);
  if (!word || word->empty() || *word == name || !IsMissing(literal)) {
    return CheckedPath(literal, must_exist);
  }
  return CheckedPath(AbsolutePath(*word, current_folder, home), must_exist);
}

[[noreturn]] void ThrowNoFile() {
  throw std::runtime_error("You didn't pick a file!");
}

// ---------------------------------------------------------------- bytes and characters

constexpr wchar_t kEscapeFirst = 0xDC00;
constexpr wchar_t kEscapeLast = 0xDCFF;
constexpr size_t kInvalid = static_cast<size_t>(-1);
constexpr size_t kIncomplete = static_cast<size_t>(-2);

bool IsEscapedByte(wchar_t character) {
  return character >= kEscapeFirst && character <= kEscapeLast;
}

wchar_t EscapedByte(char byte) {
  return static_cast<wchar_t>(kEscapeFirst + static_cast<unsigned char>(byte));
}

// Decodes the character at the start of `bytes` into `character` and returns
// how many bytes it took; 0 when the bytes begin a character that the next
// ones may complete and `more_may_follow`. A byte that starts no character of
// the locale becomes one escaped byte. (Each character is decoded from the
// initial shift state: right for UTF-8 and every single-byte character set.)
size_t DecodeCharacter(std::string_view bytes, bool more_may_follow, wchar_t& character) {
  std::mbstate_t state{};
  wchar_t decoded = 0;
  const size_t length = std::mbrtowc(&decoded, bytes.data(), bytes.size(), &state);
  if (length == kIncomplete && more_may_follow && bytes.size() < MB_LEN_MAX) {
    return 0;
  }
  if (length == kInvalid || length == kIncomplete || IsEscapedByte(decoded)) {
    character = EscapedByte(bytes.front());
    return 1;
  }
  character = decoded;
  return std::max<size_t>(length, 1);  // 0 stands for a NUL byte, which is one byte
}

// ---------------------------------------------------------------- completion

std::string CommonBeginning(const std::vector<std::string>& names) {
  std::string common = names.front();
  for (const std::string& name : names) {
    const auto differ = std::mismatch(common.begin(), common.end(), name.begin(), name.end());
    common.erase(differ.first, common.end());
  }
  return common;
}

// `text` without a character cut short at its end: names that share only the
// first byte of "ä" and "ü" share no character.
std::string WholeCharacters(std::string text) {
  size_t whole = 0;
  wchar_t character = 0;
  while (whole < text.size()) {
    const size_t length = DecodeCharacter(std::string_view(text).substr(whole), true, character);
    if (length == 0) {
      break;
    }
    whole += length;
  }
  text.resize(whole);
  return text;
}

// ---------------------------------------------------------------- the line editor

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
        on_terminal ? LineEditor::OfThisRun().Read(prompt, pattern) : ReadAnswerLine(stdin);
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

std::wstring WideFromBytes(std::string_view bytes) {
  std::wstring text;
  wchar_t character = 0;
  while (!bytes.empty()) {
    bytes.remove_prefix(DecodeCharacter(bytes, false, character));
    text += character;
  }
  return text;
}

std::string BytesFromWide(std::wstring_view text) {
  std::string bytes;
  char buffer[MB_LEN_MAX];
  for (const wchar_t character : text) {
    if (IsEscapedByte(character)) {
      bytes += static_cast<char>(character - kEscapeFirst);
      continue;
    }
    std::mbstate_t state{};
    const size_t length = std::wcrtomb(buffer, character, &state);
    if (length == kInvalid) {
      bytes += '?';
    } else {
      bytes.append(buffer, length);
    }
  }
  return bytes;
}

std::string AbsolutePath(const std::string& name, const std::string& current_folder,
                         const std::string& home) {
  std::string full;
  if (StartsWithHome(name)) {
    full = home + "/" + name.substr(1);
  } else if (name.starts_with('/')) {
    full = name;
  } else {
    full = current_folder + "/" + name;
  }

  std::vector<std::string_view> segments;
  const std::string_view rest(full);
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view segment = rest.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) {
        segments.pop_back();
      }
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }

  std::string normalised;
  for (const std::string_view segment : segments) {
    normalised += '/';
    normalised += segment;
  }
  return normalised.empty() ? "/" : normalised;
}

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
        word += text[++at];
      } else {
        word += byte;
      }
    } else if (byte == '\'' || byte == '"') {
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

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern == kEveryFile) {
    return true;
  }
  return fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), FNM_CASEFOLD) == 0;
}

Completion CompletePath(const std::string& typed, std::string_view pattern,
                        const std::string& current_folder, const std::string& home) {
  if (typed == "~") {
    return {"/", {}};
  }
  const size_t slash = typed.rfind('/');
  const std::string folder_part = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  const std::string beginning = slash == std::string::npos ? typed : typed.substr(slash + 1);
  const std::string folder =
      folder_part.empty() ? current_folder : AbsolutePath(folder_part, current_folder, home);

  std::vector<std::string> folders;
  std::vector<std::string> matching_files;
  std::vector<std::string> other_files;
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (!name.starts_with(beginning) || (name.starts_with('.') && !beginning.starts_with('.'))) {
      continue;
    }
    std::error_code kind_error;
    if (entries->is_directory(kind_error)) {
      folders.push_back(name + "/");
    } else if (MatchesPattern(name, pattern)) {
      matching_files.push_back(name);
    } else {
      other_files.push_back(name);
    }
  }

  std::vector<std::string> candidates = std::move(folders);
  const std::vector<std::string>& files = matching_files.empty() ? other_files : matching_files;
  candidates.insert(candidates.end(), files.begin(), files.end());
  if (candidates.empty()) {
    return {};
  }
  std::sort(candidates.begin(), candidates.end());

  Completion completion;
  const std::string common = WholeCharacters(CommonBeginning(candidates));
  if (common.size() > beginning.size()) {
    completion.insertion = common.substr(beginning.size());
  }
  if (completion.insertion.empty() && candidates.size() > 1) {
    completion.choices = std::move(candidates);
  }
  return completion;
}
