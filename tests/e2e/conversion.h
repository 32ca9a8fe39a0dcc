// The vocabulary of the end-to-end scenarios: running the real program on a
// scripted dialogue in a fresh folder, the transcript pieces it prints, and
// the databases the scenarios start from.

#ifndef VARNOK_TESTS_E2E_CONVERSION_H_
#define VARNOK_TESTS_E2E_CONVERSION_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "tests/e2e/program.h"
#include "tests/test_support.h"

namespace e2e {

using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::ReadFile;
using test_support::TempFolder;

// ---------------------------------------------------------------- running the program

// Runs the program as `launch` says, in `folder`, stdout to `out_file` and
// stderr to `err_file` (the same file for both keeps their order), and returns
// its exit status (-1 when it did not exit by itself).
inline int RunProgram(Launch launch, const std::string& folder, const std::string& out_file,
                      const std::string& err_file) {
  launch.folder = folder;
  launch.out_file = out_file;
  launch.err_file = err_file;
  Program program(launch);
  EXPECT_TRUE(program.Ends());
  return program.exit_status();
}

inline bool IsErrorStreamLine(const std::string& line) {
  return line.starts_with("[WRN] ") || line.starts_with("[ERR] ");
}

inline Lines Only(const Lines& lines, bool error_stream) {
  Lines selected;
  for (const std::string& line : lines) {
    if (IsErrorStreamLine(line) == error_stream) {
      selected.push_back(line);
    }
  }
  return selected;
}

struct Conversion {
  std::unique_ptr<TempFolder> folder;
  int status = -1;
  Lines transcript;

  std::string file(const std::string& name) const { return *folder / name; }
};

using Prepare = std::function<void(const TempFolder&)>;

// Runs the program (as `launch` says, folder and output aside) twice, each
// time in a fresh folder that `prepare` fills:
// once with stdout and stderr in separate files, to see that warnings and
// errors (and nothing else) go to stderr, then with both in one file for the
// transcript in order. The second run's folder is returned for inspection.
inline Conversion Convert(const Prepare& prepare, const Launch& launch) {
  TempFolder split;
  prepare(split);
  const int split_status = RunProgram(launch, split.path(), split / ".out", split / ".err");
  const Lines out = Transcript(ReadFile(split / ".out"), split.path());
  const Lines err = Transcript(ReadFile(split / ".err"), split.path());

  Conversion conversion;
  conversion.folder = std::make_unique<TempFolder>();
  prepare(*conversion.folder);
  const std::string log = conversion.file(".log");
  conversion.status = RunProgram(launch, conversion.folder->path(), log, log);
  conversion.transcript = Transcript(ReadFile(log), conversion.folder->path());
  std::filesystem::remove(log);

  EXPECT_EQ(split_status, conversion.status);
  EXPECT_EQ(out, Only(conversion.transcript, false)) << "stdout";
  EXPECT_EQ(err, Only(conversion.transcript, true)) << "stderr";
  return conversion;
}

// A run without arguments that reads `input` as its answers.
inline Conversion Convert(const Prepare& prepare, const std::string& input) {
  return Convert(prepare, Launch{.input = input});
}

// ---------------------------------------------------------------- transcripts

inline const Lines kBanner = {
    "~ VARNOK Database Conversion/Upgrade Tool 1.0 ~",
    "Carries an old database into a new schema, row by row.",
    "",
};
inline const Lines kFromPrompt = {"[   ] Please select the SQLite database file to copy FROM:"};
inline const Lines kToPrompt = {
    "[   ] Please select the SQLite database file to copy TO:  (doesn't have to exist)",
    "[WRN] Any information (accounts, characters etc.) in this database will be DELETED",
};
inline const Lines kOpening = {
    "[DBG] Attempting to open FROM database...", "[DBG] Attempting to open TO database...", "",
    "[DBG] Getting FROM database information",   "[DBG] Getting TO database information",   "",
};
inline const Lines kInstallPrompt = {
    "[WRN] The database you selected has no tables!",
    "[WRN] Please select the install.sql file to use for this database.",
};
inline const Lines kConfirm = {"",
                               "[   ] Please read the warnings above. And hit enter to continue."};
inline const Lines kTruncating = {"[DBG] Truncating TO database...", ""};
inline const Lines kCopying = {"", "[DBG] Copying data...", ""};
// How a run ends, up to its last blank line: a -y run ends there, a run that
// asks ends with AskedToEnd(...) of it (program.h).
inline const Lines& kSuccess = kSuccessEnding;

inline Lines Selected(const std::string& name) {
  return {"[DBG] Selected file: <dir>/" + name};
}

inline Lines Choose(const std::string& from, const std::string& to) {
  return kBanner + kFromPrompt + Selected(from) + Lines{""} + kToPrompt + Selected(to) + Lines{""};
}

inline Lines Failure(const std::string& headline, const std::string& detail) {
  return e2e::FailureEnding(headline, detail);
}

// The banner's detail when TO (`to`, by default new.sdb) refuses rows of
// FROM: a headline that counts them (`refused`: "1 row", "more than 100
// rows"), a line per table ("Table 'big': 1 row refused by the CHECK
// constraint 'v > 0' (rowid 7)."), and the line that says whether the list
// is complete.
inline const std::string kAllTheRefusedRows = "These are all the refused rows.";
inline std::string RefusedRows(const std::string& refused, const Lines& tables,
                               const std::string& ending = kAllTheRefusedRows,
                               const std::string& to = "<dir>/new.sdb") {
  std::string detail = "The TO database '" + to + "' refused " + refused +
                       " of the FROM database, so nothing was converted. The TO database holds "
                       "what it held before the run.";
  for (const std::string& table : tables) {
    detail += "\n" + table;
  }
  return detail + "\n" + ending;
}

// One refused row of one table.
inline std::string RefusedRow(const std::string& table_and_rule, const std::string& name) {
  return RefusedRows("1 row", {table_and_rule + " (" + name + ")."});
}

inline Lines Cancelled() {
  return Failure("Something went wrong!", "You didn't pick a file!");
}

inline Lines Truncated(const Lines& tables) {
  Lines lines = kTruncating;
  for (const std::string& table : tables) {
    lines.push_back("[DBG]   Truncating table: " + table + "...");
  }
  return lines;
}

// ---------------------------------------------------------------- databases

inline std::string ExampleFile(const std::string& name) {
  return std::string(VARNOK_EXAMPLES_DIR) + "/" + name;
}

// The shipped example: old.sdb made from old_version.sql, install.sql beside it.
inline void PrepareExample(const TempFolder& folder) {
  OpenDatabase(folder / "old.sdb")->ExecuteFile(ExampleFile("old_version.sql"));
  std::filesystem::copy_file(ExampleFile("install.sql"), folder / "install.sql");
}

inline Prepare Databases(const std::string& from_sql, const std::string& to_sql) {
  return [from_sql, to_sql](const TempFolder& folder) {
    MakeDatabase(folder / "old.sdb", from_sql);
    if (!to_sql.empty()) {
      MakeDatabase(folder / "new.sdb", to_sql);
    }
  };
}

inline constexpr char kExampleInput[] = "old.sdb\nnew.sdb\ninstall.sql\n\n\n";

}  // namespace e2e

#endif  // VARNOK_TESTS_E2E_CONVERSION_H_
