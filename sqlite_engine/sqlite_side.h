// The sides of a conversion that an SQLite file is (converter/side.h).
//
// FROM: the file is protected before anything opens (no connection of the
// run, an install script's included, can write, create or delete its files)
// and opened read-only. A hot journal is refused rather than rolled back:
// that would change FROM.
//
// TO: a file that need not exist (SQLite makes it when it is opened). A dry
// run writes into a copy of TO beside it (DryRunFile) and protects TO itself
// as FROM is protected; a TO that does not exist yet is not made. An install
// into a TO that existed without tables keeps TO's bytes first
// (TargetSnapshot), and the connection is opened anew after the script, so
// that settings the script made for its own connection (foreign_keys,
// synchronous) do not change how the copy runs. A run that ends without a
// conversion removes a TO it created and gives an installed TO its bytes
// back; a signal that ends the program before the copy writes does the same
// (SignalWatch).

#ifndef VARNOK_SQLITE_ENGINE_SQLITE_SIDE_H_
#define VARNOK_SQLITE_ENGINE_SQLITE_SIDE_H_

#include <memory>
#include <optional>
#include <string>

#include "converter/side.h"
#include "converter/signal_watch.h"
#include "database/connection.h"
#include "database/protected_file.h"
#include "sqlite_engine/sqlite_engine.h"
#include "sqlite_engine/target_file.h"

class SqliteSourceSide final : public SourceSide {
 public:
  // `path` as the file chooser returned it.
  explicit SqliteSourceSide(std::string path);
  ~SqliteSourceSide() override;

  const std::string& Shown() const override { return path_; }
  const char* Noun() const override { return "file"; }
  const std::string* File() const override { return &path_; }
  ConversionEngine& Engine() override { return *engine_; }
  void Close() noexcept override;

  void Protect() override;
  void Open() override;
  std::shared_ptr<ConversionEngine> OpenBeside() override;

 private:
  std::string path_;
  std::optional<Database_ProtectedFile> protection_;
  Database database_;
  std::unique_ptr<SqliteEngine> engine_;
};

class SqliteTargetSide final : public TargetSide {
 public:
  // `path` as the file chooser returned it; `signals` outlives the side.
  SqliteTargetSide(std::string path, bool dry_run, SignalWatch& signals);
  ~SqliteTargetSide() override;

  const std::string& Shown() const override { return path_; }
  const char* Noun() const override { return "file"; }
  const std::string* File() const override { return &path_; }
  ConversionEngine& Engine() override { return *engine_; }
  void Close() noexcept override;

  // One file under two names (a link, a second spelling of the path), and
  // TO as one of FROM's journals or FROM as one of TO's (SQLite deletes a
  // database's hot journal when it opens the database), are one database.
  void RefuseOneDatabase(const SourceSide& from) const override;
  // A dry run protects TO; the copies that killed dry runs left are removed
  // and told.
  void Prepare(ConversionReporter& reporter) override;
  void Open(ConversionReporter& reporter) override;
  void Install(const std::string& script_path) override;
  void CleanUp(bool converted) noexcept override;

 private:
  // The file the run writes: TO, or a dry run's copy of it.
  const std::string& WrittenFile() const;
  void Watch(std::optional<FilesRemovedOnSignal>& removal, const std::string& path);
  template <typename Undo>
  void Withdraw(std::optional<Undo>& undo) noexcept;

  std::string path_;
  bool dry_run_;
  SignalWatch& signals_;
  // TO did not exist before the run.
  bool created_ = false;
  std::optional<Database_ProtectedFile> protection_;
  std::unique_ptr<DryRunFile> dry_run_copy_;
  std::optional<FilesRemovedOnSignal> dry_run_removal_;
  std::optional<FilesRemovedOnSignal> created_removal_;
  // TO existed without tables and the install script filled it in.
  std::optional<TargetSnapshot> install_undo_;
  Database database_;
  std::unique_ptr<SqliteEngine> engine_;
};

// The tables of the SQLite file at `path`, opened read-only as FROM is
// (nothing of it is written or created).
SchemaMap ReadSchemaOfFile(const std::string& path);

#endif  // VARNOK_SQLITE_ENGINE_SQLITE_SIDE_H_
