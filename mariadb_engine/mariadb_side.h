// The TO side of a conversion that a MariaDB or MySQL database is
// (converter/side.h), named by a mariadb:// or mysql:// URI.
//
// The server commits an install's statements one by one, so an install
// cannot be rolled back: a run that ends without a conversion (declined,
// refused, failed, interrupted, and every dry run) drops everything the
// install made instead (MariaEngine). The data is written in one
// transaction, which a dry run rolls back, its counters put back.
//
// Dropping takes the server, which no signal handler may speak to: once an
// install stands and the review is done, a signal at the question asks the
// run to stop instead of ending the program (StopsDuringQuestion), as it
// does while the copy writes, and the run ends as interrupted after the
// drop. A signal that ends the program before that leaves the install to the
// next run, which finds it when it opens TO and drops it.

#ifndef VARNOK_MARIADB_ENGINE_MARIADB_SIDE_H_
#define VARNOK_MARIADB_ENGINE_MARIADB_SIDE_H_

#include <memory>
#include <string>

#include "converter/side.h"
#include "database/maria_connection.h"
#include "mariadb_engine/mariadb_engine.h"

class MariaTargetSide final : public TargetSide {
 public:
  MariaTargetSide(std::string uri, bool dry_run);
  ~MariaTargetSide() override;

  const std::string& Shown() const override { return shown_; }
  const char* Noun() const override { return "database"; }
  ConversionEngine& Engine() override { return *engine_; }
  void Close() noexcept override;

  // An install that an earlier run left unfinished (killed, its connection
  // lost) is taken away first, and told, so that TO is again what it was
  // before it.
  void Open(ConversionReporter& reporter) override;
  void Install(const std::string& script_path) override;
  void Review(SourceSide& from, const ConversionPlan& plan, ConversionReporter& reporter) override;
  bool StopsDuringQuestion() const override;
  void FinishDryRun() override;
  void CleanUp(bool) noexcept override {}

 private:
  void DropUnfinishedInstall(ConversionReporter& reporter);

  std::string uri_;
  std::string shown_;
  bool dry_run_;
  std::unique_ptr<Database_MariaConnection> connection_;
  std::unique_ptr<MariaEngine> engine_;
};

#endif  // VARNOK_MARIADB_ENGINE_MARIADB_SIDE_H_
