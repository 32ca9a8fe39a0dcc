#include "converter/copy_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/reporter.h"

namespace {

using copy_detail::CopyProgressScope;
using copy_detail::MoveStatus;
using Lines = std::vector<std::string>;

// Every progress call the copy makes, in order, as text.
class CallLog : public ConversionReporter {
 public:
  void Step(const std::string& text) override { calls.push_back("Step " + text); }
  void Warning(const std::string& text) override { calls.push_back("Warning " + text); }
  void EndOfGroup() override { calls.push_back("EndOfGroup"); }
  void StartCopy() override { calls.push_back("StartCopy"); }
  void StartTable(int64_t total, Content) override {
    calls.push_back("StartTable " + std::to_string(total));
  }
  void StartBatch(int64_t first, int64_t end) override {
    calls.push_back("StartBatch " + std::to_string(first) + " " + std::to_string(end));
  }
  void FinishBatch(int64_t copied) override {
    calls.push_back("FinishBatch " + std::to_string(copied));
  }
  void FinishTable() override { calls.push_back("FinishTable"); }
  void StartCompletion() override { calls.push_back("StartCompletion"); }
  void FinishCopy() override { calls.push_back("FinishCopy"); }
  void EndCopy() noexcept override { calls.push_back("EndCopy"); }

  Lines calls;
};

// A table moved in one step shows the batch lines of a copy in batches: one
// per thousand rows, the last one short; no line for no rows.
TEST(CopyProgress, AMovedTableShowsTheBatchesOfACopyInBatches) {
  struct Case {
    int64_t rows;
    Lines calls;
  };
  const Case cases[] = {
      {0, {}},
      {1, {"StartBatch 1 2", "FinishBatch 1"}},
      {1000, {"StartBatch 1 1001", "FinishBatch 1000"}},
      {2500,
       {"StartBatch 1 1001", "FinishBatch 1000", "StartBatch 1001 2001", "FinishBatch 2000",
        "StartBatch 2001 2501", "FinishBatch 2500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    CallLog log;
    {
      CopyProgressScope progress(log);
      log.calls.clear();
      progress.ShowBatches(c.rows);
      EXPECT_EQ(log.calls, c.calls);
      progress.Finish();
    }
  }
}

// While a table moves in one step its status follows the move's own counts,
// which may overshoot an estimated total or repeat themselves: it never goes
// past the total, never back, and never says the same count twice.
TEST(CopyProgress, AMovesStatusStaysWithinItsTotalAndNeverGoesBack) {
  CallLog log;
  CopyProgressScope progress(log);
  MoveStatus status(progress, 1500);
  for (const int64_t rows : {400, 300, 400, 0, 2000, 2500, 1500}) {
    status.Show(rows);
  }
  EXPECT_EQ(log.calls, (Lines{"StartCopy", "FinishBatch 400", "FinishBatch 1500"}));
  progress.Finish();
}

// The copy's progress ends however the copy ends: finished after a commit,
// else ended when the scope goes (a failure on the way out).
TEST(CopyProgress, TheScopeEndsTheCopyUnlessItFinished) {
  CallLog finished;
  {
    CopyProgressScope progress(finished);
    progress.StartTable(3, ConversionReporter::Content::kRecords);
    progress.FinishTable();
    progress.StartCompletion();
    progress.Finish();
  }
  EXPECT_EQ(finished.calls,
            (Lines{"StartCopy", "StartTable 3", "FinishTable", "StartCompletion", "FinishCopy"}));

  CallLog failed;
  try {
    CopyProgressScope progress(failed);
    progress.StartTable(3, ConversionReporter::Content::kRecords);
    throw std::runtime_error("the copy failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(failed.calls, (Lines{"StartCopy", "StartTable 3", "EndCopy"}));
}

}  // namespace
