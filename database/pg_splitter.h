// Cutting a PostgreSQL script into statements as PostgreSQL's own tools read
// it, so that a ';' inside any of these stays put:
//   - standard strings '...' ('' inside), and strings of the kinds that
//     share their quoting (B'', X'', N'', U&'');
//   - escape strings E'...' (also e''), where a backslash escapes the next
//     byte (\' and \\);
//   - dollar quotes $tag$...$tag$ (the tag empty or an identifier; $1 is a
//     parameter, and a '$' inside an identifier is part of it);
//   - quoted identifiers "..." ("" inside), U&"..." too;
//   - line comments -- and block comments /* */, which nest;
//   - parentheses (a rule's action list), and the BEGIN ... END body of a
//     CREATE [OR REPLACE] FUNCTION or PROCEDURE written in SQL (CASE ... END
//     counted inside it), as psql counts them.
// Standard strings are read with standard_conforming_strings on (the server's
// default since 9.1): a backslash in them is an ordinary byte.
//
// A backslash outside every literal and comment starts a psql meta-command
// (psql reads one there, at a line's start or after a statement): it cannot
// run through a connection, so it is kept as a statement of its own, marked,
// up to the end of its line, for the runner to refuse with its line.

#ifndef VARNOK_DATABASE_PG_SPLITTER_H_
#define VARNOK_DATABASE_PG_SPLITTER_H_

#include <string>
#include <string_view>
#include <vector>

struct Database_PgScriptStatement {
  // Without its final ';', with the blanks and comments before it.
  std::string text;
  // The 1-based line of its first token.
  int line = 0;
  // A psql meta-command (text is the command, from its backslash to the end
  // of its line), not SQL.
  bool meta_command = false;
  // Its first words outside literals and comments, in upper case (at most
  // kLeadingWords): what the runner decides by, whatever the comments and the
  // letter case.
  std::vector<std::string> leading_words;
  static constexpr std::size_t kLeadingWords = 6;
};

// Pieces without a token (blanks and comments only) are dropped; a last
// statement without its ';' is kept.
std::vector<Database_PgScriptStatement> SplitPgScript(std::string_view script);

#endif  // VARNOK_DATABASE_PG_SPLITTER_H_
