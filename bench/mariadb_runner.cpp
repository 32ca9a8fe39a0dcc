/*
 * Runs one size of the shape from start to end. MeasureMariaCase prepares FROM, starts a private
 * server, writes the floor's input files and builds the candidates' commands, all before the
 * rounds begin. The candidates share one database, so ResetTo has to run before each of them, and
 * CheckMariaCopy judges what it then holds. ProveTheCheck first tries that check on differences
 * planted on purpose; the rounds start only if it counts them exactly.
 */
#include "bench/mariadb_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "bench/child_process.h"
#include "bench/dataset_cache.h"
#include "bench/mariadb_game.h"
#include "bench/mariadb_rows.h"
#include "bench/mariadb_server.h"
#include "bench/postgres_game.h"
#include "bench/run_support.h"
#include "bench/server_process.h"
#include "bench/sqlite_file.h"
#include "bench/value_text.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// Dropped and created again by each reset, so nothing in it outlives a run.
constexpr char kToDatabase[] = "varnok_to";

// What the pipeline's SELECT reads of a column: the value as the shell
// prints it, but a blob in hexadecimal (the shell's CSV would write its
// bytes raw and cut them at the first NUL), NULL kept NULL.
std::string PipelineExpression(const PgColumn& column) {
  // Without the CASE a NULL blob would turn into an empty text, because SQLite's hex gives an
  // empty string for NULL, and TO would receive an empty blob.
  const std::string name = QuoteIdentifier(column.name);
  if (column.kind == PgKind::kBytea) {
    return "CASE WHEN " + name + " IS NULL THEN NULL ELSE hex(" + name + ") END";
  }
  return name;
}

// LOAD DATA's column list and SET clause for the pipeline's CSV: a blob
// through a variable, UNHEX()ed.
std::string PipelineTarget(const PgTable& table) {
  // For accounts this gives the plain column names with @avatar in the blob's place, followed by
  // SET avatar = UNHEX(@avatar), the names in backquotes. The list must keep the order of the
  // SELECT in PipelineScript, as CSV fields are matched by position. UNHEX of NULL is NULL.
  std::string columns;
  std::string sets;
  for (const PgColumn& column : table.columns) {
    columns += columns.empty() ? "" : ", ";
    if (column.kind == PgKind::kBytea) {
      const std::string variable = "@" + column.name;
      columns += variable;
      sets += (sets.empty() ? " SET " : ", ") + MariaIdentifier(column.name) + " = UNHEX(" +
              variable + ")";
    } else {
      columns += MariaIdentifier(column.name);
    }
  }
  return "(" + columns + ")" + sets;
}

std::string PipelineScript(const Options& options, const MariaServer& server,
                           const std::string& from_path) {
  const std::string client = ShellCommand(server.Client(kToDatabase));
  // With pipefail a failing sqlite3 fails the whole pipe even when the client succeeds on the rows
  // it got, and -e then stops the script at that table.
  std::string script = "set -euo pipefail\n";
  // Foreign key checks stay on here, so the table list must name accounts before characters.
  for (const PgTable& table : PostgresGameTables()) {
    std::string select;
    for (const PgColumn& column : table.columns) {
      select += (select.empty() ? "" : ", ") + PipelineExpression(column);
    }
    select = "SELECT " + select + " FROM " + QuoteIdentifier(table.name);
    // The client's standard input carries the rows, so the SQL has to come through -e. The empty
    // ESCAPED BY makes a backslash in the CSV plain data. With an enclosing character set, LOAD
    // DATA reads an unquoted NULL as NULL, which is what the shell's -nullvalue prints.
    const std::string load =
        "SET time_zone = '+00:00'; LOAD DATA LOCAL INFILE '/dev/stdin' "
        "INTO TABLE " +
        MariaIdentifier(table.name) +
        " CHARACTER SET utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY "
        "ENCLOSED BY '\"' ESCAPED BY '' " +
        PipelineTarget(table);
    // Both the SELECT and the LOAD DATA contain quotes, and the latter backquotes that bash would
    // run as commands, so each is passed as a quoted shell word.
    script += ShellCommand({options.reference, "-csv", "-nullvalue", "NULL", "-readonly", from_path,
                            select}) +
              " | " + client + " -e " + ShellWord(load) + "\n";
  }
  return script;
}

// The next id each table must give after a load of FROM: above the largest
// id and above FROM's AUTOINCREMENT counter.
int64_t CounterFloor(SqliteFile& from, const PgTable& table) {
  const std::string id = QuoteIdentifier(table.columns.front().name);
  // The outer max has two arguments and is SQLite's scalar form, which gives NULL if either is
  // NULL; hence a coalesce around each. The result is the largest id used, not the next one: with
  // ids up to 90 and a counter of 100 it is 100, and FloorScript adds the one.
  SqliteStatement floor = from.Prepare(
      "SELECT max(coalesce((SELECT max(" + id + ") FROM " + QuoteIdentifier(table.name) +
      "), 0), coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?), 0))");
  floor.BindText(1, table.name);
  // A SELECT without a FROM clause of its own yields exactly one row, so the step needs no test.
  floor.Step();
  return floor.ColumnInt(0);
}

// The counters are read from FROM while the script is built, so the floor's run does not pay for
// it. The files must be in the order of PostgresGameTables, since they are paired with the tables
// by index.
std::string FloorScript(const std::string& from_path, const std::vector<std::string>& files) {
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  // These are session settings and end with the client's connection, so they do not reach the
  // other candidates.
  std::string script =
      "SET time_zone = '+00:00';\nSET foreign_key_checks = 0, unique_checks = 0;\n"
      "START TRANSACTION;\n";
  const auto& tables = PostgresGameTables();
  for (size_t i = 0; i < tables.size(); ++i) {
    script += "LOAD DATA LOCAL INFILE " + MariaLiteral(files[i]) + " INTO TABLE " +
              MariaIdentifier(tables[i].name) + " CHARACTER SET utf8mb4 (" +
              MariaColumnList(tables[i]) + ");\n";
  }
  script += "COMMIT;\n";
  // ALTER TABLE commits on its own: after the rows.
  for (const PgTable& table : tables) {
    script += "ALTER TABLE " + MariaIdentifier(table.name) +
              " AUTO_INCREMENT = " + std::to_string(CounterFloor(from, table) + 1) + ";\n";
  }
  return script;
}

// The floor's input, in the work folder (the client reads it, not the
// server).
std::vector<std::string> WriteLoadFiles(const std::string& work_dir, const std::string& from_path,
                                        int64_t units) {
  std::vector<std::string> files;
  for (const PgTable& table : PostgresGameTables()) {
    const std::string path =
        work_dir + "/maria-" + table.name + "-" + std::to_string(units) + ".load";
    WriteLoadFile(from_path, table, path);
    files.push_back(path);
  }
  return files;
}

// Asked in the mysql database, which exists even while TO is dropped.
std::string StatusValue(const MariaServer& server, const std::string& name) {
  return server.Query("mysql",
                      "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                      "WHERE VARIABLE_NAME = " +
                          MariaLiteral(name));
}

// Has InnoDB write out every dirty page, then puts its setting back: what
// the previous run left in the buffer pool is not written during the next.
void FlushDirtyPages(const MariaServer& server, const std::string& dirty_pct) {
  // A limit of 0 percent makes InnoDB's background flushing aim for no dirty pages at all.
  server.Run("mysql", "SET GLOBAL innodb_max_dirty_pages_pct = 0");
  // At most 1200 pauses of 50 ms, about a minute; after that the run goes on with whatever is
  // still dirty.
  for (int attempt = 0; attempt < 1200; ++attempt) {
    if (StatusValue(server, "INNODB_BUFFER_POOL_PAGES_DIRTY") == "0") {
      break;
    }
    PauseMilliseconds(50);
  }
  server.Run("mysql", "SET GLOBAL innodb_max_dirty_pages_pct = " + dirty_pct);
}

// The first script runs in the mysql database because a client cannot connect to a database that
// does not exist yet. The flush comes last, since dropping and installing the tables dirty pages
// too.
void ResetTo(const MariaServer& server, const std::string& dirty_pct) {
  server.Run("mysql", std::string("DROP DATABASE IF EXISTS ") + kToDatabase +
                          ";\nCREATE DATABASE " + kToDatabase + ";\n");
  server.Run(kToDatabase, kMariaGameInstall);
  FlushDirtyPages(server, dirty_pct);
}

// Each entry holds a kind, a command line, the text for its standard input and a log path. The
// scripts are built here once and reused in every round, so building them is not timed.
std::vector<ServerRun> MakeCandidates(const Options& options, const MariaServer& server,
                                      const Shape& shape, const std::string& from_path,
                                      const std::vector<std::string>& files) {
  const std::string uri = server.Uri(kToDatabase);
  const std::string logs = options.work_dir + "/" + shape.name + "-";
  std::vector<ServerRun> candidates;
  candidates.push_back(
      {kServerTool, {options.tool, "--yes", from_path, uri}, "", logs + "tool.log"});
  if (!options.tool_before.empty()) {
    candidates.push_back({kServerToolBefore,
                          {options.tool_before, "--yes", from_path, uri},
                          "",
                          logs + "tool-before.log"});
  }
  candidates.push_back({kServerPipeline,
                        {"bash", "-c", PipelineScript(options, server, from_path)},
                        "",
                        logs + "pipeline.log"});
  // The only candidate that gets its work through standard input: the client reads the SQL script
  // from there.
  candidates.push_back({kServerFloor, server.Client(kToDatabase), FloorScript(from_path, files),
                        logs + "floor.log"});
  return candidates;
}

// A double of FROM: `column` of `table`'s first row by id, with its id.
struct FromValue {
  int64_t id = 0;
  double real = 0;
};

FromValue FirstDouble(SqliteFile& from, const std::string& table, const std::string& column) {
  SqliteStatement row = from.Prepare("SELECT id, " + QuoteIdentifier(column) + " FROM " +
                                     QuoteIdentifier(table) + " ORDER BY id LIMIT 1");
  if (!row.Step()) {
    throw std::runtime_error("FROM's " + table + " has no rows");
  }
  return {row.ColumnInt(0), row.Column(1).real};
}

// The condition is pasted into the SQL as it is, so it must be a valid expression; 1 accepts any
// row.
int64_t FirstIdWhere(SqliteFile& from, const std::string& table, const std::string& condition) {
  SqliteStatement row = from.Prepare("SELECT id FROM " + QuoteIdentifier(table) + " WHERE " +
                                     condition + " ORDER BY id LIMIT 1");
  if (!row.Step()) {
    throw std::runtime_error("FROM's " + table + " has no row where " + condition);
  }
  return row.ColumnInt(0);
}

// Before anything is timed, the check must see what it is there to see: TO
// is loaded by the floor, then given a double one step off, a blob one byte
// longer, a timestamp a microsecond later, a text one letter longer, a
// missing row and an AUTO_INCREMENT that would give FROM's counter again; a
// check that does not count exactly those stops the benchmark.
void ProveTheCheck(const MariaServer& server, const std::string& from_path, const ServerRun& floor,
                   const std::function<void()>& reset, const std::function<Exactness()>& check) {
  // The steps rely on each other: the floor must have filled TO before the updates can plant
  // anything, and the next reset clears the planted faults away.
  reset();
  if (RunChild(floor.argv, floor.input, floor.log_path).status != 0) {
    throw std::runtime_error("the floor failed while the check was tried; see " + floor.log_path);
  }
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  const FromValue balance = FirstDouble(from, "accounts", "balance");
  // Steps away from zero, to the neighbouring double. Only a comparison of all the bits sees it.
  const double next = std::nextafter(balance.real, balance.real < 0 ? -INFINITY : INFINITY);
  const int64_t avatar = FirstIdWhere(from, "accounts", "avatar IS NOT NULL");
  const int64_t seen = FirstIdWhere(from, "characters", "last_seen IS NOT NULL");
  const int64_t named = FirstIdWhere(from, "characters", "1");
  SqliteStatement last = from.Prepare("SELECT max(id) FROM characters");
  last.Step();
  // The deleted row must not be one of the characters rows changed below, or its own change would
  // vanish with it and the count would come out one short. FROM therefore needs more than one
  // character.
  const int64_t gone = last.ColumnInt(0);
  // The last statement gives accounts an AUTO_INCREMENT equal to the floor instead of one above
  // it. InnoDB raises a value that is not above the table's largest id, so this stays too low only
  // if FROM's counter lies above the largest account id.
  server.Run(
      kToDatabase,
      "UPDATE accounts SET balance = " + ShortestDouble(next) +
          " WHERE id = " + std::to_string(balance.id) +
          ";\nUPDATE accounts SET avatar = CONCAT(avatar, X'00') WHERE id = " +
          std::to_string(avatar) +
          ";\nUPDATE characters SET last_seen = last_seen + INTERVAL 1 MICROSECOND "
          "WHERE id = " +
          std::to_string(seen) + ";\nUPDATE characters SET name = CONCAT(name, 'x') WHERE id = " +
          std::to_string(named) + ";\nDELETE FROM characters WHERE id = " + std::to_string(gone) +
          ";\nALTER TABLE accounts AUTO_INCREMENT = " +
          std::to_string(CounterFloor(from, PostgresGameTables().front())) + ";\n");
  const Exactness seen_by_check = check();
  // Four single values, plus every column of the one missing row: with the ten columns of
  // characters that makes 14.
  const int64_t planted = 4 + static_cast<int64_t>(PostgresGameTables()[1].columns.size());
  // The count must match exactly: fewer means a blind check, more means that the floor's load
  // itself already differs from FROM.
  if (seen_by_check.values_changed != planted || seen_by_check.sequences_right) {
    throw std::runtime_error(
        "the check of TO does not see planted differences: " + std::to_string(planted) +
        " values changed and an AUTO_INCREMENT too low, it found " +
        std::to_string(seen_by_check.values_changed) +
        " (first: " + seen_by_check.first_difference + ") and " + seen_by_check.sequences);
  }
  std::fprintf(stderr, "[bench] the check found the %lld planted differences and the counter\n",
               static_cast<long long>(planted));
}

// Counted in the file, because the number of rows asked for at generation is not taken as the
// number it holds.
int64_t CountFromRows(const std::string& from_path) {
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  int64_t rows = 0;
  for (const PgTable& table : PostgresGameTables()) {
    rows += from.CountRows(table.name);
  }
  return rows;
}

}  // namespace

ServerCaseResult MeasureMariaCase(const Options& options, const Shape& shape, int64_t size) {
  ServerCaseResult result;
  result.shape = &shape;
  result.size = size;
  const std::string name = shape.name + " at " + std::to_string(size);
  const int64_t units = shape.UnitsFor(size);
  bool generated = false;
  std::fprintf(stderr, "[bench] %s: preparing the old database (%lld rows)...\n", name.c_str(),
               static_cast<long long>(units));
  const std::string from_path = EnsureOldDatabase(options.work_dir, shape, units, &generated);
  std::fprintf(stderr, "[bench] %s: %s %s\n", name.c_str(), generated ? "generated" : "reused",
               from_path.c_str());
  result.rows = CountFromRows(from_path);

  // Its destructor stops the server and deletes its data, on return as well as when anything below
  // throws.
  MariaServer server(options.work_dir);
  result.server_version = server.Version();
  // Must be read before the first reset, which sets it to 0 for a while; read later, it could put
  // 0 back as the server's own value.
  const std::string dirty_pct = server.Query("mysql", "SELECT @@GLOBAL.innodb_max_dirty_pages_pct");
  std::fprintf(stderr, "[bench] %s: MariaDB %s in %s; writing the floor's files...\n", name.c_str(),
               result.server_version.c_str(), server.folder().c_str());
  const std::vector<std::string> files = WriteLoadFiles(options.work_dir, from_path, units);
  const std::vector<ServerRun> candidates =
      MakeCandidates(options, server, shape, from_path, files);
  ReleaseFreedMemory();
  WarmPageCache(from_path);

  // Both functions capture by reference, which holds because they are used only inside this call.
  const std::function<void()> reset = [&] { ResetTo(server, dirty_pct); };
  const std::function<Exactness()> check = [&] {
    return CheckMariaCopy(server, kToDatabase, from_path,
                          options.work_dir + "/" + shape.name + "-check.log");
  };
  // MakeCandidates adds the floor in every case, so the result can be dereferenced without a test.
  const auto floor = std::find_if(candidates.begin(), candidates.end(),
                                  [](const ServerRun& run) { return run.kind == kServerFloor; });
  ProveTheCheck(server, from_path, *floor, reset, check);
  RunServerRounds(name, options.runs, candidates, reset, check, result);
  // The floor's script names these files and loads them again in each of its runs, so they can go
  // only after the last round.
  for (const std::string& file : files) {
    fs::remove(file);
  }
  return result;
}

}  // namespace bench
