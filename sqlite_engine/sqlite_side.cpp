/*
 * Opens the SQLite files of a conversion and undoes what a run did to TO when no conversion came
 * of it. Each side connects a Database first and then builds an SqliteEngine over it; Close takes
 * them down in the opposite order. On the TO side, Prepare finds out whether the file exists, and
 * Open, Install and CleanUp choose by that answer whether to copy, snapshot, remove or restore, so
 * Prepare has to run first. What must be undone is registered with the signal watch before the
 * step that makes it necessary.
 */
#include "sqlite_engine/sqlite_side.h"

#include <stdexcept>
#include <utility>

#include "converter/database_reading.h"
#include "database/exception.h"

namespace {

// A hot journal would need a rollback, which changes the database: the
// operator lets its own program, or SQLite's shell, do that first.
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

void OpenReadOnly(Database& database, const std::string& path) {
  database.Connect(Database::SQLite, path, 0, "", "", "", Database::Access::ReadOnly);
}

void OpenSource(Database& database, const std::string& path) {
  try {
    OpenReadOnly(database, path);
  } catch (const Database_Exception& error) {
    // SQLite gives this code when a read-only connection meets a hot journal, which it may not
    // roll back.
    if (error.extended_code() == Database_ResultCode::ReadOnlyRollback) {
      FailOnHotJournal("FROM", "The tool only reads FROM and does not roll it back:", path, error);
    }
    FailToOpen("FROM", path, error);
  }
}

void OpenToWrite(Database& database, const std::string& file) {
  database.Connect(Database::SQLite, file, 0, "", "", "");
}

// FROM opened a second time: the connection and the engine that reads it.
struct SourceBeside {
  explicit SourceBeside(const std::string& path) : engine(Opened(database, path)) {}

  // Connects within the initializer of engine, whose constructor needs an open database; if
  // opening throws, no engine is built.
  static Database& Opened(Database& database, const std::string& path) {
    OpenSource(database, path);
    return database;
  }

  // Must stay declared before engine: it is then constructed before Opened connects it, and
  // destroyed after the engine that refers to it.
  Database database;
  SqliteEngine engine;
};

}  // namespace

// ---------------------------------------------------------------- FROM

SqliteSourceSide::SqliteSourceSide(std::string path) : path_(std::move(path)) {}

SqliteSourceSide::~SqliteSourceSide() {
  Close();
}

void SqliteSourceSide::Protect() {
  protection_.emplace(path_);
}

void SqliteSourceSide::Open() {
  OpenSource(database_, path_);
  engine_ = std::make_unique<SqliteEngine>(database_);
}

std::shared_ptr<ConversionEngine> SqliteSourceSide::OpenBeside() {
  const auto beside = std::make_shared<SourceBeside>(path_);
  // The returned pointer shares ownership of the whole SourceBeside though it points at the
  // engine, so the connection lives as long as the caller holds the engine.
  return std::shared_ptr<ConversionEngine>(beside, &beside->engine);
}

void SqliteSourceSide::Close() noexcept {
  engine_.reset();
  database_.Close();
}

// ---------------------------------------------------------------- TO

SqliteTargetSide::SqliteTargetSide(std::string path, bool dry_run, SignalWatch& signals)
    : path_(std::move(path)), dry_run_(dry_run), signals_(signals) {}

// Passing true leaves TO as it stands. A run that failed must have called CleanUp(false) before
// this.
SqliteTargetSide::~SqliteTargetSide() {
  Close();
  CleanUp(true);
}

void SqliteTargetSide::RefuseOneDatabase(const SourceSide& from) const {
  const std::string* from_file = from.File();
  if (from_file == nullptr) {
    return;
  }
  // With FROM a.db, a TO that is a link to a.db stops here, a TO named a.db-journal at the second
  // test, and the reverse pair at the third.
  if (IsSameFile(*from_file, path_)) {
    throw std::runtime_error("Cannot copy a database to itself!");
  }
  if (Database_ProtectedFile::IsFileOf(path_, *from_file)) {
    throw std::runtime_error("Cannot copy a database to itself! '" + path_ +
                             "' is a file of the FROM database '" + *from_file + "'");
  }
  if (Database_ProtectedFile::IsFileOf(*from_file, path_)) {
    throw std::runtime_error("Cannot copy a database to itself! '" + *from_file +
                             "' is a file of the TO database '" + path_ + "'");
  }
}

void SqliteTargetSide::Prepare(ConversionReporter& reporter) {
  // A dry run writes only its copy: TO is as untouchable as FROM then.
  if (dry_run_) {
    protection_.emplace(path_);
  }
  for (const std::string& copy : RemoveStaleDryRunCopies(path_)) {
    reporter.WarningF("Removed '%s', the copy of a dry run that did not finish", copy.c_str());
  }
  // Read before Open, because opening creates a missing file. In a dry run it can be true although
  // TO is never made, hence the tests of dry_run_ beside it.
  created_ = !FileExists(path_);
}

void SqliteTargetSide::Watch(std::optional<FilesRemovedOnSignal>& removal,
                             const std::string& path) {
  // The signal watch is given the object inside the optional, so that object must stay in place
  // until Withdraw has passed it back.
  removal.emplace(path);
  signals_.UndoOnSignal(*removal);
}

void SqliteTargetSide::Open(ConversionReporter&) {
  try {
    if (dry_run_) {
      dry_run_copy_ = std::make_unique<DryRunFile>(path_);
      // Watched before the backup starts, so that a signal in the middle of a long copy still
      // removes the partial file.
      Watch(dry_run_removal_, dry_run_copy_->path());
      if (!created_) {
        Database::BackupFile(path_, dry_run_copy_->path());
      }
    } else if (created_) {
      Watch(created_removal_, path_);
    }
    OpenToWrite(database_, WrittenFile());
  } catch (const Database_Exception& error) {
    if (error.extended_code() == Database_ResultCode::ReadOnlyRollback) {
      FailOnHotJournal("TO", "A dry run only reads TO and does not roll it back:", path_, error);
    }
    FailToOpen("TO", path_, error);
  }
  engine_ = std::make_unique<SqliteEngine>(database_);
}

const std::string& SqliteTargetSide::WrittenFile() const {
  return dry_run_copy_ ? dry_run_copy_->path() : path_;
}

void SqliteTargetSide::Install(const std::string& script_path) {
  // A TO made by this run is removed on failure and a dry run's copy is discarded, so only a TO
  // that existed needs its bytes kept, and before the script runs.
  if (!created_ && !dry_run_) {
    install_undo_.emplace(path_);
    signals_.UndoOnSignal(*install_undo_);
  }
  database_.ExecuteFile(script_path);
  // The engine refers to the Database object, which stays the same across this reopening, so it is
  // not rebuilt.
  database_.Close();
  OpenToWrite(database_, WrittenFile());
}

void SqliteTargetSide::Close() noexcept {
  engine_.reset();
  database_.Close();
}

// An undo that stands is withdrawn from the signals before it goes.
template <typename Undo>
void SqliteTargetSide::Withdraw(std::optional<Undo>& undo) noexcept {
  if (undo) {
    signals_.Withdraw(*undo);
  }
}

// Expects the connection to be closed already, since files are removed or restored here. The undos
// leave the signal watch first, so no signal can reach one that is being destroyed; the dry run's
// copy goes whatever the outcome.
void SqliteTargetSide::CleanUp(bool converted) noexcept {
  Withdraw(dry_run_removal_);
  Withdraw(created_removal_);
  Withdraw(install_undo_);
  dry_run_removal_.reset();
  created_removal_.reset();
  dry_run_copy_.reset();
  if (!converted) {
    if (created_ && !dry_run_) {
      RemoveDatabaseFiles(path_);
    }
    if (install_undo_) {
      install_undo_->Restore();
    }
  }
  install_undo_.reset();
  protection_.reset();
}

// ---------------------------------------------------------------- listing

SchemaMap ReadSchemaOfFile(const std::string& path) {
  // Whatever the reading does, no file of the database is written.
  const Database_ProtectedFile protect(path);
  // Declared after protect, so the connection closes before the protection ends.
  Database database;
  OpenReadOnly(database, path);
  return SqliteEngine(database).ReadSchema();
}
