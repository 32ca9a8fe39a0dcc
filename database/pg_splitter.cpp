#include "database/pg_splitter.h"

#include <array>
#include <cctype>

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsWordStart(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return std::isalpha(byte) != 0 || c == '_' || byte >= 0x80;
}

// A '$' continues a word: "a$1" is one identifier, not a word and a quote.
bool IsWordByte(char c) {
  return IsWordStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '$';
}

std::string Upper(std::string_view word) {
  std::string upper(word);
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

class Splitter {
 public:
  explicit Splitter(std::string_view script) : script_(script) {}

  std::vector<Database_PgScriptStatement> Split() {
    while (at_ < script_.size()) {
      StepCode();
    }
    EndStatement(script_.size());
    return std::move(statements_);
  }

 private:
  char At(std::size_t i) const { return i < script_.size() ? script_[i] : '\0'; }

  void StepCode() {
    const char c = script_[at_];
    const char next = At(at_ + 1);
    if (c == '\n') {
      ++line_;
      ++at_;
    } else if (IsBlank(c)) {
      ++at_;
    } else if (c == '-' && next == '-') {
      while (at_ < script_.size() && script_[at_] != '\n') {
        ++at_;
      }
    } else if (c == '/' && next == '*') {
      SkipBlockComment();
    } else if (c == '\\') {
      MetaCommand();
    } else if (c == ';' && parentheses_ == 0 && body_depth_ == 0) {
      EndStatement(at_);
      ++at_;
      start_ = at_;
    } else {
      MarkToken();
      if (c == '\'' || c == '"') {
        SkipQuoted(c, false);
      } else if (c == '$' && SkipDollarQuote()) {
      } else if (IsWordStart(c)) {
        Word();
      } else {
        if (c == '(') {
          ++parentheses_;
        } else if (c == ')' && parentheses_ > 0) {
          --parentheses_;
        }
        ++at_;
      }
    }
  }

  void MarkToken() {
    if (!has_token_) {
      has_token_ = true;
      token_line_ = line_;
    }
  }

  void CountLines(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < script_.size(); ++i) {
      line_ += script_[i] == '\n' ? 1 : 0;
    }
  }

  void SkipBlockComment() {
    int depth = 0;
    do {
      if (script_[at_] == '/' && At(at_ + 1) == '*') {
        ++depth;
        at_ += 2;
      } else if (script_[at_] == '*' && At(at_ + 1) == '/') {
        --depth;
        at_ += 2;
      } else {
        line_ += script_[at_] == '\n' ? 1 : 0;
        ++at_;
      }
    } while (depth > 0 && at_ < script_.size());
  }

  // From the opening quote to after the closing one; a doubled quote stays
  // inside. With `escapes` (an E'' string) a backslash takes the next byte.
  void SkipQuoted(char quote, bool escapes) {
    ++at_;
    while (at_ < script_.size()) {
      const char c = script_[at_];
      if (escapes && c == '\\') {
        CountLines(at_ + 1, at_ + 2);
        at_ += 2;
      } else if (c == quote) {
        if (At(at_ + 1) != quote) {
          ++at_;
          return;
        }
        at_ += 2;
      } else {
        line_ += c == '\n' ? 1 : 0;
        ++at_;
      }
    }
  }

  // At a '$' that no word holds: a dollar quote when a tag follows ($$ or
  // $identifier$), skipped to after its closing tag. False for anything
  // else ($1, a lone '$'), which is left to be read as a byte.
  bool SkipDollarQuote() {
    std::size_t end = at_ + 1;
    if (IsWordStart(At(end))) {
      while (end < script_.size() && IsWordByte(script_[end]) && script_[end] != '$') {
        ++end;
      }
    }
    if (At(end) != '$') {
      return false;
    }
    const std::string_view tag = script_.substr(at_, end + 1 - at_);
    const std::size_t body = end + 1;
    const std::size_t close = script_.find(tag, body);
    const std::size_t after = close == std::string_view::npos ? script_.size() : close + tag.size();
    CountLines(body, after);
    at_ = after;
    return true;
  }

  void Word() {
    const std::size_t begin = at_;
    while (at_ < script_.size() && IsWordByte(script_[at_])) {
      ++at_;
    }
    const std::string word = Upper(script_.substr(begin, at_ - begin));
    if (word == "E" && At(at_) == '\'') {
      SkipQuoted('\'', true);
    }
    if (leading_words_.size() < Database_PgScriptStatement::kLeadingWords) {
      leading_words_.push_back(word);
    }
    CountBody(word);
  }

  // psql's reckoning of a function body in SQL (BEGIN ATOMIC ... END): in a
  // statement that begins CREATE [OR REPLACE] FUNCTION or PROCEDURE, outside
  // parentheses, BEGIN opens a block, CASE inside one opens another, END
  // closes one; a ';' inside a block does not end the statement.
  void CountBody(const std::string& word) {
    const auto& w = leading_words_;
    const auto is_routine = [](const std::string& kind) {
      return kind == "FUNCTION" || kind == "PROCEDURE";
    };
    const bool routine = w.size() >= 2 && w[0] == "CREATE" &&
                         (is_routine(w[1]) ||
                          (w.size() >= 4 && w[1] == "OR" && w[2] == "REPLACE" && is_routine(w[3])));
    if (!routine || parentheses_ != 0) {
      return;
    }
    if (word == "BEGIN") {
      ++body_depth_;
    } else if (word == "CASE" && body_depth_ >= 1) {
      ++body_depth_;
    } else if (word == "END" && body_depth_ > 0) {
      --body_depth_;
    }
  }

  void MetaCommand() {
    EndStatement(at_);
    const std::size_t begin = at_;
    while (at_ < script_.size() && script_[at_] != '\n') {
      ++at_;
    }
    Database_PgScriptStatement meta;
    meta.text = std::string(script_.substr(begin, at_ - begin));
    while (!meta.text.empty() && IsBlank(meta.text.back())) {
      meta.text.pop_back();
    }
    meta.line = line_;
    meta.meta_command = true;
    statements_.push_back(std::move(meta));
    start_ = at_;
  }

  void EndStatement(std::size_t end) {
    if (has_token_) {
      Database_PgScriptStatement statement;
      statement.text = std::string(script_.substr(start_, end - start_));
      statement.line = token_line_;
      statement.leading_words = std::move(leading_words_);
      statements_.push_back(std::move(statement));
    }
    has_token_ = false;
    leading_words_.clear();
    parentheses_ = 0;
    body_depth_ = 0;
    start_ = end;
  }

  std::string_view script_;
  std::size_t at_ = 0;
  std::size_t start_ = 0;
  int line_ = 1;
  int token_line_ = 0;
  bool has_token_ = false;
  int parentheses_ = 0;
  int body_depth_ = 0;
  std::vector<std::string> leading_words_;
  std::vector<Database_PgScriptStatement> statements_;
};

}  // namespace

std::vector<Database_PgScriptStatement> SplitPgScript(std::string_view script) {
  return Splitter(script).Split();
}
