// Cutting a MariaDB or MySQL script into statements as the mysql client
// reads it:
//   - a line "DELIMITER <text>" (any letter case), at the start of a
//     statement, makes <text> the end of each statement from there on (for
//     triggers and routines, whose bodies hold ';'); the line itself is no
//     statement;
//   - a delimiter inside any of these stays put: strings '...' and "..."
//     (a backslash escapes the next byte, a doubled quote is one quote),
//     quoted names `...` (a doubled backquote is one), comments "# ..." and
//     "-- ..." (two dashes and a blank or control character) to the end of
//     the line, and comments /* ... */;
//   - a comment /*! ... */ or /*M! ... */ is the server's to run (what it
//     holds is SQL for the servers of at least the version it names): it
//     stays in the statement's text, a delimiter inside it does not end the
//     statement, and its words (after the version) are the statement's
//     words.
// A mysql client command cannot run through a connection: a backslash
// command (\. file, \G, ...) outside literals and comments, or a statement
// whose first word is one of the client's long commands (source, system,
// connect, pager, tee, quit, exit, charset, prompt, rehash, nopager, notee,
// print, ego, go, warnings, nowarning, edit, clear, status,
// resetconnection), is kept as a statement of its own, marked, for the
// runner to refuse with its line.

#ifndef VARNOK_DATABASE_MARIA_SPLITTER_H_
#define VARNOK_DATABASE_MARIA_SPLITTER_H_

#include <string>
#include <string_view>
#include <vector>

struct Database_MariaScriptStatement {
  // Without its delimiter, with the blanks and comments before it.
  std::string text;
  // The 1-based line of its first token.
  int line = 0;
  // A client command (text is the command as written), not SQL.
  bool client_command = false;
  // Its first words outside literals and comments, in upper case (at most
  // kLeadingWords).
  std::vector<std::string> leading_words;
  static constexpr std::size_t kLeadingWords = 6;
};

// Pieces without a token (blanks and comments only) are dropped; a last
// statement without its delimiter is kept.
std::vector<Database_MariaScriptStatement> SplitMariaScript(std::string_view script);

#endif  // VARNOK_DATABASE_MARIA_SPLITTER_H_
