// Internal to database/: cutting an SQL script into statements as its bytes
// arrive, so that a script of any size is never held whole; the biggest single
// statement bounds the memory. SplitStatements (sql_script.h) and
// Database::ExecuteFile cut with it, so both cut alike.
//
// The cuts are those SplitStatements documents: after each ';' that completes
// a statement in SQLite's own eyes, blank pieces dropped. A line whose first
// byte is '#' while no statement is in progress (everything since the end of
// the previous statement is blanks and comments) is skipped whole, up to and
// with its line feed, as SQLite's shell skips it; a '#' anywhere else is SQL.

#ifndef VARNOK_DATABASE_SQL_SPLITTER_H_
#define VARNOK_DATABASE_SQL_SPLITTER_H_

#include <deque>
#include <string>
#include <string_view>

#include "database/sql_lexer.h"

namespace database_detail {

struct ScriptStatement {
  // Without its final ';', with the blanks and comments before it.
  std::string text;
  // The 1-based line of its first token; for a piece of comments only, the
  // line where its first comment begins.
  int line = 0;
};

class StatementSplitter {
 public:
  // The next bytes of the script, in order; may be called with any slices.
  void Feed(std::string_view bytes);
  // The script has ended: the statement in progress, if any, is complete.
  void Finish();
  // Moves the oldest complete statement not yet taken into `statement`;
  // false when there is none.
  bool Take(ScriptStatement& statement);

 private:
  // One byte, with the byte after it ('\0' at the end): each byte must know
  // its successor to tell "--" and "/*" from '-' and '/'.
  void Step(char c, char next);
  void EndPiece();

  QuoteTracker tracker_;
  std::string piece_;
  // The piece holds a token (not only blanks and comments).
  bool in_statement_ = false;
  // The last byte was a blank in code, so a vertical tab is one too.
  bool in_blank_run_ = false;
  int piece_line_ = 0;  // of the piece's first byte that is not blank
  int token_line_ = 0;
  int line_ = 1;
  bool at_line_start_ = true;
  bool skipping_line_ = false;
  bool has_pending_ = false;
  char pending_ = '\0';
  std::deque<ScriptStatement> complete_;
};

}  // namespace database_detail

#endif  // VARNOK_DATABASE_SQL_SPLITTER_H_
