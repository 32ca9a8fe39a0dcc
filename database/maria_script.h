// Running an install or after-copy script written for the mysql client
// (maria_splitter.h says how it is cut into statements) on a
// Database_MariaConnection.
//
// ExecuteMariaScript(connection, path) reads the whole script and cuts it,
// and refuses it before anything of it runs, naming the script and line:
//   - a client command: Database_QueryFailed "SQL script '<path>', line N:
//     the mysql client's command '<command>' cannot run here: the script
//     must be plain SQL";
//   - a USE of another database than the connection's: "... line N: USE
//     '<name>' would leave the database the script is run in".
// Then it runs the statements one by one in script order. The server
// commits each CREATE, ALTER, DROP and TRUNCATE on its own, so a script
// that fails halfway leaves what ran before the failing statement: taking
// an install back is its caller's (MariaEngine::UndoInstall).
//
// std::runtime_error("Cannot read SQL script '<path>': <reason>") when the
// file cannot be read, std::runtime_error("SQL script '<path>' contains a
// zero byte") for a file that holds one.
//
// A failing statement throws Database_QueryFailed with the server's text and
// code: "SQL script '<path>', line N: <text>" (N of the statement's first
// token).

#ifndef VARNOK_DATABASE_MARIA_SCRIPT_H_
#define VARNOK_DATABASE_MARIA_SCRIPT_H_

#include <string>

class Database_MariaConnection;

void ExecuteMariaScript(Database_MariaConnection& connection, const std::string& path);

// As ExecuteMariaScript, inside the connection's open transaction, so that
// a rollback takes the script's changes back with the rest. Only statements
// that leave the transaction open may run: SELECT, INSERT, UPDATE, DELETE,
// REPLACE, WITH, VALUES, DO, SAVEPOINT, RELEASE SAVEPOINT, ROLLBACK TO
// [SAVEPOINT], and SET but for a SET of autocommit or of the next
// transaction. Any other statement (CREATE, ALTER, DROP, TRUNCATE, a
// COMMIT, a CALL of a routine that might commit...) is refused before
// anything runs: "SQL script '<path>', line N: '<first words>' cannot run
// inside the conversion's transaction: the server would commit it on its
// own".
void ExecuteMariaScriptInTransaction(Database_MariaConnection& connection,
                                     const std::string& path);

#endif  // VARNOK_DATABASE_MARIA_SCRIPT_H_
