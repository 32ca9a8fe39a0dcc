// Database_StatementReads: what a statement would read, as SQLite sees it
// while it prepares the statement (nothing runs). It tells a caller whether
// a piece of outside SQL, such as an expression, reaches beyond the table it
// was written for.

#ifndef VARNOK_DATABASE_STATEMENT_READS_H_
#define VARNOK_DATABASE_STATEMENT_READS_H_

#include <set>
#include <string>
#include <utility>

class Database;

struct Database_StatementReads {
  // (schema, table) of every table whose columns the statement reads.
  std::set<std::pair<std::string, std::string>> tables;
  // Every function it calls, in lower case.
  std::set<std::string> functions;
  // Its SELECTs, subqueries included (a subquery may name a table without
  // reading a column of it, which no entry of `tables` would show).
  int selects = 0;
};

// Prepares `sql` on `database` and finalises it. The connection must have no
// authorizer of its own. Throws Database_QueryFailed when `sql` does not
// prepare.
Database_StatementReads ReadsOf(Database& database, const std::string& sql);

#endif  // VARNOK_DATABASE_STATEMENT_READS_H_
