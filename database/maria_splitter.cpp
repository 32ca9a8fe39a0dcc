#include "database/maria_splitter.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view kClientCommands[] = {
    "source", "system",  "connect",   "pager", "tee",    "quit",  "exit",
    "charset", "prompt", "rehash",    "nopager", "notee", "print", "ego",
    "go",     "warnings", "nowarning", "edit",  "clear",  "status", "resetconnection"};

bool IsWordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

class Splitter {
 public:
  explicit Splitter(std::string_view script) : script_(script) {}

  std::vector<Database_MariaScriptStatement> Split() {
    while (at_ < script_.size()) {
      if (script_.substr(at_).starts_with(delimiter_)) {
        at_ += delimiter_.size();
        EndStatement(at_ - delimiter_.size());
        continue;
      }
      const char c = script_[at_];
      if (c == '\n') {
        EndWord();
        ++line_;
        ++at_;
      } else if (IsBlank(c)) {
        EndWord();
        ++at_;
      } else if (c == '#' || (c == '-' && Next(1) == '-' &&
                              (at_ + 2 >= script_.size() ||
                               std::iscntrl(static_cast<unsigned char>(Next(2))) ||
                               Next(2) == ' '))) {
        EndWord();
        SkipToLineEnd();
      } else if (c == '/' && Next(1) == '*') {
        EndWord();
        const bool executable = Next(2) == '!' || (Next(2) == 'M' && Next(3) == '!');
        if (executable) {
          MarkToken();
          ReadExecutableComment();
        } else {
          SkipComment();
        }
      } else if (c == '\'' || c == '"' || c == '`') {
        EndWord();
        MarkToken();
        SkipQuoted(c);
      } else if (c == '\\') {
        ClientCommand(at_);
      } else if (!has_token_ && IsWordByte(c) && StartsClientLine()) {
        continue;
      } else {
        MarkToken();
        if (IsWordByte(c)) {
          word_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else {
          EndWord();
        }
        ++at_;
      }
    }
    EndStatement(script_.size());
    return std::move(statements_);
  }

 private:
  char Next(std::size_t ahead) const {
    return at_ + ahead < script_.size() ? script_[at_ + ahead] : '\0';
  }

  void MarkToken() {
    if (!has_token_) {
      has_token_ = true;
      first_line_ = line_;
    }
  }

  void EndWord() {
    if (!word_.empty()) {
      if (words_.size() < Database_MariaScriptStatement::kLeadingWords) {
        words_.push_back(word_);
      }
      word_.clear();
    }
  }

  void SkipToLineEnd() {
    while (at_ < script_.size() && script_[at_] != '\n') {
      ++at_;
    }
  }

  void SkipComment() {
    at_ += 2;
    while (at_ < script_.size() && !(script_[at_] == '*' && Next(1) == '/')) {
      line_ += script_[at_] == '\n' ? 1 : 0;
      ++at_;
    }
    at_ = std::min(at_ + 2, script_.size());
  }

  // A /*!NNNNN ... */ comment: its words, after the version, are the
  // statement's words as the server reads them.
  void ReadExecutableComment() {
    at_ += Next(2) == '!' ? 3U : 4U;
    while (at_ < script_.size() && std::isdigit(static_cast<unsigned char>(script_[at_]))) {
      ++at_;
    }
    while (at_ < script_.size() && !(script_[at_] == '*' && Next(1) == '/')) {
      const char c = script_[at_];
      line_ += c == '\n' ? 1 : 0;
      if (IsWordByte(c)) {
        word_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      } else {
        EndWord();
      }
      ++at_;
    }
    EndWord();
    at_ = std::min(at_ + 2, script_.size());
  }

  void SkipQuoted(char quote) {
    ++at_;
    while (at_ < script_.size()) {
      const char c = script_[at_];
      if (c == '\\' && quote != '`') {
        line_ += Next(1) == '\n' ? 1 : 0;
        at_ += 2;
        continue;
      }
      line_ += c == '\n' ? 1 : 0;
      ++at_;
      if (c == quote) {
        if (at_ < script_.size() && script_[at_] == quote) {
          ++at_;
          continue;
        }
        return;
      }
    }
    at_ = std::min(at_, script_.size());
  }

  // At the first word of a statement: a DELIMITER line, or one of the
  // client's long commands. True when it was one (and is consumed).
  bool StartsClientLine() {
    std::size_t end = at_;
    while (end < script_.size() && IsWordByte(script_[end])) {
      ++end;
    }
    const std::string_view word = script_.substr(at_, end - at_);
    const bool followed_by_blank =
        end >= script_.size() || IsBlank(script_[end]) || script_[end] == '\n';
    if (EqualsIgnoringCase(word, "delimiter") && followed_by_blank) {
      std::size_t from = end;
      while (from < script_.size() && IsBlank(script_[from])) {
        ++from;
      }
      std::size_t to = from;
      while (to < script_.size() && !IsBlank(script_[to]) && script_[to] != '\n') {
        ++to;
      }
      if (to == from) {
        ClientCommand(at_);
        return true;
      }
      delimiter_ = std::string(script_.substr(from, to - from));
      at_ = to;
      SkipToLineEnd();
      start_ = at_;
      return true;
    }
    for (std::string_view command : kClientCommands) {
      if (EqualsIgnoringCase(word, command) &&
          (followed_by_blank || script_.substr(end).starts_with(delimiter_))) {
        ClientCommand(at_);
        return true;
      }
    }
    return false;
  }

  // The statement from `from` to the end of its line is a client command.
  void ClientCommand(std::size_t from) {
    MarkToken();
    SkipToLineEnd();
    std::string_view command = script_.substr(from, at_ - from);
    while (!command.empty() && std::isspace(static_cast<unsigned char>(command.back()))) {
      command.remove_suffix(1);
    }
    Database_MariaScriptStatement statement;
    statement.text = std::string(command);
    statement.line = first_line_;
    statement.client_command = true;
    statements_.push_back(std::move(statement));
    Reset(at_);
  }

  void EndStatement(std::size_t end) {
    EndWord();
    if (has_token_) {
      Database_MariaScriptStatement statement;
      statement.text = std::string(script_.substr(start_, end - start_));
      statement.line = first_line_;
      statement.leading_words = std::move(words_);
      statements_.push_back(std::move(statement));
    }
    Reset(at_);
  }

  void Reset(std::size_t start) {
    start_ = start;
    has_token_ = false;
    words_.clear();
    word_.clear();
  }

  std::string_view script_;
  std::string delimiter_ = ";";
  std::size_t at_ = 0;
  std::size_t start_ = 0;
  int line_ = 1;
  int first_line_ = 0;
  bool has_token_ = false;
  std::string word_;
  std::vector<std::string> words_;
  std::vector<Database_MariaScriptStatement> statements_;
};

}  // namespace

std::vector<Database_MariaScriptStatement> SplitMariaScript(std::string_view script) {
  return Splitter(script).Split();
}
