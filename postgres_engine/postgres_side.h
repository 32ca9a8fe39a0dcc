// The TO side of a conversion that a PostgreSQL database is
// (converter/side.h), named by a libpq URI or key=value string.
//
// A dry run is the whole conversion in one transaction that is rolled back
// at the end (the install script's included), so that nothing of TO changes
// and the outcome is the one the conversion would have. A real run's install
// commits with the conversion (PostgresEngine::Install), so that a run that
// ends before converting leaves TO's schema as it was. The review adds what
// only PostgreSQL can judge (postgres_review.h), and the plan's counter
// floors become the sequences' floors.

#ifndef VARNOK_POSTGRES_ENGINE_POSTGRES_SIDE_H_
#define VARNOK_POSTGRES_ENGINE_POSTGRES_SIDE_H_

#include <memory>
#include <optional>
#include <string>

#include "converter/side.h"
#include "database/pg_connection.h"
#include "database/pg_transaction.h"
#include "postgres_engine/postgres_engine.h"

class PostgresTargetSide final : public TargetSide {
 public:
  // `lock_waits` is told while a statement waits for another session's lock.
  PostgresTargetSide(std::string uri, bool dry_run,
                     Database_PgConnection::LockWaitObserver lock_waits);
  ~PostgresTargetSide() override;

  const std::string& Shown() const override { return shown_; }
  const char* Noun() const override { return "database"; }
  ConversionEngine& Engine() override { return *engine_; }
  void Close() noexcept override;

  void Open(ConversionReporter& reporter) override;
  void Install(const std::string& script_path) override;
  void Review(SourceSide& from, const ConversionPlan& plan, ConversionReporter& reporter) override;
  void CleanUp(bool) noexcept override {}

 private:
  std::string uri_;
  std::string shown_;
  bool dry_run_;
  Database_PgConnection::LockWaitObserver lock_waits_;
  // Destroyed in reverse: the dry run's transaction ends before the engine
  // and the connection go.
  std::unique_ptr<Database_PgConnection> connection_;
  std::unique_ptr<PostgresEngine> engine_;
  std::optional<Database_PgTransaction> dry_run_transaction_;
};

#endif  // VARNOK_POSTGRES_ENGINE_POSTGRES_SIDE_H_
