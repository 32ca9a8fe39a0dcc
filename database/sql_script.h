// SQL script files: cutting a script into statements, and
// Database::ExecuteFile, which runs a script all or nothing.
//
// Database::ExecuteFile(filename) reads the whole file before anything runs,
// cuts it with SplitStatements and runs the statements in file order in one
// transaction: a failing statement leaves none of the script's work behind.
// The script's own top-level BEGIN / COMMIT / END are absorbed into the one
// transaction. A statement that ends the transaction some other way (a
// top-level ROLLBACK) throws Database_QueryFailed ("SQL script ended its
// transaction early", code 0), so that what follows it cannot commit on its
// own.
//
// Throws std::runtime_error("Cannot read SQL script '<file>': <reason>") when
// the file cannot be read, std::runtime_error("SQL script '<file>' contains a
// zero byte") for a file holding one (SQLite would read each statement only up
// to it), and Database_QueryFailed when a statement, BEGIN or COMMIT fails
// (among them a transaction already open on the connection, before anything
// of the script runs).

#ifndef VARNOK_DATABASE_SQL_SCRIPT_H_
#define VARNOK_DATABASE_SQL_SCRIPT_H_

#include <string>
#include <vector>

// Cuts an SQL script after each ';' that completes a statement in SQLite's own
// eyes, so a ';' inside a literal, a quoted name, a comment or a trigger body
// stays put. The statements are kept without their final ';' and otherwise
// unchanged (blanks and comments before them included); pieces holding only
// blanks (space, tab, CR, LF) are dropped, a piece holding only comments is kept. The script's own
// BEGIN / COMMIT / END statements are still present.
std::vector<std::string> SplitStatements(const std::string& script);

#endif  // VARNOK_DATABASE_SQL_SCRIPT_H_
