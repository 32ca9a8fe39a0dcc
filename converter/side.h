// A side: what one database is to a conversion. FROM is a SourceSide, TO a
// TargetSide; each engine implements them in its own module
// (sqlite_engine/sqlite_side.h, postgres_engine/postgres_side.h,
// mariadb_engine/mariadb_side.h), and the front's factory
// (front/side_factory.h) turns what the operator typed into one. The
// conversion (conversion.h) drives the two sides and knows no engine.
//
// A side opens its database with the protection it needs, holds the
// connection and the engine (engine/engine.h) while the run lasts, and
// cleans up whatever the outcome. The operator's text that names the
// database never leaves a side with a password in it: Shown() is what every
// line and every error may quote. A side speaks only through the reporter
// it is given; it writes nothing to the console.

#ifndef VARNOK_CONVERTER_SIDE_H_
#define VARNOK_CONVERTER_SIDE_H_

#include <memory>
#include <string>

#include "converter/plan.h"
#include "converter/reporter.h"
#include "engine/engine.h"

class DatabaseSide {
 public:
  virtual ~DatabaseSide() = default;

  // The database as any line may name it: a path, or a URI without its
  // password.
  virtual const std::string& Shown() const = 0;
  // What the database is to the operator: "file" or "database".
  virtual const char* Noun() const = 0;
  // The file the database is, when it is one file; null for a server's.
  virtual const std::string* File() const { return nullptr; }

  // The open database's engine. Only between Open and Close.
  virtual ConversionEngine& Engine() = 0;
  // Closes the connection (and every engine on it). Never throws; a side
  // that is not open does nothing.
  virtual void Close() noexcept = 0;
};

class SourceSide : public DatabaseSide {
 public:
  // From now on, nothing of the run (an install script included) can write,
  // create or delete the database's files.
  virtual void Protect() = 0;
  // Opens the database only to read it; Database_OpenFailed names FROM.
  virtual void Open() = 0;
  // An engine on a connection of its own, for a review that reads FROM on
  // another thread while Engine() reads it too. It lives no longer than the
  // side's Close.
  virtual std::shared_ptr<ConversionEngine> OpenBeside() = 0;
};

class TargetSide : public DatabaseSide {
 public:
  // Throws std::runtime_error when `from` and this side are one database,
  // which the copy would empty before reading it.
  virtual void RefuseOneDatabase(const SourceSide& from) const { (void)from; }
  // Before opening: what the side must settle first (a dry run's
  // protection, leftovers of earlier runs, told through `reporter`).
  virtual void Prepare(ConversionReporter& reporter) { (void)reporter; }
  // Opens the database to be written (for a dry run, where the dry run
  // writes); Database_OpenFailed names TO. What the side finds of an
  // earlier run is told through `reporter`.
  virtual void Open(ConversionReporter& reporter) = 0;

  // Runs the install script at `script_path` on a database without tables,
  // in the engine's own way; a failing statement throws a Database_Exception.
  // What the install made goes again when the run ends without a
  // conversion.
  virtual void Install(const std::string& script_path) = 0;

  // What only this engine can judge before the operator confirms (rights,
  // storage engines, row security, the values its types would change or
  // refuse, foreign keys), told through `reporter`. A failure that is
  // certain already throws (StopBeforeAnythingIsDeleted). Then the side
  // takes in what it must carry besides the rows: the plan's counter floors.
  virtual void Review(SourceSide& from, const ConversionPlan& plan,
                      ConversionReporter& reporter) {
    (void)from;
    (void)plan;
    (void)reporter;
  }
  // Whether the operator's question may be cut short by a signal that asks
  // the run to stop, rather than a signal ending the program: true when
  // only the run itself can undo what it made so far (a server's install).
  virtual bool StopsDuringQuestion() const { return false; }
  // After the conversion went through: what is left to undo of a dry run
  // that the engine's rollback does not take back.
  virtual void FinishDryRun() {}

  // After Close, whatever the outcome: `converted` when TO holds the
  // committed conversion (then what the run made stays). Otherwise TO is
  // made again what it was: a TO the run created goes, an install is taken
  // back. A dry run's copies always go. Never throws.
  virtual void CleanUp(bool converted) noexcept = 0;
};

// How a review ends a run whose failure is certain: nothing was deleted.
[[noreturn]] void StopBeforeAnythingIsDeleted();

#endif  // VARNOK_CONVERTER_SIDE_H_
