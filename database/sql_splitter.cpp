#include "database/sql_splitter.h"

#include <sqlite3.h>

#include <utility>

namespace database_detail {

namespace {

// The blanks a dropped piece may hold (sql_script.h); a vertical tab or a
// form feed keeps its piece.
bool IsDroppableBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool OnlyDroppableBlanks(const std::string& piece) {
  for (const char c : piece) {
    if (!IsDroppableBlank(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void StatementSplitter::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (has_pending_) {
      Step(pending_, c);
    }
    pending_ = c;
    has_pending_ = true;
  }
}

void StatementSplitter::Finish() {
  if (has_pending_) {
    Step(pending_, '\0');
    has_pending_ = false;
  }
  EndPiece();
}

bool StatementSplitter::Take(ScriptStatement& statement) {
  if (complete_.empty()) {
    return false;
  }
  statement = std::move(complete_.front());
  complete_.pop_front();
  return true;
}

void StatementSplitter::Step(char c, char next) {
  const bool line_start = std::exchange(at_line_start_, c == '\n');
  if (skipping_line_) {
    skipping_line_ = c != '\n';
  } else if (line_start && c == '#' && !in_statement_ && tracker_.InCode()) {
    skipping_line_ = true;
  } else {
    const bool was_code = tracker_.InCode();
    const bool outside = tracker_.Outside(c, next);
    const bool blank = IsSqlSpace(c) || (c == '\v' && was_code && in_blank_run_);
    // The line feed that ends a "--" comment starts a run of blanks.
    in_blank_run_ = blank && tracker_.InCode();
    if (!blank && piece_line_ == 0) {
      piece_line_ = line_;
    }
    // A quote opens a token; "--" and "/*" open a comment.
    if (was_code && !blank && !tracker_.InComment() && !in_statement_) {
      in_statement_ = true;
      token_line_ = line_;
    }
    piece_.push_back(c);
    if (outside && c == ';' && sqlite3_complete(piece_.c_str())) {
      piece_.pop_back();
      EndPiece();
    }
  }
  if (c == '\n') {
    ++line_;
  }
}

void StatementSplitter::EndPiece() {
  if (!OnlyDroppableBlanks(piece_)) {
    complete_.push_back({piece_, in_statement_ ? token_line_ : piece_line_});
  }
  piece_.clear();
  in_statement_ = false;
  in_blank_run_ = false;  // SQLite reads each statement from its own start
  piece_line_ = 0;
  token_line_ = 0;
}

}  // namespace database_detail
