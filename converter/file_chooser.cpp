/*
 * Asks the operator for a file name and turns the answer into a normalised absolute path. On a
 * terminal the line is read through libedit with Tab completion; otherwise one plain line is taken
 * from stdin. The line editor's callbacks share one prompt state, which has to outlive the editor.
 * Typed answers and the folder part of a completion go through the same path resolution, so both
 * mean the same place. An unusable name is warned about and asked for again, while an empty answer
 * or the end of input ends the choice with an exception.
 */
#include "converter/file_chooser.h"

#include <fnmatch.h>
#include <histedit.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "console/console.h"

namespace {

// Compared as a literal in MatchesPattern: as a glob it would demand a dot and leave out a name
// such as "README".
constexpr std::string_view kEveryFile = "*.*";

// ---------------------------------------------------------------- paths

std::string CurrentFolder() {
  return std::filesystem::current_path().string();
}

// An empty HOME counts as unset; the password database is asked next, and the root folder is the
// last resort.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
    return user->pw_dir;
  }
  return "/";
}

// "~name" is not a home reference here, so AbsolutePath takes it as a relative name.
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
  // The folder is checked even when the file need not exist, since a new file can only be created
  // in an existing folder.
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
  // errno still holds the reason of the stat above, so no other call may come between them.
  if (errno == ENOENT && must_exist) {
    Console::Wrn("File not found: %s", path.c_str());
    return false;
  }
  // Any other reason (no permission, say) is reported by the open that follows.
  return true;
}

// ---------------------------------------------------------------- reading an answer

std::string WithoutLineEnd(std::string line) {
  if (line.ends_with('\n')) {
    line.pop_back();
    if (line.ends_with('\r')) {
      line.pop_back();
    }
  }
  return line;
}

// Reads through stdio, so that the bytes after this line stay buffered for
// whoever reads stdin next.
std::optional<std::string> ReadLine(FILE* input) {
  char* buffer = nullptr;
  size_t capacity = 0;
  const ssize_t length = getline(&buffer, &capacity, input);
  // getline can allocate the buffer even when it fails, so ownership is taken before the length is
  // checked.
  const std::unique_ptr<char, void (*)(void*)> owner(buffer, &std::free);
  // A negative length means end of input or an error; an empty line has length 1 and comes back as
  // an empty string.
  if (length < 0) {
    return std::nullopt;
  }
  return WithoutLineEnd(std::string(buffer, static_cast<size_t>(length)));
}

// What the editor's callbacks need; reached through the editor's client data.
struct PromptState {
  FILE* output = stdout;
  std::string prompt;
  std::string pattern;
  std::string current_folder;
  std::string home;
};

PromptState& StateOf(EditLine* editor) {
  void* data = nullptr;
  el_get(editor, EL_CLIENTDATA, &data);
  return *static_cast<PromptState*>(data);
}

char* PromptText(EditLine* editor) {
  return StateOf(editor).prompt.data();
}

void ShowChoices(FILE* output, const std::vector<std::string>& choices) {
  std::string listing = "\n";
  for (const std::string& choice : choices) {
    listing += choice;
    listing += "  ";
  }
  listing += '\n';
  std::fputs(listing.c_str(), output);
  std::fflush(output);
}

// Bound to Tab. The editor is C: nothing may be thrown through it.
unsigned char CompleteAtCursor(EditLine* editor, int /*key*/) noexcept {
  try {
    const PromptState& state = StateOf(editor);
    const LineInfo* line = el_line(editor);
    // The editor's buffer is not null-terminated, so the length comes from the cursor. Text to the
    // right of the cursor plays no part in the completion.
    const std::string typed(line->buffer, static_cast<size_t>(line->cursor - line->buffer));
    const Completion completion =
        CompletePath(typed, state.pattern, state.current_folder, state.home);
    if (!completion.insertion.empty()) {
      return el_insertstr(editor, completion.insertion.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
    }
    if (completion.choices.empty()) {
      return CC_ERROR;
    }
    ShowChoices(state.output, completion.choices);
    // The listing has moved the terminal off the input line, so the prompt and the typed text must
    // be drawn again below it.
    return CC_REDISPLAY;
  } catch (...) {
    return CC_ERROR;
  }
}

using EditorPtr = std::unique_ptr<EditLine, void (*)(EditLine*)>;

std::optional<std::string> ReadOnTerminal(PromptState& state) {
  EditorPtr editor(el_init("varnok-convert", stdin, state.output, stderr), &el_end);
  if (!editor) {
    return ReadLine(stdin);
  }
  // Set first, because the prompt and completion callbacks find their state through it.
  el_set(editor.get(), EL_CLIENTDATA, &state);
  el_set(editor.get(), EL_PROMPT, &PromptText);
  el_set(editor.get(), EL_EDITOR, "emacs");
  // Gives the terminal its settings back if the operator interrupts the program.
  el_set(editor.get(), EL_SIGNAL, 1);
  // The wide form keeps the caller's strings; the narrow one copies them and
  // never frees the copies.
  el_wset(editor.get(), EL_ADDFN, L"varnok-complete", L"Complete a folder or file name",
          &CompleteAtCursor);
  // The binding refers to the function by name, so it must come after the function is added, and
  // after the choice of editor, which loads its own key map. The null pointer ends the argument
  // list.
  el_set(editor.get(), EL_BIND, "^I", "varnok-complete", nullptr);

  int count = 0;
  const char* line = el_gets(editor.get(), &count);
  if (line == nullptr || count <= 0) {
    return std::nullopt;
  }
  // The line belongs to the editor and is copied before the editor is destroyed on return.
  return WithoutLineEnd(std::string(line, static_cast<size_t>(count)));
}

// Only the first filter entry counts: the title "Open" with the display text "Databases" gives
// "Open [Databases]: ".
PromptState MakePromptState(const std::string& title, FileFilter filter,
                            const std::string& current_folder, const std::string& home) {
  PromptState state;
  state.prompt = title;
  if (!filter.empty()) {
    state.prompt += " [";
    state.prompt += filter.front().display_text;
    state.prompt += "]";
  }
  state.prompt += ": ";
  state.pattern = filter.empty() ? kEveryFile : filter.front().pattern;
  state.current_folder = current_folder;
  state.home = home;
  // The prompt line goes where the operator sees it, also when only stdout is
  // redirected to a log.
  if (isatty(STDOUT_FILENO) == 0 && isatty(STDERR_FILENO) == 1) {
    state.output = stderr;
  }
  return state;
}

// ---------------------------------------------------------------- completion

std::string CommonBeginning(const std::vector<std::string>& names) {
  // The list must not be empty. Each name can only shorten the result: "data.db" and "data2.db"
  // leave "data".
  std::string common = names.front();
  for (const std::string& name : names) {
    const auto differ = std::mismatch(common.begin(), common.end(), name.begin(), name.end());
    common.erase(differ.first, common.end());
  }
  return common;
}

}  // namespace

std::string PickFile(const std::string& title, FileFilter filter, bool must_exist) {
  const std::string current_folder = CurrentFolder();
  const std::string home = HomeFolder();
  PromptState state = MakePromptState(title, filter, current_folder, home);
  const bool on_terminal = isatty(STDIN_FILENO) == 1;
  for (;;) {
    const std::optional<std::string> answer = on_terminal ? ReadOnTerminal(state) : ReadLine(stdin);
    // Without this exit, the end of input would make the loop ask forever.
    if (!answer || answer->empty()) {
      throw std::runtime_error("You didn't pick a file!");
    }
    std::string path = AbsolutePath(*answer, current_folder, home);
    if (IsUsableChoice(path, must_exist)) {
      return path;
    }
  }
}

// Works on the text alone, without looking at the disk, so ".." removes the preceding segment even
// if that is a symbolic link. From "/home/x", "../b.db" becomes "/home/b.db".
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

  // The segments are views into full, which must stay unchanged until they are joined.
  std::vector<std::string_view> segments;
  const std::string_view rest(full);
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view segment = rest.substr(start, end - start);
    if (segment == "..") {
      // A ".." at the root stays at the root.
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

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern == kEveryFile) {
    return true;
  }
  // Case is ignored, so "*.db" also matches "X.DB".
  return fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), FNM_CASEFOLD) == 0;
}

Completion CompletePath(const std::string& typed, std::string_view pattern,
                        const std::string& current_folder, const std::string& home) {
  if (typed == "~") {
    // The slash turns "~" into a folder, so the next Tab completes inside the home folder.
    return {"/", {}};
  }
  const size_t slash = typed.rfind('/');
  // "src/ma" splits into the folder part "src/" and the beginning "ma".
  const std::string folder_part = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  const std::string beginning = slash == std::string::npos ? typed : typed.substr(slash + 1);
  const std::string folder =
      folder_part.empty() ? current_folder : AbsolutePath(folder_part, current_folder, home);

  std::vector<std::string> folders;
  std::vector<std::string> matching_files;
  std::vector<std::string> other_files;
  // With error codes, a folder that cannot be read ends the loop instead of throwing; names
  // gathered so far are still used.
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    // Hidden names are offered only once the operator has typed the leading dot.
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
  // Files outside the pattern are offered only when no file matches it; folders are offered either
  // way.
  const std::vector<std::string>& files = matching_files.empty() ? other_files : matching_files;
  candidates.insert(candidates.end(), files.begin(), files.end());
  if (candidates.empty()) {
    return {};
  }
  std::sort(candidates.begin(), candidates.end());

  Completion completion;
  // Every candidate starts with the typed beginning, so the cut is within range. With "da" typed,
  // "data.db" and "data2.db" insert "ta".
  completion.insertion = CommonBeginning(candidates).substr(beginning.size());
  // Choices are listed only when nothing more can be inserted. A single name already typed in full
  // yields neither, which CompleteAtCursor reports as an error.
  if (completion.insertion.empty() && candidates.size() > 1) {
    completion.choices = std::move(candidates);
  }
  return completion;
}
