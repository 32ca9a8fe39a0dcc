// Internal to database/: just enough of SQLite's tokenizer to cut scripts
// into statements and to read a statement's leading keywords. It knows
// SQLite's blanks, both comment forms, its four quoting styles and its bare
// identifiers; keywords compare in any letter case.

#ifndef VARNOK_DATABASE_SQL_LEXER_H_
#define VARNOK_DATABASE_SQL_LEXER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace database_detail {

// The bytes that start a run of blanks SQLite skips between tokens: space,
// tab, line feed, form feed and carriage return. A vertical tab is a blank
// only within such a run; one that starts a token SQLite reads as an
// unrecognized token.
bool IsSqlSpace(char c);

// The position of the first byte at or after `at` that is neither blank nor
// inside a comment; an unterminated block comment runs to the end, as SQLite
// reads it.
std::size_t SkipSpaceAndComments(std::string_view text, std::size_t at);

// Follows a script byte by byte and tells whether the byte just read lies
// inside a string literal, a quoted name or a comment. A ';' there can never
// end a statement, so SQLite need not be asked about it: without this, a stray
// quote near the top of a large script would make every later ';' rescan the
// text.
class QuoteTracker {
 public:
  // True when `c` (followed by `next`, or '\0' at the end) is outside every
  // literal, quoted name and comment.
  bool Outside(char c, char next);
  // Where the bytes read so far have left the tracker: in code (outside
  // everything), or inside a comment.
  bool InCode() const { return state_ == State::kCode; }
  bool InComment() const { return state_ != State::kCode && state_ != State::kQuoted; }

 private:
  enum class State {
    kCode,
    kLineComment,
    kBlockCommentStart,
    kBlockComment,
    kBlockCommentEnd,
    kQuoted
  };

  bool EnterFrom(char c, char next);

  State state_ = State::kCode;
  char closing_ = '\0';
};

// Reads the tokens of one statement from its start. Each reader consumes the
// token it was asked for and returns true, or consumes nothing and returns
// false.
class TokenReader {
 public:
  explicit TokenReader(std::string_view text) : text_(text) {}

  // True when nothing but blanks and comments is left.
  bool AtEnd();
  // The next token when it is `keyword` (given in upper case; read in any case).
  bool Keyword(std::string_view keyword);
  // One name: a bare identifier or a quoted one in any of SQLite's quoting
  // styles. `name`, when given, receives it unquoted with its ASCII letters
  // in upper case, as SQLite compares names.
  bool Name(std::string* name = nullptr);
  // The next token when it is the one-byte symbol `symbol`.
  bool Symbol(char symbol);

 private:
  std::size_t Skip();
  std::size_t BareEnd(std::size_t start) const;

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace database_detail

#endif  // VARNOK_DATABASE_SQL_LEXER_H_
