// Database_DeferredSync: commits unsynced inside the scope, the level restored
// and one full sync through SQLite's own file handle at its end.

#include <stdexcept>
#include <string>

#include "database/database.h"
#include "tests/database/database_fixture.h"
#include "tests/database/fault_vfs.h"

namespace {

class DeferredSyncTest : public DatabaseFixture {
 protected:
  DeferredSyncTest() {
    Open(database_);
    database_.RawQuery("CREATE TABLE t(x); PRAGMA synchronous = EXTRA");
    faults_.ResetCounts();
  }
  ~DeferredSyncTest() override { database_.Close(); }

  int MainFileSyncs() const { return faults_.Syncs(Path("test.db")); }
  int FullMainFileSyncs() const { return faults_.FullSyncs(Path("test.db")); }
  std::string Level() { return Scalar(database_, "PRAGMA synchronous"); }
  void CommitRows() {
    for (int i = 0; i < 3; ++i) {
      Database_Transaction batch(database_);
      batch.RawQuery("INSERT INTO t VALUES (" + std::to_string(i) + ")");
      batch.Commit();
    }
  }

  FaultVfs faults_;  // before the connection, which opens through it
  Database database_;
};

TEST_F(DeferredSyncTest, CommitsInsideAreUnsyncedAndFinishSyncsOnceAndRestores) {
  {
    Database_DeferredSync durable(database_);
    EXPECT_EQ(Level(), "0");
    CommitRows();
    EXPECT_EQ(MainFileSyncs(), 0);
    durable.Finish();
    EXPECT_EQ(MainFileSyncs(), 1);
    EXPECT_EQ(FullMainFileSyncs(), 1);
    EXPECT_EQ(Level(), "3");
    durable.Finish();  // once only
  }
  EXPECT_EQ(MainFileSyncs(), 1);
  // The control: outside the scope every commit is synced.
  CommitRows();
  EXPECT_GE(MainFileSyncs(), 4);
}

TEST_F(DeferredSyncTest, LeavingByAnExceptionStillRestoresAndSyncs) {
  try {
    Database_DeferredSync durable(database_);
    CommitRows();
    throw std::runtime_error("copy failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Level(), "3");
  EXPECT_EQ(MainFileSyncs(), 1);
}

TEST_F(DeferredSyncTest, InWalModeTheLogIsSyncedToo) {
  database_.RawQuery("PRAGMA journal_mode = WAL");
  faults_.ResetCounts();
  Database_DeferredSync durable(database_);
  CommitRows();
  EXPECT_EQ(faults_.Syncs(Path("test.db-wal")), 0);
  durable.Finish();
  EXPECT_EQ(faults_.FullSyncs(Path("test.db-wal")), 1);
  EXPECT_EQ(MainFileSyncs(), 1);
}

TEST_F(DeferredSyncTest, AFailedSyncThrowsWithItsCodeFromFinishOnly) {
  {
    Database_DeferredSync durable(database_);
    CommitRows();
    faults_.FailSyncs(SQLITE_IOERR_FSYNC);
    try {
      durable.Finish();
      ADD_FAILURE() << "a failed sync was reported durable";
    } catch (const Database_QueryFailed& e) {
      EXPECT_EQ(e.code(), Database_ResultCode::IoError);
      EXPECT_EQ(e.extended_code(), SQLITE_IOERR_FSYNC);
    }
  }
  {
    Database_DeferredSync swallowed(database_);  // its destructor must not throw
  }
  faults_.FailSyncs(SQLITE_OK);
  EXPECT_EQ(Level(), "3");
}

TEST_F(DeferredSyncTest, InsideATransactionTheLevelCannotBeLowered) {
  Database_Transaction transaction(database_);
  EXPECT_THROW(Database_DeferredSync durable(database_), Database_QueryFailed);
}

}  // namespace
