// The fast paths of the copy keep the promises of the slow one: a table that
// SQLite moves as stored is checked for damage first, and a long move stops
// at Ctrl-C.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/conversion.h"
#include "tests/e2e/files.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;

constexpr char kDatabaseError[] = "Something went wrong! (Database error)";

const std::string kTable = "CREATE TABLE big (id INTEGER PRIMARY KEY, v TEXT, n INTEGER);";

std::string Filled(int rows) {
  return kTable + "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
         std::to_string(rows) +
         ") INSERT INTO big SELECT i, printf('value %08d', i), i * 7 FROM k;";
}

// Makes the record of row `id` claim a longer text than it holds: its pages
// stay sound, so only reading the record's header finds it.
void DamageRecordOf(const std::string& file, int id) {
  std::string bytes = test_support::ReadFile(file);
  char text[32];
  std::snprintf(text, sizeof text, "value %08d", id);
  const std::size_t value = bytes.find(text);
  ASSERT_NE(value, std::string::npos);
  // The header: its size, the NULL of the id, the text's serial type (14
  // bytes: 14 * 2 + 13 = 41), the integer's.
  const std::size_t serial_type = bytes.rfind('\x29', value);
  ASSERT_TRUE(serial_type != std::string::npos && value - serial_type <= 4);
  bytes[serial_type] = '\x7f';
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(CopyPaths, ADamagedRecordOfATableMovedAsStoredIsFound) {
  const std::string own = kTable + "INSERT INTO big VALUES (1, 'own', 0);";
  std::vector<std::string> to_before;
  const auto prepare = [&](const TempFolder& folder) {
    MakeDatabase(folder / "old.sdb", Filled(5000));
    DamageRecordOf(folder / "old.sdb", 3000);
    ASSERT_ANY_THROW(Rows(folder / "old.sdb", "SELECT * FROM big")) << "the damage is not found";
    MakeDatabase(folder / "new.sdb", own);
    to_before = Contents(folder / "new.sdb");
  };
  const Conversion run = Convert(prepare, Launch{.arguments = {"-y", "old.sdb", "new.sdb"}});
  EXPECT_EQ(run.status, 1);
  ASSERT_GE(run.transcript.size(), 5u);
  EXPECT_EQ(Lines(run.transcript.end() - 5, run.transcript.end()),
            Failure(kDatabaseError,
                    "Reading table 'big' of the FROM database '<dir>/old.sdb' failed: database "
                    "disk image is malformed. The TO database holds what it held before the run."));
  EXPECT_EQ(Contents(run.file("new.sdb")), to_before);
}

// SQLite moves the table in one statement; Ctrl-C stops it inside, and TO
// goes back to what it held.
TEST(CopyPaths, CtrlCStopsALongMoveAtOnce) {
  const TempFolder folder;
  MakeDatabase(folder / "old.sdb",
               Filled(1500000) + "CREATE INDEX big_v ON big (v); CREATE INDEX big_n ON big (n);");
  MakeDatabase(folder / "new.sdb", kTable +
                                       "CREATE INDEX big_v ON big (v); CREATE INDEX big_n ON big "
                                       "(n); INSERT INTO big VALUES (1, 'own', 0);");
  const std::vector<std::string> to_before = Contents(folder / "new.sdb");
  Program program(Launch{.folder = folder.path(), .arguments = {"-y", "old.sdb", "new.sdb"}});
  // TO's journal appears when the write begins, the move a moment later; the
  // output, a pipe, may come only at the end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(folder / "new.sdb-journal") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto sent = std::chrono::steady_clock::now();
  program.Signal(SIGINT);
  ASSERT_TRUE(program.Ends());
  const auto waited = std::chrono::steady_clock::now() - sent;
  EXPECT_LT(waited, std::chrono::seconds(1));
  EXPECT_EQ(program.exit_status(), 130) << program.output();
  EXPECT_EQ(program.output().find("Copying rows 1499001 to 1500001"), std::string::npos)
      << "the move ended before the signal came";
  EXPECT_EQ(Contents(folder / "new.sdb"), to_before);
}

// While the rows move, FROM is attached on TO's connection, read-only: an
// after-copy script that writes into it (or leaves it) fails, and the run
// takes everything back; FROM stays as it was, byte for byte.
TEST(CopyPaths, AnAfterCopyScriptCannotWriteFromThroughTheTransfer) {
  for (const char* script :
       {"INSERT INTO varnok_from.big VALUES (999999, 'planted', 0);",
        "UPDATE varnok_from.big SET v = 'changed';", "DELETE FROM varnok_from.big;",
        "DETACH DATABASE varnok_from;", "DROP TABLE varnok_from.big;"}) {
    SCOPED_TRACE(script);
    std::vector<std::string> from_before;
    std::vector<std::string> to_before;
    const auto prepare = [&](const TempFolder& folder) {
      MakeDatabase(folder / "old.sdb", Filled(3000));
      MakeDatabase(folder / "new.sdb", kTable + "INSERT INTO big VALUES (1, 'own', 0);");
      test_support::WriteFile(folder / "after.sql", script);
      from_before = Contents(folder / "old.sdb");
      to_before = Contents(folder / "new.sdb");
    };
    const Conversion run = Convert(
        prepare, Launch{.arguments = {"-y", "--after-copy", "after.sql", "old.sdb", "new.sdb"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Contents(run.file("old.sdb")), from_before);
    EXPECT_EQ(Contents(run.file("new.sdb")), to_before);
  }
}

}  // namespace
