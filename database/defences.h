// Defences: what every SQLite connection of the layer refuses to the SQL it
// runs, so that neither an operator's script or expression nor a hostile
// database file can reach past what the tool promises (damage a file while
// the run reports success, exhaust the machine's memory with one statement,
// make SQLite call code at an address of its choosing).
//
// Every connection gets them as it opens, before its first statement:
//   - SQLite's defensive setting: SQL may not edit the schema table (PRAGMA
//     writable_schema stays without effect), write a virtual table's shadow
//     tables or the raw pages (sqlite_dbpage), switch the journal off, or set
//     the schema's version number;
//   - fts3_tokenizer() with two arguments, which would make SQLite jump
//     through a pointer given as a blob, off;
//   - extension loading off, for the C interface and the SQL function alike;
//   - limits on the size of one statement and of what it builds (see
//     defences.cpp for each value and why).
// The settings hold for the life of the connection, whatever SQL it runs.
//
// The functions the tool does not run (IsRefusedFunction) are found in an
// expression before it runs, and refused in a script as it prepares.

#ifndef VARNOK_DATABASE_DEFENCES_H_
#define VARNOK_DATABASE_DEFENCES_H_

#include <string_view>

class Database;
struct sqlite3;

namespace database_detail {

// Puts every defence on `handle`, which has just opened. Throws
// Database_OpenFailed when SQLite refuses one: a connection without them is
// not used.
void Defend(sqlite3* handle);

}  // namespace database_detail

// Whether `name` (in any letter case) is an SQL function that the tool does
// not run: load_extension(), which loads code into the program, and
// fts3_tokenizer(), which hands out or takes a pointer into it. The settings
// above already make SQLite refuse them as they run; naming them lets a
// caller refuse them before anything runs.
bool IsRefusedFunction(std::string_view name);

// For the tool's own statements only, never around outside SQL (a script, an
// expression): while it lives, SQL on `database` may write what the defensive
// setting keeps it from writing, such as the shadow tables in which a
// virtual table keeps its content. The setting is put back as it was when it
// ends. Throws Database_QueryFailed when the connection is closed.
class Database_DefensiveLift {
 public:
  explicit Database_DefensiveLift(Database& database);
  ~Database_DefensiveLift();

  Database_DefensiveLift(const Database_DefensiveLift&) = delete;
  Database_DefensiveLift& operator=(const Database_DefensiveLift&) = delete;

 private:
  sqlite3* handle_;
  int was_on_ = 1;
};

#endif  // VARNOK_DATABASE_DEFENCES_H_
