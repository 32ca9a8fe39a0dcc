/*
 * Measures one size of the shape: the candidates load the same SQLite database into a PostgreSQL
 * database that already holds rows, and the outcome is checked against the source.
 * MeasurePostgresCase obtains FROM, writes its rows as COPY files and loads a template database
 * from them. MakeCandidates builds the commands, and RunServerRounds gets these together with one
 * function that makes TO anew from the template and one that checks it.
 */
#include "bench/postgres_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "bench/child_process.h"
#include "bench/dataset_cache.h"
#include "bench/postgres_game.h"
#include "bench/postgres_rows.h"
#include "bench/postgres_server.h"
#include "bench/run_support.h"
#include "bench/sqlite_file.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// The template that every run's TO is made from, and TO itself.
constexpr char kBaseDatabase[] = "varnok_base";
constexpr char kToDatabase[] = "varnok_to";

std::string ColumnList(const PgTable& table) {
  std::string list;
  for (const PgColumn& column : table.columns) {
    list += (list.empty() ? "" : ", ") + QuoteIdentifier(column.name);
  }
  return list;
}

// The tables are truncated in one command, since PostgreSQL refuses to truncate a table that
// another's foreign key references unless both are named together.
std::string TableList() {
  std::string list;
  for (const PgTable& table : PostgresGameTables()) {
    list += (list.empty() ? "" : ", ") + QuoteIdentifier(table.name);
  }
  return list;
}

// What the pipeline's SELECT reads of a column: the value as the shell
// prints it, but a blob as PostgreSQL's hexadecimal bytea text. The shell's
// CSV writes a blob's bytes raw, which the server refuses as text that is
// not UTF-8, so a pipeline that works at all has to spell them out.
std::string PipelineExpression(const PgColumn& column) {
  const std::string name = QuoteIdentifier(column.name);
  return column.kind == PgKind::kBytea ? "'\\x' || hex(" + name + ")" : name;
}

// Builds a bash script that empties the tables, pipes each one as CSV from the SQLite shell into
// psql, referenced tables first, and then sets the sequences. Each psql call is a session of its
// own, so unlike the floor this is not one transaction.
std::string PipelineScript(const Options& options, const PostgresServer& server,
                           const std::string& from_path) {
  const std::string psql = ShellCommand(server.Psql(kToDatabase));
  // Without pipefail a pipeline's status would be that of psql alone, and a failing SQLite shell
  // would go unnoticed; -e stops the script at the first failed step.
  std::string script = "set -euo pipefail\n";
  script += psql + " -c " + ShellWord("TRUNCATE " + TableList()) + "\n";
  std::string setvals;
  for (const PgTable& table : PostgresGameTables()) {
    std::string select;
    for (const PgColumn& column : table.columns) {
      select += (select.empty() ? "" : ", ") + PipelineExpression(column);
    }
    select = "SELECT " + select + " FROM " + QuoteIdentifier(table.name);
    script += ShellCommand({options.reference, "-csv", "-readonly", from_path, select}) + " | " +
              psql + " -c " +
              ShellWord("\\copy " + QuoteIdentifier(table.name) + " (" + ColumnList(table) +
                        ") FROM STDIN WITH (FORMAT csv)") +
              "\n";
    const std::string id = QuoteIdentifier(table.columns.front().name);
    // Gathered into one SELECT that runs after the last load, because max(id) is read from the
    // rows in TO.
    setvals += std::string(setvals.empty() ? "SELECT " : ", ") + "setval(" +
               QuoteLiteral(table.sequence) + ", (SELECT max(" + id + ") FROM " +
               QuoteIdentifier(table.name) + "))";
  }
  script += psql + " -c " + ShellWord(setvals) + "\n";
  return script;
}

// The next value each sequence must give after a load of FROM: above the
// largest id and above FROM's AUTOINCREMENT counter.
int64_t SequenceFloor(SqliteFile& from, const PgTable& table) {
  // Returns the highest value already used, which setval then marks as handed out: a largest id of
  // 950 and a counter of 1000 give 1000, and the sequence goes on with 1001. SQLite's two-argument
  // max is NULL when either argument is, so an empty table or an absent counter is made 0 first.
  const std::string id = QuoteIdentifier(table.columns.front().name);
  SqliteStatement floor = from.Prepare(
      "SELECT max(coalesce((SELECT max(" + id + ") FROM " + QuoteIdentifier(table.name) +
      "), 0), coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?), 0))");
  floor.BindText(1, table.name);
  floor.Step();
  return floor.ColumnInt(0);
}

// The server's own COPY of the prepared files, with the foreign key and the
// index dropped before and made again after, the sequences set, all in one
// transaction.
std::string FloorScript(const std::string& from_path, const std::vector<std::string>& files,
                        bool as_transaction) {
  // With `as_transaction` false the BEGIN, TRUNCATE and COMMIT are left out, for PrepareBase's
  // load into a newly installed schema; the load between them is the same.
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  const PgRebuilt& key = kPostgresGameForeignKey;
  const PgRebuilt& index = kPostgresGameIndex;
  std::string script = as_transaction ? "BEGIN;\nTRUNCATE " + TableList() + ";\n" : "";
  // COPY then need not maintain the index or check the key for its rows; both are done once over
  // the whole table afterwards.
  script += "ALTER TABLE " + QuoteIdentifier(key.table) + " DROP CONSTRAINT " +
            QuoteIdentifier(key.name) + ";\nDROP INDEX " + QuoteIdentifier(index.name) + ";\n";
  const auto& tables = PostgresGameTables();
  for (size_t i = 0; i < tables.size(); ++i) {
    // The server process opens this file itself, so the path must be one it can reach. `files`
    // must be in the order of PostgresGameTables, as WriteCopyFiles returns them.
    script += "COPY " + QuoteIdentifier(tables[i].name) + " (" + ColumnList(tables[i]) + ") FROM " +
              QuoteLiteral(files[i]) + ";\n";
  }
  script += index.definition + ";\nALTER TABLE " + QuoteIdentifier(key.table) + " ADD CONSTRAINT " +
            QuoteIdentifier(key.name) + " " + key.definition + ";\n";
  for (const PgTable& table : tables) {
    // An empty table without a counter gives 0, below the default minimum of an ascending
    // sequence, and setval would fail; 1 is used instead.
    script += "SELECT setval(" + QuoteLiteral(table.sequence) + ", " +
              std::to_string(std::max<int64_t>(1, SequenceFloor(from, table))) + ");\n";
  }
  return script + (as_transaction ? "COMMIT;\n" : "");
}

// The floor's input, in the work folder, readable by the server's user.
std::vector<std::string> WriteCopyFiles(const std::string& work_dir, const std::string& from_path,
                                        int64_t units) {
  std::vector<std::string> files;
  for (const PgTable& table : PostgresGameTables()) {
    const std::string path = work_dir + "/pg-" + table.name + "-" + std::to_string(units) + ".copy";
    WriteCopyFile(from_path, table, path);
    chmod(path.c_str(), 0644);
    files.push_back(path);
  }
  return files;
}

// The template: the schema installed, the rows of a load already in, every
// row frozen and the tables analyzed, as a server in use has them.
void PrepareBase(const PostgresServer& server, const std::string& from_path,
                 const std::vector<std::string>& files) {
  server.Run("postgres", std::string("CREATE DATABASE ") + kBaseDatabase);
  server.Run(kBaseDatabase, kPostgresGameInstall);
  server.Run(kBaseDatabase, FloorScript(from_path, files, false));
  // Comes last so that it covers the loaded rows, and in a call of its own because VACUUM cannot
  // run inside a transaction block.
  server.Run(kBaseDatabase, "VACUUM (FREEZE, ANALYZE)");
}

void ResetTo(const PostgresServer& server) {
  // Copying the template gives the runs the same starting rows, with their frozen state and
  // statistics. IF EXISTS covers the first round, when there is no TO yet. The checkpoint writes
  // dirty pages out now, so that this work does not fall into the run that follows.
  server.Run("postgres", std::string("DROP DATABASE IF EXISTS ") + kToDatabase +
                             ";\nCREATE DATABASE " + kToDatabase + " TEMPLATE " + kBaseDatabase +
                             " STRATEGY FILE_COPY;\n" + "CHECKPOINT;\n");
}

std::vector<ServerRun> MakeCandidates(const Options& options, const PostgresServer& server,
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
  // psql takes its script from standard input (-f -), which is the third field of a ServerRun; the
  // other candidates leave it empty.
  std::vector<std::string> floor = server.Psql(kToDatabase);
  floor.insert(floor.end(), {"-f", "-"});
  candidates.push_back(
      {kServerFloor, floor, FloorScript(from_path, files, true), logs + "floor.log"});
  return candidates;
}

int64_t CountFromRows(const std::string& from_path) {
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  int64_t rows = 0;
  for (const PgTable& table : PostgresGameTables()) {
    rows += from.CountRows(table.name);
  }
  return rows;
}

}  // namespace

ServerCaseResult MeasurePostgresCase(const Options& options, const Shape& shape, int64_t size) {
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

  PostgresServer server(options.work_dir);
  result.server_version = server.Version();
  std::fprintf(stderr, "[bench] %s: PostgreSQL %s in %s; loading the template...\n", name.c_str(),
               result.server_version.c_str(), server.folder().c_str());
  const std::vector<std::string> files = WriteCopyFiles(options.work_dir, from_path, units);
  PrepareBase(server, from_path, files);
  const std::vector<ServerRun> candidates =
      MakeCandidates(options, server, shape, from_path, files);
  ReleaseFreedMemory();
  WarmPageCache(from_path);

  RunServerRounds(
      name, options.runs, candidates, [&] { ResetTo(server); },
      [&] {
        return CheckPostgresCopy(server, kToDatabase, from_path,
                                 options.work_dir + "/" + shape.name + "-check.log");
      },
      result);
  // Removed only after the rounds, since the floor's script reads these files again in each of its
  // runs.
  for (const std::string& file : files) {
    fs::remove(file);
  }
  return result;
}

}  // namespace bench
