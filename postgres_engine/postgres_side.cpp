/*
 * Carries a PostgreSQL TO through one run. Open makes the connection and the engine on it, Install
 * and Review work through that engine, and Close takes both down. For a dry run, Open starts the
 * transaction last, on the finished connection. engine_ is null before Open and after Close, so
 * Install, Review and Engine belong between the two.
 */
#include "postgres_engine/postgres_side.h"

#include <utility>

#include "converter/database_reading.h"
#include "database/exception.h"
#include "postgres_engine/postgres_review.h"

// shown_ is made from uri_, as the parameter has been moved from by then; this needs uri_ declared
// before shown_.
PostgresTargetSide::PostgresTargetSide(std::string uri, bool dry_run,
                                       Database_PgConnection::LockWaitObserver lock_waits)
    : uri_(std::move(uri)),
      shown_(Database_PgConnection::WithoutPassword(uri_)),
      dry_run_(dry_run),
      lock_waits_(std::move(lock_waits)) {}

PostgresTargetSide::~PostgresTargetSide() {
  Close();
}

void PostgresTargetSide::Open(ConversionReporter&) {
  try {
    connection_ = std::make_unique<Database_PgConnection>(uri_);
    connection_->WatchLockWaits(lock_waits_);
    engine_ = std::make_unique<PostgresEngine>(*connection_);
  } catch (const Database_Exception& error) {
    FailToOpen("TO", shown_, error);
  }
  if (dry_run_) {
    dry_run_transaction_.emplace(*connection_);
  }
}

void PostgresTargetSide::Install(const std::string& script_path) {
  engine_->Install(script_path);
}

void PostgresTargetSide::Review(SourceSide& from, const ConversionPlan& plan,
                                ConversionReporter& reporter) {
  const std::shared_ptr<ConversionEngine> beside = from.OpenBeside();
  ReviewConversionIntoPostgres({from.Shown(), shown_}, from.Engine(), *beside, *engine_, plan,
                               reporter);
  engine_->RaiseSequencesAbove(plan.counter_floors);
}

// A second call finds all three members empty and does nothing, so the destructor may follow an
// explicit Close.
void PostgresTargetSide::Close() noexcept {
  dry_run_transaction_.reset();
  engine_.reset();
  connection_.reset();
}
