// varnok-convert: carries the rows of an old database into a database with a
// newer schema, in one console dialogue. Takes no arguments and reads no
// configuration: everything it needs it asks for.

#include <sqlite3.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "console/console.h"
#include "converter/command_line.h"
#include "converter/copy.h"
#include "converter/file_chooser.h"
#include "converter/plan.h"
#include "converter/report.h"
#include "converter/stages.h"
#include "database/database.h"

namespace {

constexpr int kConverted = 0;
constexpr int kFailed = 1;

// Reads one character: on a terminal, that waits for Enter. The rest of the
// line stays buffered for the next wait.
void WaitForEnter() {
  std::getchar();
}

// The copy empties TO before it reads FROM, so one file under two names (a
// link, a second spelling of the path) must be refused like one name twice.
bool IsSameFile(const std::string& from_path, const std::string& to_path) {
  if (from_path == to_path) {
    return true;
  }
  struct stat to_info {};
  struct stat from_info {};
  return stat(to_path.c_str(), &to_info) == 0 && stat(from_path.c_str(), &from_info) == 0 &&
         to_info.st_dev == from_info.st_dev && to_info.st_ino == from_info.st_ino;
}

void Open(Database& db, const std::string& path) {
  db.Connect(Database::SQLite, path, 0, "", "", "");
}

// FROM is only read, and its files stay as they were. When the last connection
// to a database in WAL mode closes, SQLite moves the log into the main file and
// deletes it: FROM's owner (stopped in a hurry, or crashed with its last
// transactions still in the log) would find both files changed. The log stays.
void OpenSource(Database& db, const std::string& path) {
  Open(db, path);
  const int result = sqlite3_db_config(db.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1,
                                       static_cast<int*>(nullptr));
  if (result != SQLITE_OK) {
    throw Database_OpenFailed(sqlite3_errstr(result));
  }
}

// For a TO database without tables: the operator names the script that creates them.
SchemaMap InstallSchema(Database& to_db) {
  Console::Wrn("The database you selected has no tables!");
  Console::Wrn("Please select the install.sql file to use for this database.");
  const std::string script_path = PickFile("SQL File to install from", kScriptFilter, true);
  Console::Dbg("Selected file: %s", script_path.c_str());
  Console::Dbg("Installing...");
  to_db.ExecuteFile(script_path);
  Console::Dbg("Getting new TO database information");
  SchemaMap schema = ReadSchema(to_db);
  Console::PlainLine("");
  return schema;
}

// The state lives in this order and is destroyed in reverse, so both
// connections are closed before a failure is reported.
void Convert() {
  Console::Out("Please select the SQLite database file to copy FROM:");
  const std::string from_path = PickFile("Database to copy FROM", kDatabaseFilter, true);
  Console::Dbg("Selected file: %s", from_path.c_str());
  Console::PlainLine("");

  Console::Out("Please select the SQLite database file to copy TO:  (doesn't have to exist)");
  Console::Wrn("Any information (accounts, characters etc.) in this database will be DELETED");
  const std::string to_path = PickFile("Database to copy TO", kDatabaseFilter, false);
  Console::Dbg("Selected file: %s", to_path.c_str());
  Console::PlainLine("");

  if (IsSameFile(from_path, to_path)) {
    throw std::runtime_error("Cannot copy a database to itself!");
  }

  Database from_db;
  Database to_db;
  Console::Dbg("Attempting to open FROM database...");
  OpenSource(from_db, from_path);
  Console::Dbg("Attempting to open TO database...");
  Open(to_db, to_path);
  Console::PlainLine("");

  Console::Dbg("Getting FROM database information");
  const SchemaMap from_schema = ReadSchema(from_db);
  Console::Dbg("Getting TO database information");
  SchemaMap to_schema = ReadSchema(to_db);
  Console::PlainLine("");

  if (to_schema.empty()) {
    to_schema = InstallSchema(to_db);
  }

  ReportSchemaDifferences(from_schema, to_schema);
  Console::PlainLine("");
  Console::Out("Please read the warnings above. And hit enter to continue.");
  WaitForEnter();

  const ConversionPlan plan = PlanConversion(from_schema, to_schema, PlanChoices{});
  ConversionWriter writer(from_db, to_db, plan);
  Console::Dbg("Truncating TO database...");
  Console::PlainLine("");
  writer.Truncate();
  Console::PlainLine("");

  Console::Dbg("Copying data...");
  Console::PlainLine("");
  writer.Copy();
  Console::Out("Database copy successful!");
}

void ReportFailure(const char* headline, const std::string& detail) {
  Console::PlainLine("");
  Console::PlainLine("-----");
  Console::Err("%s", headline);
  Console::Err("%s", detail.c_str());
}

int RunConversion() {
  try {
    Convert();
    return kConverted;
  } catch (const Database_Exception& error) {
    ReportFailure("Something went wrong! (Database error)", error.message());
  } catch (const std::exception& error) {
    ReportFailure("Something went wrong!", error.what());
  }
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Names are bytes to the tool, but the line editor needs the terminal's
  // character set to read, show and complete names beyond ASCII.
  std::setlocale(LC_ALL, "");
  CommandLine command_line;
  if (const std::optional<int> status = ReadCommandLine(argc, argv, command_line)) {
    return *status;
  }
  Console::PlainLine("~ VARNOK Database Conversion/Upgrade Tool 1.0 ~");
  Console::PlainLine("Carries an old database into a new schema, row by row.");
  Console::PlainLine("");

  const int status = RunConversion();

  Console::PlainLine("");
  Console::Out("Press enter to end program . . .");
  WaitForEnter();
  return status;
}
