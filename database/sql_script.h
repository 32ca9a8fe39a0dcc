// SQL script files: cutting a script into statements, and
// Database::ExecuteFile, which runs a script all or nothing.
//
// Database::ExecuteFile(filename) runs the statements of a script file, cut as
// SplitStatements cuts them, in file order in one transaction, so that a
// failing statement leaves none of the script's tables or rows behind. The
// file is never held whole: it is read twice, a block at a time, so memory is
// bounded by its biggest statement (and the statements that wait for the
// commit, below), not by its size. The first reading checks the whole file and
// notes its ATTACH statements before anything runs; the second runs it.
//
// The script's own top-level BEGIN / COMMIT / END are absorbed into the one
// transaction. A statement that ends the transaction some other way (a
// top-level ROLLBACK) throws Database_QueryFailed ("the statement ended the
// script's transaction early", code 0, with the script and line as below), so
// that what follows it cannot commit on its own. A line whose first byte is '#'
// between statements is skipped, as SQLite's shell skips it (SplitStatements).
//
// Some statements SQLite refuses inside a transaction, or ignores there
// without a word; they run outside it, in script order. Which ones is read from
// each statement's leading tokens (comments and letter case do not matter),
// never guessed from an error:
//   - VACUUM (any form), DETACH, and PRAGMA [schema.]synchronous,
//     journal_mode, foreign_keys or temp_store setting a value (a switch into
//     WAL is refused silently in a transaction that has written; foreign_keys
//     is a no-op in any transaction);
//   - ATTACH, which later statements may use.
// The transaction begins at the script's first statement that writes, as
// SQLite judges the prepared statement (sqlite3_stmt_readonly). Everything
// before it runs first, outside any transaction: it writes nothing, so the
// all-or-nothing rule loses nothing. After it, the statements above wait and
// run after the commit, in script order; the ATTACH statements of the rest of
// the script run just before the transaction begins. PRAGMA page_size and
// auto_vacuum run where they stand (on a file without tables they take effect
// at its first write, afterwards only at a VACUUM), except that one following a
// statement that waits for the commit waits too, so that it still comes after
// that VACUUM or journal-mode switch, as in the script.
//
// So a script that SQLite's shell (which runs each statement on its own)
// installs without an error installs with the same schema and the same
// settings recorded in the file. What cannot be the shell's: a statement after
// the first write that relies on an earlier waiting one having run (a VACUUM
// INTO copy sees the whole script's tables, foreign keys switched on after
// the first write do not act on the script's later statements). A waiting
// statement that fails does so after the commit: the tables stay.
//
// A script cannot reach a protected file (protected_file.h). While it runs,
// the connection refuses its ATTACH statements, and its VACUUM INTO (which
// SQLite carries out by attaching the target), when the file is named by
// anything but a plain string literal, by a name beginning with "file:" (a
// URI, whose parameters could choose another file layer or mode), or is a
// protected database or one of its companions (resolved relative to the
// current folder as SQLite resolves it, symlinks followed, or the same
// inode). The statement then fails with Database_QueryFailed, code 23
// (SQLite's "not authorized"), and says why, with the name as written:
//   "SQL script '<file>', line <N>: the script may not attach '<name>': it is
//   a protected database, only read in this run"
// or "...: it belongs to a protected database, only read in this run", "...:
// a URI may choose another file layer or mode", "the script may not attach a
// file named by an expression: only a string literal may name it"; "vacuum
// into" instead of "attach" for VACUUM INTO. The refusal ends with the
// script. Attaching and writing any other file (a scratch database) works.
//
// Nor does a script call a function that the tool does not run
// (IsRefusedFunction, defences.h), in its own statements or in the triggers
// they fire: the statement fails as it prepares, with SQLite's code 1 and
//   "SQL script '<file>', line <N>: the script may not call
//   load_extension(), which the tool does not run".
//
// The connection's foreign-key setting is put back as it was before the
// script, when the script succeeds and when it fails: a later writer on the
// connection must not have its rows checked against parents it has not copied
// yet.
//
// Throws std::runtime_error("Cannot read SQL script '<file>': <reason>") when
// the file cannot be read or is no regular file (script_file.h),
// std::runtime_error("SQL script '<file>' contains a
// zero byte") for a file holding one (SQLite would read each statement only up
// to it); the first reading finds both, before anything of the script runs.
//
// Throws Database_QueryFailed with SQLite's code when a statement, BEGIN or
// COMMIT fails: "SQL script '<file>', line <N>: <SQLite's text>", N the
// 1-based line of the statement's first token (blanks and comments before it
// skipped). A BEGIN carries the line of the script's first statement that
// writes, the COMMIT that of the script's own last COMMIT or END. Without a
// line (a script without COMMIT, a transaction already open on the
// connection, refused before anything of the script runs) the message is
// "SQL script '<file>': <SQLite's text>".
//
// Throws std::runtime_error("SQL script '<file>' changed while it ran") when
// the second reading does not find an ATTACH statement where the first one
// found it (the first one's ATTACH statements may have run before the
// transaction).

// Database::ExecuteFileInTransaction(filename) runs a script as one more step
// of a transaction that the caller has open on the connection (a data step
// after rows were written, say), so that the caller's commit or rollback
// takes the script's changes with everything else. It reads and checks the
// whole file first, as ExecuteFile does (the same messages for a file it
// cannot read or one holding a zero byte), cuts it as SplitStatements cuts it
// and runs the statements in file order, under the same guard. The
// script's own top-level BEGIN / COMMIT / END are absorbed. A statement that
// cannot be a step of an open transaction is refused before it runs:
// VACUUM, ATTACH, DETACH and the PRAGMAs that ExecuteFile runs outside its
// transaction (synchronous, journal_mode, foreign_keys, temp_store set to a
// value). Every failure is Database_QueryFailed "SQL script '<file>', line
// <N>: <why>" (SQLite's text and code for a failing statement; for a refused
// statement "the statement cannot run inside the open transaction",
// for one that ended the transaction, a top-level ROLLBACK, "the statement
// ended the transaction early"); without an open transaction, "SQL script
// '<file>': no transaction is open" before anything runs. What the script
// did before a failure stays in the caller's transaction, for the caller to
// roll back.

#ifndef VARNOK_DATABASE_SQL_SCRIPT_H_
#define VARNOK_DATABASE_SQL_SCRIPT_H_

#include <string>
#include <vector>

// Cuts an SQL script after each ';' that completes a statement in SQLite's own
// eyes, so a ';' inside a literal, a quoted name, a comment or a trigger body
// stays put. The statements are kept without their final ';' and otherwise
// unchanged (blanks and comments before them included); pieces holding only
// blanks (space, tab, CR, LF) are dropped, a piece holding only comments is
// kept. The script's own BEGIN / COMMIT / END statements are still present.
//
// A line whose first byte is '#' while no statement is in progress
// (everything since the end of the previous statement is blanks and
// comments, none left open) is dropped whole, up to and with its line feed,
// as SQLite's shell skips such lines. A '#' anywhere else stays in the
// statement, and SQLite reports it when the statement runs.
std::vector<std::string> SplitStatements(const std::string& script);

#endif  // VARNOK_DATABASE_SQL_SCRIPT_H_
