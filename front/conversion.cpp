#include "front/conversion.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "console/console.h"
#include "converter/choices.h"
#include "converter/copy.h"
#include "converter/plan.h"
#include "converter/preflight.h"
#include "converter/report.h"
#include "converter/target_file.h"
#include "database/database.h"
#include "database/maria_connection.h"
#include "database/pg_connection.h"
#include "database/pg_transaction.h"
#include "database/script_file.h"
#include "engine/engine.h"
#include "engine/failures.h"
#include "front/answer_line.h"
#include "front/console_reporter.h"
#include "front/database_reading.h"
#include "front/file_chooser.h"
#include "front/interruption.h"
#include "front/lock_wait_notice.h"
#include "front/mariadb_review.h"
#include "front/postgres_review.h"
#include "front/table_list.h"
#include "mariadb_engine/mariadb_engine.h"
#include "postgres_engine/postgres_engine.h"
#include "sqlite_engine/sqlite_engine.h"

namespace {

// Lives outside the guarded block, so that what the run made can be cleaned up
// after both connections have been closed.
struct Session {
  explicit Session(const CommandLine& given) : command_line(given) {}

  const CommandLine& command_line;
  std::string from_path;
  std::string to_path;
  // TO did not exist before the run: SQLite makes it when it is opened.
  bool to_created = false;
  // TO existed without tables and the install script filled it in: a run
  // that ends without a conversion puts TO back as it was.
  std::optional<TargetSnapshot> install_undo;
  // TO holds a commit of the copy, the conversion: what the run made stays.
  bool to_written = false;
  std::unique_ptr<DryRunFile> dry_run;
};

// ---------------------------------------------------------------- answers

enum PathArgument : std::size_t { kFromArgument = 0, kToArgument = 1, kScriptArgument = 2 };

// Whether the path's prompt is asked: no argument on the command line answers it.
bool IsAsked(const CommandLine& command_line, PathArgument argument) {
  return argument >= command_line.paths.size();
}

// A path given on the command line answers its prompt; the others are asked.
std::string ChooseFile(const CommandLine& command_line, PathArgument argument,
                       const std::string& title, FileFilter filter, bool must_exist,
                       AnswerTest taken_as_written = nullptr) {
  if (argument < command_line.paths.size()) {
    return AcceptFile(command_line.paths[argument], must_exist, taken_as_written);
  }
  return PickFile(title, filter, must_exist, taken_as_written);
}

// Only an empty line goes on: a letter typed by mistake, or a script that ran
// out of answers, must not empty TO.
void AwaitConfirmation(const CommandLine& command_line) {
  Console::Ask(!command_line.yes, "Please read the warnings above. And hit enter to continue.");
  if (command_line.yes) {
    return;
  }
  const std::optional<std::string> answer = ReadAnswerLine(stdin);
  if (!answer || !answer->empty()) {
    throw std::runtime_error("Conversion cancelled: nothing was deleted.");
  }
}

// Reads one character: on a terminal, that waits for Enter.
void WaitForEnter() {
  std::getchar();
}

// ---------------------------------------------------------------- opening

// The copy empties TO before it reads FROM, so one file under two names (a
// link, a second spelling of the path) must be refused like one name twice;
// and SQLite deletes a database's hot journal when it opens the database, so
// TO must not be one of FROM's journals, nor FROM one of TO's.
void RefuseOneDatabase(const std::string& from_path, const std::string& to_path) {
  if (IsSameFile(from_path, to_path)) {
    throw std::runtime_error("Cannot copy a database to itself!");
  }
  if (Database_ProtectedFile::IsFileOf(to_path, from_path)) {
    throw std::runtime_error("Cannot copy a database to itself! '" + to_path +
                             "' is a file of the FROM database '" + from_path + "'");
  }
  if (Database_ProtectedFile::IsFileOf(from_path, to_path)) {
    throw std::runtime_error("Cannot copy a database to itself! '" + from_path +
                             "' is a file of the TO database '" + to_path + "'");
  }
}

// SQLite's own words say what is wrong, not with which file; the operator
// has two.
[[noreturn]] void FailToOpen(const char* side, const std::string& path,
                             const Database_Exception& error) {
  throw Database_OpenFailed(
      std::string("Cannot open the ") + side + " database '" + path + "': " + error.message(),
      error.extended_code());
}

void Connect(Database& db, const std::string& file) {
  db.Connect(Database::SQLite, file, 0, "", "", "");
}

// FROM is only read, and its files stay as they were, a write-ahead log
// included. A hot journal would need a rollback, which changes FROM: the
// operator lets FROM's own program, or SQLite's shell, do that first.
[[noreturn]] void FailOnHotJournal(const char* side, const char* only_read, const std::string& path,
                                   const Database_Exception& error) {
  throw Database_OpenFailed(std::string("Cannot open the ") + side + " database '" + path +
                                "': it has a hot journal ('" + path +
                                "-journal'), left by a program that stopped in the middle of a "
                                "write. " +
                                only_read +
                                " open the database once with its own program or with sqlite3, "
                                "which rolls the unfinished write back, then run the conversion "
                                "again.",
                            error.extended_code());
}

void OpenSource(Database& db, const std::string& path) {
  try {
    db.Connect(Database::SQLite, path, 0, "", "", "", Database::Access::ReadOnly);
  } catch (const Database_Exception& error) {
    if (error.extended_code() == Database_ResultCode::ReadOnlyRollback) {
      FailOnHotJournal("FROM", "The tool only reads FROM and does not roll it back:", path, error);
    }
    FailToOpen("FROM", path, error);
  }
}

// A dry run writes into a copy of TO beside it, so TO itself stays as it is;
// a TO that does not exist yet is not made.
void OpenTarget(Session& session, Database& db) {
  const std::string& path = session.to_path;
  std::string file = path;
  try {
    if (session.command_line.dry_run) {
      session.dry_run = std::make_unique<DryRunFile>(path);
      Interruption::RemoveOnSignal(Interruption::kDryRunCopy, session.dry_run->path());
      if (!session.to_created) {
        Database::BackupFile(path, session.dry_run->path());
      }
      file = session.dry_run->path();
    } else if (session.to_created) {
      Interruption::RemoveOnSignal(Interruption::kCreatedTarget, path);
    }
    Connect(db, file);
  } catch (const Database_Exception& error) {
    if (error.extended_code() == Database_ResultCode::ReadOnlyRollback) {
      FailOnHotJournal("TO", "A dry run only reads TO and does not roll it back:", path, error);
    }
    FailToOpen("TO", path, error);
  }
}

// The file the run writes: TO, or a dry run's copy of it.
const std::string& WrittenFile(const Session& session) {
  return session.dry_run ? session.dry_run->path() : session.to_path;
}

SchemaMap ReadSchemaOf(ConversionEngine& engine, const char* side, const std::string& path) {
  try {
    return engine.ReadSchema();
  } catch (const Database_Exception& error) {
    FailToOpen(side, path, error);
  }
}

void ReportStaleDryRunCopies(const std::string& to_path) {
  for (const std::string& copy : RemoveStaleDryRunCopies(to_path)) {
    Console::Wrn("Removed '%s', the copy of a dry run that did not finish", copy.c_str());
  }
}

// ---------------------------------------------------------------- install

// `name` as a full path, relative to the folder the tool started in.
std::string AbsoluteName(const std::string& name) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(name, error);
  return error ? name : absolute.lexically_normal().string();
}

[[noreturn]] void RefuseScript(const std::string& path, const std::string& why) {
  throw ChoiceError("The install script '" + path + "' cannot be used: " + why +
                    "; nothing was installed.");
}

// The script is checked before anything is installed: one named on the
// command line that is there but is a folder, no regular file or cannot be
// read is a usage error, like an after-copy script's; one that is missing,
// or typed at the prompt, is the file chooser's to judge, as FROM is.
std::string ChooseScript(const CommandLine& command_line) {
  if (!IsAsked(command_line, kScriptArgument)) {
    const std::string& given = command_line.paths[kScriptArgument];
    struct stat info {};
    if (::stat(given.c_str(), &info) == 0) {
      if (const std::string why = ScriptFileProblem(given); !why.empty()) {
        RefuseScript(AbsoluteName(given), why);
      }
    }
  }
  std::string path =
      ChooseFile(command_line, kScriptArgument, "SQL File to install from", kScriptFilter, true);
  if (const std::string why = ScriptFileProblem(path); !why.empty()) {
    RefuseScript(path, why);
  }
  return path;
}

// For a TO database without tables: the operator names the script that
// creates them. The connection is opened anew afterwards, so that settings
// the script made for its own connection (foreign_keys, synchronous) do not
// change how the copy runs. A script that leaves TO without tables would
// only lead to a conversion that copies nothing.
// `run_script` runs the chosen script in TO's own way.
template <typename RunScript>
SchemaMap InstallSchema(Session& session, ConversionEngine& to, const RunScript& run_script) {
  Console::Wrn("The database you selected has no tables!");
  Console::Wrn("Please select the install.sql file to use for this database.");
  const std::string script_path = ChooseScript(session.command_line);
  Console::Dbg("Selected file: %s", script_path.c_str());
  Console::Dbg("Installing...");
  try {
    run_script(script_path);
  } catch (const Database_Exception& error) {
    throw Database_QueryFailed(
        "Installing into the TO database '" + session.to_path + "' failed: " + error.message(),
        error.extended_code());
  }
  Console::Dbg("Getting new TO database information");
  SchemaMap schema = ReadSchemaOf(to, "TO", session.to_path);
  if (schema.empty()) {
    throw std::runtime_error("The install script '" + script_path +
                             "' created no table in the TO database '" + session.to_path +
                             "'; nothing was converted.");
  }
  Console::PlainLine("");
  return schema;
}

SchemaMap InstallIntoFile(Session& session, Database& to_db, ConversionEngine& to) {
  return InstallSchema(session, to, [&](const std::string& script_path) {
    if (!session.to_created && !session.dry_run) {
      session.install_undo.emplace(session.to_path);
      Interruption::RestoreOnSignal(&*session.install_undo);
    }
    to_db.ExecuteFile(script_path);
    to_db.Close();
    Connect(to_db, WrittenFile(session));
  });
}

// ---------------------------------------------------------------- the dialogue

// Everything the operator reads before confirming, and the failures that are
// certain already: a run that would meet one stops here, before anything is
// deleted. A dry run stops at the same place with the same lines.
void ReviewConversion(const Session& session, ConversionEngine& from, const ConversionPlan& plan) {
  ConsoleReporter reporter;
  ReportSchemaDifferences(plan, reporter);
  ReportTriggers(plan, reporter);
  ReportRowsToDelete(plan, reporter);
  const std::vector<UnfillableColumn> unfillable =
      Reading("FROM", session.from_path, [&] { return FindUnfillableColumns(from, plan); });
  ReportUnfillableColumns(unfillable, reporter);
  if (!unfillable.empty()) {
    throw std::runtime_error(
        "The conversion cannot succeed (see the warnings above); nothing was deleted.");
  }
  if (CopiesNothing(plan)) {
    throw std::runtime_error(
        "Nothing to convert: no table of the FROM database has a place in the TO database; "
        "nothing was deleted.");
  }
}

template <typename Install, typename ReviewTarget>
void CarryOver(Session& session, ConversionEngine& from, ConversionEngine& to,
               const Install& install_schema, const ReviewTarget& review_target);
void ConvertIntoPostgres(Session& session, const std::string& from_path, const std::string& uri);
void ConvertIntoMaria(Session& session, const std::string& from_path, const std::string& uri);

// What the operator typed names a database server, not a file: a URI or a
// connection string of one of the server engines.
bool NamesAServer(std::string_view name) {
  return Database_MariaConnection::IsUri(name) || Database_PgConnection::IsUri(name);
}

// The state lives in this order and is destroyed in reverse, so both
// connections are closed before a failure is reported.
void Convert(Session& session) {
  const CommandLine& command_line = session.command_line;
  Console::Ask(IsAsked(command_line, kFromArgument),
               "Please select the SQLite database file to copy FROM:");
  const std::string from_path =
      ChooseFile(command_line, kFromArgument, "Database to copy FROM", kDatabaseFilter, true);
  Console::Dbg("Selected file: %s", from_path.c_str());
  Console::PlainLine("");

  Console::Ask(IsAsked(command_line, kToArgument),
               "Please select the SQLite database file to copy TO:  (doesn't have to exist)");
  Console::Wrn("Any information (accounts, characters etc.) in this database will be DELETED");
  const std::string to_path =
      ChooseFile(command_line, kToArgument, "Database to copy TO", kDatabaseFilter, false,
                 &NamesAServer);
  if (Database_MariaConnection::IsUri(to_path)) {
    ConvertIntoMaria(session, from_path, to_path);
    return;
  }
  if (Database_PgConnection::IsUri(to_path)) {
    ConvertIntoPostgres(session, from_path, to_path);
    return;
  }
  Console::Dbg("Selected file: %s", to_path.c_str());
  Console::PlainLine("");

  RefuseOneDatabase(from_path, to_path);
  // From here on nothing of the run (an install script included) can write,
  // create or delete FROM's files.
  const Database_ProtectedFile protect_from(from_path);
  // A dry run writes only its copy: TO is as untouchable as FROM then.
  std::optional<Database_ProtectedFile> protect_to;
  if (command_line.dry_run) {
    protect_to.emplace(to_path);
  }
  session.from_path = from_path;
  session.to_path = to_path;
  ReportStaleDryRunCopies(to_path);
  session.to_created = !FileExists(to_path);

  Database from_db;
  Database to_db;
  Console::Dbg("Attempting to open FROM database...");
  OpenSource(from_db, from_path);
  Console::Dbg("Attempting to open TO database...");
  OpenTarget(session, to_db);
  SqliteEngine from(from_db);
  SqliteEngine to(to_db);
  Console::PlainLine("");
  CarryOver(
      session, from, to, [&] { return InstallIntoFile(session, to_db, to); },
      [](const ConversionPlan&) {});
}

// Both databases are open: the rest of the dialogue is the same for every TO.
// `review_target` adds what only TO's engine can tell before the operator
// confirms; it throws to stop the run there.
template <typename Install, typename ReviewTarget>
void CarryOver(Session& session, ConversionEngine& from, ConversionEngine& to,
               const Install& install_schema, const ReviewTarget& review_target) {
  const CommandLine& command_line = session.command_line;
  const std::string& from_path = session.from_path;
  const std::string& to_path = session.to_path;
  Console::Dbg("Getting FROM database information");
  const SchemaMap from_schema = ReadSchemaOf(from, "FROM", from_path);
  if (from_schema.empty()) {
    throw std::runtime_error("The database you selected to copy FROM has no tables!");
  }
  Console::Dbg("Getting TO database information");
  SchemaMap to_schema = ReadSchemaOf(to, "TO", to_path);
  Console::PlainLine("");

  const bool install = to_schema.empty();
  if (install) {
    to_schema = install_schema();
  } else if (command_line.paths.size() > kScriptArgument) {
    Console::Wrn("The TO database has tables, so the install script is not used: %s",
                 command_line.paths[kScriptArgument].c_str());
  }

  // After an install TO's rows are the script's seeds; otherwise they are
  // what the conversion deletes.
  const std::map<std::string, int64_t> to_rows =
      Reading("TO", to_path, [&] { return to.CountRowsOfTables(to_schema); });
  const SchemaRules to_rules = Reading("TO", to_path, [&] { return to.ReadRules(to_schema); });
  PlanChoices choices = CheckChoices(
      {command_line.table_renames, command_line.column_renames, command_line.kept_tables,
       command_line.column_settings, command_line.after_copy},
      from_schema, to_schema, to_rules, Reading("TO", to_path, [&] { return to.NamingRule(); }));
  if (install) {
    choices.seeded_rows = to_rows;
  }
  choices.counters_in_sequences = to.KeepsCountersInSequences();
  const ConversionPlan plan = PlanConversion(from_schema, to_schema, choices, to_rules,
                                             install ? std::map<std::string, int64_t>() : to_rows);
  CheckColumnExpressions(plan, from);
  ReviewConversion(session, from, plan);
  review_target(plan);
  Console::PlainLine("");
  AwaitConfirmation(command_line);

  ConsoleReporter reporter;
  ConversionWriter writer(from, to, plan, {from_path, to_path}, reporter);
  try {
    const Interruption::WritingScope writing;
    Console::Dbg("Truncating TO database...");
    Console::PlainLine("");
    writer.Truncate();
    Console::PlainLine("");

    Console::Dbg("Copying data...");
    Console::PlainLine("");
    writer.Copy();
  } catch (...) {
    // A failed copy takes everything back; what the run made goes too.
    session.to_written = writer.Committed();
    throw;
  }
  session.to_written = true;
  Interruption::MarkConverted();
  if (plan.checks_foreign_keys) {
    Reading("TO", to_path, [&] {
      ReportDanglingReferences(to, reporter);
      return 0;
    });
  }
  Console::Out("Database copy successful!");
}

// ---------------------------------------------------------------- TO on a server

// A conversion into a database server: FROM opened only to be read and
// protected (no file of TO can be FROM's), TO's connection and engine opened,
// failures to open naming the database as shown. `ready` may set up the
// connection before its engine is made; `carry_over` gets FROM's engine,
// TO's connection and TO's engine, and does the rest of the run.
template <typename Connection, typename Engine, typename Ready, typename CarryOverInto>
void ConvertIntoServer(Session& session, const std::string& from_path, const std::string& uri,
                       const Ready& ready, const CarryOverInto& carry_over) {
  session.from_path = from_path;
  session.to_path = Connection::WithoutPassword(uri);
  Console::Dbg("Selected database: %s", session.to_path.c_str());
  Console::PlainLine("");
  const Database_ProtectedFile protect_from(from_path);

  Database from_db;
  Console::Dbg("Attempting to open FROM database...");
  OpenSource(from_db, from_path);
  Console::Dbg("Attempting to open TO database...");
  std::unique_ptr<Connection> to_db;
  std::unique_ptr<Engine> to;
  try {
    to_db = std::make_unique<Connection>(uri);
    ready(*to_db);
    to = std::make_unique<Engine>(*to_db);
  } catch (const Database_Exception& error) {
    FailToOpen("TO", session.to_path, error);
  }
  SqliteEngine from(from_db);
  carry_over(from, *to_db, *to);
}

// TO is a PostgreSQL database: a dry run is the whole conversion in one
// transaction that is rolled back at the end (the install script's
// included), so that nothing of TO changes and the outcome is the one the
// conversion would have. A real run's install commits with the conversion
// (PostgresEngine::Install), so that a run that ends before converting
// leaves TO's schema as it was.
void ConvertIntoPostgres(Session& session, const std::string& from_path, const std::string& uri) {
  ConvertIntoServer<Database_PgConnection, PostgresEngine>(
      session, from_path, uri,
      [](Database_PgConnection& to_db) { to_db.WatchLockWaits(LockWaitNotice()); },
      [&](SqliteEngine& from, Database_PgConnection& to_db, PostgresEngine& to) {
        std::optional<Database_PgTransaction> dry_run;
        if (session.command_line.dry_run) {
          dry_run.emplace(to_db);
        }
        Console::PlainLine("");
        CarryOver(
            session, from, to,
            [&] {
              return InstallSchema(session, to,
                                   [&](const std::string& script_path) { to.Install(script_path); });
            },
            [&](const ConversionPlan& plan) {
              Database beside_db;
              OpenSource(beside_db, from_path);
              SqliteEngine beside(beside_db);
              ReviewConversionIntoPostgres({from_path, session.to_path}, from, beside, to, plan);
              to.RaiseSequencesAbove(
                  Reading("FROM", from_path, [&] { return SourceCounters(from, plan); }));
            });
      });
}

// An install that an earlier run left unfinished (killed, its connection
// lost) is taken away first, so that TO is again what it was before it.
void DropUnfinishedInstall(const Session& session, MariaEngine& to) {
  const std::optional<MariaEngine::UnfinishedInstall> left =
      Reading("TO", session.to_path, [&] { return to.FindUnfinishedInstall(); });
  if (!left) {
    return;
  }
  if (left->converted) {
    Console::Wrn("The TO database holds the mark of an earlier run whose conversion was "
                 "committed; the mark is removed");
  } else {
    Console::Wrn("The TO database holds what an earlier run installed and did not finish (%lld "
                 "objects); they are removed, so that TO is again as it was before that run",
                 static_cast<long long>(left->leftovers.size()));
  }
  Reading("TO", session.to_path, [&] {
    to.DropUnfinishedInstall();
    return 0;
  });
}

// TO is a MariaDB or MySQL database. The server commits an install's
// statements one by one, so an install cannot be rolled back: a run that
// ends without a conversion (declined, refused, failed, interrupted, and
// every dry run) drops everything the install made instead. The data is
// written in one transaction, which a dry run rolls back, its counters put
// back.
//
// Dropping takes the server, which no signal handler may speak to: once an
// install stands and the review is done, a signal (Ctrl-C at the question)
// asks the run to stop instead of ending the program, as it does while the
// copy writes, and the run ends as interrupted after the drop. A signal
// that ends the program before that leaves the install to the next run
// (DropUnfinishedInstall).
void ConvertIntoMaria(Session& session, const std::string& from_path, const std::string& uri) {
  ConvertIntoServer<Database_MariaConnection, MariaEngine>(
      session, from_path, uri, [](Database_MariaConnection&) {},
      [&](SqliteEngine& from, Database_MariaConnection&, MariaEngine& to) {
        DropUnfinishedInstall(session, to);
        to.SetDryRun(session.command_line.dry_run);
        Console::PlainLine("");
        std::optional<Interruption::WritingScope> stoppable;
        try {
          CarryOver(
              session, from, to,
              [&] {
                return InstallSchema(
                    session, to, [&](const std::string& script_path) { to.Install(script_path); });
              },
              [&](const ConversionPlan& plan) {
                ReviewConversionIntoMaria({from_path, session.to_path}, from, to, plan);
                to.RaiseCountersAbove(
                    Reading("FROM", from_path, [&] { return SourceCounters(from, plan); }));
                if (!to.Installed().empty()) {
                  stoppable.emplace();
                }
              });
        } catch (const Database_Exception&) {
          throw;
        } catch (...) {
          // The question's read, cut short by the signal, is no answer.
          if (Interruption::Requested()) {
            throw Database_QueryFailed("interrupted", Database_ResultCode::Interrupt);
          }
          throw;
        }
        if (session.command_line.dry_run) {
          Reading("TO", session.to_path, [&] {
            to.UndoInstall();
            return 0;
          });
        }
      });
}

void ReportFailure(const char* headline, const std::string& detail) {
  Console::PlainLine("");
  Console::PlainLine("-----");
  Console::Err("%s", headline);
  std::size_t start = 0;
  for (std::size_t end; (end = detail.find('\n', start)) != std::string::npos; start = end + 1) {
    Console::Err("%s", detail.substr(start, end - start).c_str());
  }
  Console::Err("%s", detail.substr(start).c_str());
}

int RunGuarded(Session& session) {
  try {
    Convert(session);
    return kExitConverted;
  } catch (const CommitOutcomeUnknown& error) {
    // Whatever stopped the run, only the server knows what TO holds now.
    ReportFailure("Something went wrong! (Database error)", error.message());
  } catch (const Database_Exception& error) {
    if (Interruption::Requested()) {
      Console::PlainLine("");
      Console::Err("Interrupted: nothing was written; the TO database holds what it held before.");
      return kExitInterrupted;
    }
    ReportFailure("Something went wrong! (Database error)", error.message());
  } catch (const ChoiceError& error) {
    ReportFailure("Something went wrong!", error.what());
    return kExitUsage;
  } catch (const std::exception& error) {
    ReportFailure("Something went wrong!", error.what());
  }
  return kExitFailed;
}

// A run that ends without writing the conversion leaves TO as it found it:
// a TO it created goes, a TO it installed into gets back what it held. A dry
// run's copy always goes.
void RemoveWhatTheRunMade(Session& session) {
  session.dry_run.reset();
  Interruption::RemoveOnSignal(Interruption::kCreatedTarget, "");
  Interruption::RemoveOnSignal(Interruption::kDryRunCopy, "");
  Interruption::RestoreOnSignal(nullptr);
  if (session.to_written) {
    return;
  }
  if (session.to_created && !session.command_line.dry_run) {
    RemoveDatabaseFiles(session.to_path);
  }
  if (session.install_undo) {
    session.install_undo->Restore();
  }
}

}  // namespace

int RunDialogue(const CommandLine& command_line) {
  Console::PlainLine(
      ("~ VARNOK Database Conversion/Upgrade Tool " + std::string(kProgramVersion) + " ~").c_str());
  Console::PlainLine("Carries an old database into a new schema, row by row.");
  Console::PlainLine("");

  Session session(command_line);
  const int status = RunGuarded(session);
  RemoveWhatTheRunMade(session);
  if (status == kExitInterrupted) {
    return status;
  }

  Console::PlainLine("");
  Console::Ask(!command_line.yes, "Press enter to end program . . .");
  if (!command_line.yes) {
    WaitForEnter();
  }
  if (command_line.dry_run) {
    Console::Out("Dry run: nothing was written.");
  }
  return status;
}

int ListTablesOf(const std::string& path) {
  return ListTables(path, [](Database& database) { return SqliteEngine(database).ReadSchema(); });
}
