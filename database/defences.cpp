#include "database/defences.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "database/connection.h"
#include "database/exception.h"
#include "database/sqlite_failure.h"

namespace {

struct Setting {
  int option;
  int value;
  const char* name;
};

// The connection's switches, each checked after it is set: a build of SQLite
// that does not know one refuses it, and the connection is then not used.
constexpr Setting kSettings[] = {
    {SQLITE_DBCONFIG_DEFENSIVE, 1, "its defensive setting"},
    {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, "fts3_tokenizer() with two arguments"},
    {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "extension loading"},
};

struct Limit {
  int id;
  int value;
};

// What one statement may hold and build. SQLite lowers a value above its
// build's own ceiling to that ceiling; each value here is at most the default
// of SQLite's sources, so that a build with higher ceilings is bounded too,
// and at least what every file and script made by a default build needs.
constexpr Limit kLimits[] = {
    // The biggest text or blob, one row's values, one value a function makes
    // (randomblob, zeroblob, printf's padding, group_concat): SQLite's
    // default, so that every value any default build could store copies.
    {SQLITE_LIMIT_LENGTH, 1'000'000'000},
    // One statement's text, held whole while it is parsed: a tenth of the
    // default. The tool's own statements take a few kilobytes; a script's
    // statement may hold a blob of 50 MB in hex, or a million rows of VALUES.
    {SQLITE_LIMIT_SQL_LENGTH, 100'000'000},
    // The columns of a table, an index, a result or a VALUES row: SQLite's
    // default, since a table of a default build has at most that many.
    {SQLITE_LIMIT_COLUMN, 2000},
    // The depth of an expression's tree, which the parser and the code
    // generator walk recursively: SQLite's default, deep enough for the long
    // OR chains of a generated CHECK, and far from the thread's stack end.
    {SQLITE_LIMIT_EXPR_DEPTH, 1000},
    // The terms of one compound SELECT, each compiled recursively: SQLite's
    // default (a multi-row VALUES is not one).
    {SQLITE_LIMIT_COMPOUND_SELECT, 500},
    // The instructions of one compiled statement, 24 bytes each: half the
    // statement's text, as the densest SQL (a VALUES list of one-digit
    // numbers) compiles to one instruction for two bytes. What compiles to
    // more is a view or a trigger multiplied beyond any use.
    {SQLITE_LIMIT_VDBE_OP, 50'000'000},
    // A function's arguments: SQLite's default and its most.
    {SQLITE_LIMIT_FUNCTION_ARG, 127},
    // Databases attached at once: SQLite's default; the tool attaches one.
    {SQLITE_LIMIT_ATTACHED, 10},
    // A LIKE or GLOB pattern, whose matching time grows with its length:
    // SQLite's default.
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50'000},
    // The highest parameter number, an array of that many values per
    // statement: SQLite's default since 3.32. The tool binds at most 999;
    // scripts and expressions bind none.
    {SQLITE_LIMIT_VARIABLE_NUMBER, 32'766},
    // Triggers firing triggers, each level a frame of registers: SQLite's
    // default. A foreign key's cascade counts as a level too, so that a tree
    // of rows deleted parent by parent needs this depth.
    {SQLITE_LIMIT_TRIGGER_DEPTH, 1000},
    // Threads a sort may start: none, as the tool's connections use one
    // thread each.
    {SQLITE_LIMIT_WORKER_THREADS, 0},
};

// The functions of IsRefusedFunction, in lower case.
constexpr std::string_view kRefusedFunctions[] = {"load_extension", "fts3_tokenizer"};

int DefensiveSetting(sqlite3* handle, int value) {
  int now = -1;
  const int result = sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, value, &now);
  if (result != SQLITE_OK) {
    throw database_detail::QueryFailedWithCode(result);
  }
  return now;
}

}  // namespace

namespace database_detail {

void Defend(sqlite3* handle) {
  for (const Setting& setting : kSettings) {
    int now = -1;
    const int result = sqlite3_db_config(handle, setting.option, setting.value, &now);
    if (result != SQLITE_OK || now != setting.value) {
      throw Database_OpenFailed(
          std::string("SQLite cannot set ") + setting.name + " for a connection of the tool",
          result == SQLITE_OK ? SQLITE_ERROR : result);
    }
  }
  for (const Limit& limit : kLimits) {
    sqlite3_limit(handle, limit.id, limit.value);
  }
}

}  // namespace database_detail

bool IsRefusedFunction(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(kRefusedFunctions), std::end(kRefusedFunctions), lower) !=
         std::end(kRefusedFunctions);
}

Database_DefensiveLift::Database_DefensiveLift(Database& database) : handle_(database.Handle()) {
  was_on_ = DefensiveSetting(handle_, -1);
  DefensiveSetting(handle_, 0);
}

Database_DefensiveLift::~Database_DefensiveLift() {
  try {
    DefensiveSetting(handle_, was_on_);
  } catch (const Database_Exception&) {
    // SQLite refuses a connection setting only for an option it does not
    // know, and it knew this one when the lift began.
  }
}
