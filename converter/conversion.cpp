#include "converter/conversion.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/copy.h"
#include "converter/database_reading.h"
#include "converter/plan.h"
#include "converter/preflight.h"
#include "converter/report.h"
#include "database/exception.h"

void StopBeforeAnythingIsDeleted() {
  throw std::runtime_error(
      "The conversion cannot succeed (see the warnings above); nothing was deleted.");
}

namespace {

// One run's parts, handed from step to step.
struct Run {
  SourceSide& from;
  TargetSide& to;
  const ConversionRequest& request;
  ConversionDialogue& dialogue;
  ConversionReporter& reporter;
  SignalWatch& signals;
};

SchemaMap ReadSchemaOf(DatabaseSide& side, const char* name) {
  try {
    return side.Engine().ReadSchema();
  } catch (const Database_Exception& error) {
    FailToOpen(name, side.Shown(), error);
  }
}

// ---------------------------------------------------------------- opening

// The copy empties TO before it reads FROM: one database on both sides is
// refused before either is opened. From the protection on, nothing of the
// run (an install script included) can write FROM.
void OpenBothSides(const Run& run) {
  run.to.RefuseOneDatabase(run.from);
  run.from.Protect();
  run.to.Prepare(run.reporter);
  run.reporter.Step("Attempting to open FROM database...");
  run.from.Open();
  run.reporter.Step("Attempting to open TO database...");
  run.to.Open(run.reporter);
  run.reporter.EndOfGroup();
}

// ---------------------------------------------------------------- install

// For a TO database without tables: the operator names the script that
// creates them, and TO's side runs it in its engine's way. A script that
// leaves TO without tables would only lead to a conversion that copies
// nothing.
SchemaMap InstallSchema(const Run& run) {
  run.reporter.Warning("The database you selected has no tables!");
  run.reporter.Warning("Please select the install.sql file to use for this database.");
  const std::string script_path = run.dialogue.ChooseInstallScript();
  run.reporter.Step("Installing...");
  try {
    run.to.Install(script_path);
  } catch (const Database_Exception& error) {
    throw Database_QueryFailed(
        "Installing into the TO database '" + run.to.Shown() + "' failed: " + error.message(),
        error.extended_code());
  }
  run.reporter.Step("Getting new TO database information");
  SchemaMap schema = ReadSchemaOf(run.to, "TO");
  if (schema.empty()) {
    throw std::runtime_error("The install script '" + script_path +
                             "' created no table in the TO database '" + run.to.Shown() +
                             "'; nothing was converted.");
  }
  run.reporter.EndOfGroup();
  return schema;
}

// ---------------------------------------------------------------- the plan

ConversionPlan MakePlan(const Run& run) {
  ConversionEngine& from = run.from.Engine();
  ConversionEngine& to = run.to.Engine();
  const std::string& to_shown = run.to.Shown();
  run.reporter.Step("Getting FROM database information");
  const SchemaMap from_schema = ReadSchemaOf(run.from, "FROM");
  if (from_schema.empty()) {
    throw std::runtime_error("The database you selected to copy FROM has no tables!");
  }
  run.reporter.Step("Getting TO database information");
  SchemaMap to_schema = ReadSchemaOf(run.to, "TO");
  run.reporter.EndOfGroup();

  const bool install = to_schema.empty();
  if (install) {
    to_schema = InstallSchema(run);
  } else if (run.request.named_script) {
    run.reporter.WarningF("The TO database has tables, so the install script is not used: %s",
                          run.request.named_script->c_str());
  }

  // After an install TO's rows are the script's seeds; otherwise they are
  // what the conversion deletes.
  const std::map<std::string, int64_t> to_rows =
      Reading("TO", to_shown, [&] { return to.CountRowsOfTables(to_schema); });
  const SchemaRules to_rules = Reading("TO", to_shown, [&] { return to.ReadRules(to_schema); });
  PlanChoices choices = CheckChoices(
      run.request.choices, from_schema, to_schema, to_rules,
      Reading("TO", to_shown, [&] { return to.NamingRule(); }), from.CountersTable(),
      to.CountersTable());
  if (install) {
    choices.seeded_rows = to_rows;
  }
  choices.counters_in_sequences = to.KeepsCountersInSequences();
  ConversionPlan plan = PlanConversion(from_schema, to_schema, choices, to_rules,
                                       install ? std::map<std::string, int64_t>() : to_rows);
  if (choices.counters_in_sequences) {
    plan.counter_floors = CounterFloors(
        plan, Reading("FROM", run.from.Shown(), [&] { return from.ReadCounters(); }));
  }
  return plan;
}

// ---------------------------------------------------------------- the review

// Everything the operator reads before confirming, and the failures that are
// certain already: a run that would meet one stops here, before anything is
// deleted. A dry run stops at the same place with the same lines.
void Review(const Run& run, const ConversionPlan& plan) {
  ConversionEngine& from = run.from.Engine();
  CheckColumnExpressions(plan, from);
  ReportSchemaDifferences(plan, run.reporter);
  ReportTriggers(plan, run.reporter);
  ReportRowsToDelete(plan, run.reporter);
  const std::vector<UnfillableColumn> unfillable =
      Reading("FROM", run.from.Shown(), [&] { return FindUnfillableColumns(from, plan); });
  ReportUnfillableColumns(unfillable, run.reporter);
  if (!unfillable.empty()) {
    StopBeforeAnythingIsDeleted();
  }
  if (CopiesNothing(plan)) {
    throw std::runtime_error(
        "Nothing to convert: no table of the FROM database has a place in the TO database; "
        "nothing was deleted.");
  }
  run.to.Review(run.from, plan, run.reporter);
  run.reporter.EndOfGroup();
}

// The question's read, cut short by a signal that asks the run to stop, is
// no answer: the run ends as interrupted.
void AskTheOperator(const Run& run) {
  std::optional<StoppingScope> stoppable;
  if (run.to.StopsDuringQuestion()) {
    stoppable.emplace(run.signals);
  }
  try {
    run.dialogue.Confirm();
  } catch (const Database_Exception&) {
    throw;
  } catch (...) {
    if (run.signals.StopRequested()) {
      throw Database_QueryFailed("interrupted", Database_ResultCode::Interrupt);
    }
    throw;
  }
}

// ---------------------------------------------------------------- the write

// Empties TO and copies; `converted` tells whether TO holds the committed
// conversion: a copy that fails takes everything back, unless the failure
// came after the commit.
void Write(const Run& run, const ConversionPlan& plan, bool& converted) {
  ConversionWriter writer(run.from.Engine(), run.to.Engine(), plan,
                          {run.from.Shown(), run.to.Shown()}, run.reporter);
  try {
    const StoppingScope writing(run.signals);
    run.reporter.Step("Truncating TO database...");
    run.reporter.EndOfGroup();
    writer.Truncate();
    run.reporter.EndOfGroup();

    run.reporter.Step("Copying data...");
    run.reporter.EndOfGroup();
    writer.Copy();
  } catch (...) {
    converted = writer.Committed();
    throw;
  }
  converted = true;
  run.signals.MarkConverted();
  if (plan.checks_foreign_keys) {
    Reading("TO", run.to.Shown(), [&] {
      ReportDanglingReferences(run.to.Engine(), run.reporter);
      return 0;
    });
  }
  run.dialogue.Succeeded();
}

// Both sides closed, then TO cleaned up, on every way out.
class ClosingSides {
 public:
  ClosingSides(SourceSide& from, TargetSide& to) : from_(from), to_(to) {}
  ~ClosingSides() {
    to_.Close();
    from_.Close();
    to_.CleanUp(converted);
  }
  ClosingSides(const ClosingSides&) = delete;
  ClosingSides& operator=(const ClosingSides&) = delete;

  bool converted = false;

 private:
  SourceSide& from_;
  TargetSide& to_;
};

}  // namespace

void RunConversion(SourceSide& from, TargetSide& to, const ConversionRequest& request,
                   ConversionDialogue& dialogue, ConversionReporter& reporter,
                   SignalWatch& signals) {
  const Run run{from, to, request, dialogue, reporter, signals};
  ClosingSides closing(from, to);
  OpenBothSides(run);
  const ConversionPlan plan = MakePlan(run);
  Review(run, plan);
  AskTheOperator(run);
  Write(run, plan, closing.converted);
  if (request.dry_run) {
    Reading("TO", to.Shown(), [&] {
      to.FinishDryRun();
      return 0;
    });
  }
}
