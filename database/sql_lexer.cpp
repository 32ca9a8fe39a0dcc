/*
 * Separates SQL code from quoted text and comments in two independent ways. QuoteTracker is a
 * state machine that must be given every byte once and in order; its state lasts between calls, so
 * the text may arrive in pieces. TokenReader instead keeps a position in a view of one statement,
 * moving past blanks and comments before each token, and the viewed text must outlive it.
 */
#include "database/sql_lexer.h"

#include <algorithm>

namespace database_detail {

namespace {

bool IsIdentifierByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Bytes from 0x80 up count as identifier bytes, so a UTF-8 name stays in one piece; the unsigned
  // cast matters where char is signed.
  return byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool IsSqlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::size_t SkipSpaceAndComments(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (IsSqlSpace(text[at])) {
      do {
        ++at;
      } while (at < text.size() && (IsSqlSpace(text[at]) || text[at] == '\v'));
    } else if (text.substr(at, 2) == "--") {
      const std::size_t end = text.find('\n', at);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(at, 2) == "/*") {
      const std::size_t end = text.find("*/", at + 2);
      at = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return at;
}

// ---------------------------------------------------------------- QuoteTracker

bool QuoteTracker::Outside(char c, char next) {
  switch (state_) {
    case State::kCode:
      return EnterFrom(c, next);
    case State::kLineComment:
      if (c == '\n') {
        state_ = State::kCode;
      }
      return false;
    case State::kBlockCommentStart:
      state_ = State::kBlockComment;  // the '*' of "/*" cannot also close it
      return false;
    case State::kBlockComment:
      if (c == '*' && next == '/') {
        state_ = State::kBlockCommentEnd;
      }
      return false;
    case State::kBlockCommentEnd:
      state_ = State::kCode;
      return false;
    case State::kQuoted:
      if (c == closing_) {
        state_ = State::kCode;  // a doubled quote re-enters at the next byte
      }
      return false;
  }
  return false;
}

// Opening bytes already count as inside. A lone '-' or '/' stays code, so `next` must be the real
// following byte, or a comment opener would be missed.
bool QuoteTracker::EnterFrom(char c, char next) {
  if (c == '\'' || c == '"' || c == '`' || c == '[') {
    state_ = State::kQuoted;
    closing_ = c == '[' ? ']' : c;
    return false;
  }
  if (c == '-' && next == '-') {
    state_ = State::kLineComment;
    return false;
  }
  if (c == '/' && next == '*') {
    state_ = State::kBlockCommentStart;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- TokenReader

std::size_t TokenReader::Skip() {
  // The skipped blanks stay skipped even when the caller then finds no match, which changes
  // nothing for the next reader.
  return at_ = SkipSpaceAndComments(text_, at_);
}

std::size_t TokenReader::BareEnd(std::size_t start) const {
  std::size_t end = start;
  while (end < text_.size() && IsIdentifierByte(text_[end])) {
    ++end;
  }
  return end;
}

bool TokenReader::AtEnd() {
  return Skip() == text_.size();
}

// The whole word is measured before comparing, so BEGINNING does not match BEGIN. A quoted word
// has no bare bytes and matches no keyword.
bool TokenReader::Keyword(std::string_view keyword) {
  const std::size_t start = Skip();
  const std::size_t end = BareEnd(start);
  const std::string_view word = text_.substr(start, end - start);
  const bool same = std::equal(word.begin(), word.end(), keyword.begin(), keyword.end(),
                               [](char a, char b) { return AsciiUpper(a) == b; });
  if (same) {
    at_ = end;
  }
  return same;
}

bool TokenReader::Name(std::string* name) {
  const std::size_t start = Skip();
  if (start == text_.size()) {
    return false;
  }
  const char open = text_[start];
  if (open == '"' || open == '\'' || open == '`' || open == '[') {
    const char close = open == '[' ? ']' : open;
    std::string unquoted;
    for (std::size_t end = start + 1; end < text_.size(); ++end) {
      if (text_[end] != close) {
        unquoted.push_back(AsciiUpper(text_[end]));
        continue;
      }
      // A doubled closing quote is part of the name (not for brackets).
      if (close != ']' && end + 1 < text_.size() && text_[end + 1] == close) {
        unquoted.push_back(close);
        ++end;
        continue;
      }
      // Position and output change only once the closing quote is found, so an unterminated name
      // leaves both as they were. For "a""b" in double quotes the result is A"B.
      at_ = end + 1;
      if (name != nullptr) {
        *name = std::move(unquoted);
      }
      return true;
    }
    return false;
  }
  const std::size_t end = BareEnd(start);
  if (end == start) {
    return false;
  }
  if (name != nullptr) {
    name->clear();
    for (std::size_t i = start; i < end; ++i) {
      name->push_back(AsciiUpper(text_[i]));
    }
  }
  at_ = end;
  return true;
}

bool TokenReader::Symbol(char symbol) {
  const std::size_t start = Skip();
  if (start < text_.size() && text_[start] == symbol) {
    at_ = start + 1;
    return true;
  }
  return false;
}

}  // namespace database_detail
