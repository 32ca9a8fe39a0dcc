// Running an install script of the application's PostgreSQL schema, all or
// nothing, as Database::ExecuteFile (sql_script.h) runs an SQLite one.
//
// ExecutePgScript(connection, path) reads the whole script, cuts it as
// SplitPgScript does (pg_splitter.h), and only then runs its statements in
// script order in one transaction, so that a failing statement leaves none
// of the script's tables behind.
//
// The script's own top-level BEGIN, START TRANSACTION, COMMIT and END are
// absorbed into the one transaction; a top-level ROLLBACK or ABORT throws
// Database_QueryFailed ("the statement ended the script's transaction early",
// code 0, with the script and line), so that what follows cannot commit on
// its own.
//
// On a connection whose transaction is already open (a dry run, which its
// caller rolls back), the script's transaction is a savepoint of it, and the
// statements below that PostgreSQL refuses in a transaction fail as the
// server says.
//
// Statements that PostgreSQL refuses inside a transaction block are read from
// their leading words (comments and letter case do not matter) and handled by
// the rule the SQLite runner follows: those before the transaction's first
// statement run first, outside it; those after it wait, and run after the
// commit in script order. They are CREATE / DROP DATABASE, CREATE / DROP
// TABLESPACE, ALTER SYSTEM, VACUUM, REINDEX of a DATABASE or SYSTEM or
// CONCURRENTLY, CREATE [UNIQUE] INDEX CONCURRENTLY, DROP INDEX CONCURRENTLY,
// CREATE / DROP SUBSCRIPTION, COMMIT / ROLLBACK PREPARED and DISCARD ALL. A
// waiting statement that fails does so after the commit: the tables stay.
//
// Refused before anything of the script runs, each naming the script and
// line:
//   - a psql meta-command: Database_QueryFailed "SQL script '<path>', line N:
//     the psql meta-command '<command>' cannot run here: the script must be
//     plain SQL". Only \restrict and \unrestrict are skipped: a schema dump
//     wraps its statements in them so that psql runs no meta-command in
//     between, and this runner runs none at all;
//   - a COPY ... FROM STDIN (its data would have to follow inline, as psql
//     reads it): "... line N: COPY ... FROM STDIN cannot run here: the
//     script's rows must be INSERT statements".
// std::runtime_error("Cannot read SQL script '<path>': <reason>") when the file
// cannot be read, std::runtime_error("SQL script '<path>' contains a zero
// byte") for a file that holds one (PostgreSQL takes no zero byte in a
// statement).
//
// A statement, BEGIN or COMMIT that fails throws Database_QueryFailed with
// PostgreSQL's text and code: "SQL script '<path>', line N: <text>" (N of the
// statement's first token; BEGIN carries the line of the transaction's first
// statement), "SQL script '<path>': <text>" for the COMMIT.

#ifndef VARNOK_DATABASE_PG_SCRIPT_H_
#define VARNOK_DATABASE_PG_SCRIPT_H_

#include <string>

class Database_PgConnection;

void ExecutePgScript(Database_PgConnection& connection, const std::string& path);

// As ExecutePgScript, but on an idle connection the script's transaction is
// left open when the script succeeds (true): what the caller writes next
// then commits or rolls back with the script's statements, so that an
// install and the conversion that fills it are one transaction. A script
// with a statement that would wait for the commit (see above) commits and
// runs it as ExecutePgScript does (false), as does a script with no
// statement that runs in a transaction. On a connection whose transaction is
// already open, the same as ExecutePgScript (false).
bool ExecutePgScriptLeavingItOpen(Database_PgConnection& connection, const std::string& path);

#endif  // VARNOK_DATABASE_PG_SCRIPT_H_
