/*
 * Holds the connection to TO and the engine over it, and passes the steps of a run on to that
 * engine. Open must come first, since it creates both; Install, Review and FinishDryRun then use
 * the engine without a null check, until Close destroys it.
 */
#include "mariadb_engine/mariadb_side.h"

#include <optional>
#include <utility>

#include "converter/database_reading.h"
#include "database/exception.h"
#include "mariadb_engine/mariadb_review.h"

// shown_ is built from uri_, not from the moved-from parameter, so uri_ must stay declared before
// shown_.
MariaTargetSide::MariaTargetSide(std::string uri, bool dry_run)
    : uri_(std::move(uri)),
      shown_(Database_MariaConnection::WithoutPassword(uri_)),
      dry_run_(dry_run) {}

MariaTargetSide::~MariaTargetSide() {
  Close();
}

void MariaTargetSide::Open(ConversionReporter& reporter) {
  try {
    connection_ = std::make_unique<Database_MariaConnection>(uri_);
    engine_ = std::make_unique<MariaEngine>(*connection_);
  } catch (const Database_Exception& error) {
    FailToOpen("TO", shown_, error);
  }
  DropUnfinishedInstall(reporter);
  engine_->SetDryRun(dry_run_);
}

void MariaTargetSide::DropUnfinishedInstall(ConversionReporter& reporter) {
  const std::optional<MariaEngine::UnfinishedInstall> left =
      Reading("TO", shown_, [&] { return engine_->FindUnfinishedInstall(); });
  if (!left) {
    return;
  }
  if (left->converted) {
    reporter.Warning(
        "The TO database holds the mark of an earlier run whose conversion was committed; the "
        "mark is removed");
  } else {
    reporter.WarningF(
        "The TO database holds what an earlier run installed and did not finish (%lld "
        "objects); they are removed, so that TO is again as it was before that run",
        static_cast<long long>(left->leftovers.size()));
  }
  Reading("TO", shown_, [&] {
    engine_->DropUnfinishedInstall();
    return 0;
  });
}

void MariaTargetSide::Install(const std::string& script_path) {
  engine_->Install(script_path);
}

void MariaTargetSide::Review(SourceSide& from, const ConversionPlan& plan,
                             ConversionReporter& reporter) {
  ReviewConversionIntoMaria({from.Shown(), shown_}, from.Engine(), *engine_, plan, reporter);
  // The floors are only handed over here; the counters are raised after the commit, since ALTER
  // TABLE would commit the write early.
  engine_->RaiseCountersAbove(plan.counter_floors);
}

bool MariaTargetSide::StopsDuringQuestion() const {
  return !engine_->Installed().empty();
}

void MariaTargetSide::FinishDryRun() {
  engine_->UndoInstall();
}

void MariaTargetSide::Close() noexcept {
  // The engine goes first: its destructor may still roll back a write and drop an install over the
  // connection it refers to. A second Close finds null pointers and does nothing.
  engine_.reset();
  connection_.reset();
}
