// A scenario run for real and as a dry run: the dry run must say exactly
// what the real run says, and leave every file as it found it.

#ifndef VARNOK_TESTS_E2E_DRY_RUN_H_
#define VARNOK_TESTS_E2E_DRY_RUN_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/conversion.h"
#include "tests/e2e/files.h"

namespace e2e {

inline const Lines kDryRunEnding = {"[   ] Dry run: nothing was written."};

struct BothRuns {
  Conversion real;
  FolderState real_before;  // the real run's folder as `prepare` left it
  Conversion dry;
};

// Runs the program as `launch` says, then again with --dry-run in front of
// its arguments, each in folders of its own that `prepare` fills, and checks
// what holds for every dry run: the same status, the real run's transcript
// and one line more, and not one file of its folder added, removed or changed.
inline BothRuns ConvertForRealAndDry(const Prepare& prepare, const Launch& launch) {
  BothRuns runs;
  FolderState dry_before;
  runs.real = Convert(
      [&](const TempFolder& folder) {
        prepare(folder);
        runs.real_before = StateOf(folder.path());
      },
      launch);
  Launch dry_launch = launch;
  dry_launch.arguments.insert(dry_launch.arguments.begin(), "--dry-run");
  runs.dry = Convert(
      [&](const TempFolder& folder) {
        prepare(folder);
        dry_before = StateOf(folder.path());
      },
      dry_launch);
  EXPECT_EQ(runs.dry.status, runs.real.status) << "dry run";
  EXPECT_EQ(runs.dry.transcript, runs.real.transcript + kDryRunEnding) << "dry run";
  EXPECT_TRUE(SameState(dry_before, StateOf(runs.dry.folder->path()))) << "dry run";
  return runs;
}

}  // namespace e2e

#endif  // VARNOK_TESTS_E2E_DRY_RUN_H_
