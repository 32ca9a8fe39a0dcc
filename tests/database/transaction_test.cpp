// Begin / Commit / Rollback and the Database_Transaction guard.

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "database/database.h"
#include "tests/database/database_fixture.h"

namespace {

// Checks SQLite transactions through a Database and the scope guard Database_Transaction by
// inserting rows into a one-column table and reading back which of them survived. The fixture's
// constructor opens the database and creates the empty table, and guard statements and direct
// statements share that one connection. Several tests put the guard in an inner scope so that its
// destructor has run before the rows and InTransaction() are checked. The lock test adds a second
// connection on another thread, and the last test works on a Database that was not opened.
class TransactionTest : public DatabaseFixture {
 protected:
  TransactionTest() {
    Open(database_);
    database_.RawQuery("CREATE TABLE t(x)");
  }

  // Joins the stored values with commas, such as "1,2". group_concat over no rows yields NULL,
  // which ifnull turns into '' so that an empty table compares equal to "".
  std::string Rows() { return Scalar(database_, "SELECT ifnull(group_concat(x), '') FROM t"); }

  Database database_;
};

TEST_F(TransactionTest, ACommittedGuardKeepsItsWorkAndIssuesNothingMore) {
  {
    Database_Transaction transaction(database_);
    EXPECT_TRUE(database_.InTransaction());
    transaction.RawQuery("INSERT INTO t VALUES (1)");
    transaction.Commit();
    EXPECT_FALSE(database_.InTransaction());
    // A second COMMIT or a ROLLBACK reaching SQLite now would throw.
    transaction.Commit();
    transaction.Rollback();
  }
  EXPECT_EQ(Rows(), "1");
}

TEST_F(TransactionTest, AGuardLeftUncommittedDiscardsItsWork) {
  {
    Database_Transaction transaction(database_);
    transaction.RawQuery("INSERT INTO t VALUES (1)");
    database_.RawQuery("INSERT INTO t VALUES (2)");  // direct work is guarded too
  }
  EXPECT_EQ(Rows(), "");
  EXPECT_FALSE(database_.InTransaction());
}

TEST_F(TransactionTest, AnExceptionLeavingTheScopeArrivesAfterTheRollback) {
  try {
    Database_Transaction transaction(database_);
    transaction.RawQuery("INSERT INTO t VALUES (1)");
    throw std::runtime_error("stage failed");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "stage failed");
    EXPECT_FALSE(database_.InTransaction());
    EXPECT_EQ(Rows(), "");
  }
}

TEST_F(TransactionTest, AFailingStatementRollsBackTheEarlierOnes) {
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] {
              // The guard lives inside the lambda, so the exception of the second insert unwinds
              // it, and rolls back row 1, before Rows() runs below.
              Database_Transaction transaction(database_);
              transaction.RawQuery("INSERT INTO t VALUES (1)");
              transaction.RawQuery("INSERT INTO missing VALUES (2)");
              transaction.Commit();
            }),
            "no such table: missing");
  EXPECT_EQ(Rows(), "");
}

TEST_F(TransactionTest, AnExplicitRollbackDiscardsAndEndsTheGuard) {
  Database_Transaction transaction(database_);
  transaction.RawQuery("INSERT INTO t VALUES (1)");
  transaction.Rollback();
  EXPECT_FALSE(database_.InTransaction());
  EXPECT_EQ(Rows(), "");
  transaction.Commit();  // finished: nothing reaches SQLite
}

TEST_F(TransactionTest, ASecondGuardFailsAndLeavesTheFirstIntact) {
  Database_Transaction first(database_);
  first.RawQuery("INSERT INTO t VALUES (1)");
  // The second guard's constructor throws, so its destructor does not run. A ROLLBACK from it
  // would end the first guard's transaction, since both use one connection.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { Database_Transaction second(database_); }),
            "cannot start a transaction within a transaction");
  EXPECT_TRUE(database_.InTransaction());
  first.RawQuery("INSERT INTO t VALUES (2)");
  first.Commit();
  EXPECT_EQ(Rows(), "1,2");
}

TEST_F(TransactionTest, AFailedCommitLeavesTheGuardToRollBack) {
  database_.RawQuery(
      "PRAGMA foreign_keys = ON;"
      "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
      "CREATE TABLE child(parent_id REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  {
    Database_Transaction transaction(database_);
    transaction.RawQuery("INSERT INTO child VALUES (99)");
    transaction.RawQuery("INSERT INTO t VALUES (1)");
    EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { transaction.Commit(); }),
              "FOREIGN KEY constraint failed");
    EXPECT_TRUE(database_.InTransaction());
  }
  EXPECT_FALSE(database_.InTransaction());
  EXPECT_EQ(Rows(), "");
  EXPECT_EQ(Scalar(database_, "SELECT count(*) FROM child"), "0");
}

// Another connection holds the write lock for about a second, then commits.
// A transaction that reads, then writes, must wait for it rather than fail.
TEST_F(TransactionTest, AnImmediateTransactionWaitsForTheWriteLockWhereADeferredOneFails) {
  // The two promises order the threads: the first says the holder has the write lock, the second
  // that the deferred attempt is over, so the lock cannot be released too early.
  std::promise<void> locked;
  std::promise<void> deferred_tried;
  std::thread holder([&, deferred = deferred_tried.get_future()]() mutable {
    Database other;
    Open(other);
    other.RawQuery("BEGIN IMMEDIATE; INSERT INTO t VALUES ('other')");
    locked.set_value();
    deferred.wait();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    other.Commit();
  });
  locked.get_future().wait();

  int code = 0;
  {
    Database_Transaction deferred(database_);
    // This read gives the deferred transaction its read lock. The insert must then upgrade it, and
    // SQLite answers busy at once there instead of waiting.
    Rows();
    try {
      deferred.RawQuery("INSERT INTO t VALUES ('deferred')");
    } catch (const Database_QueryFailed& e) {
      code = e.code();
    }
  }
  // Signalled only after the guard's scope has closed: a read lock still held could block the
  // holder's COMMIT.
  deferred_tried.set_value();
  EXPECT_EQ(code, Database_ResultCode::Busy);

  {
    // The write lock is requested at BEGIN, before any read, so this connection can wait out the
    // holder's remaining second.
    Database_Transaction immediate(database_, Database_Transaction::Kind::kImmediate);
    EXPECT_EQ(Rows(), "other");  // the holder committed before the lock was granted
    immediate.RawQuery("INSERT INTO t VALUES ('immediate')");
    immediate.Commit();
  }
  holder.join();
  EXPECT_EQ(Rows(), "other,immediate");
}

TEST(TransactionWithoutEngineTest, BeginIsSkippedWhileCommitAndRollbackFail) {
  Database database;
  database.Begin();
  database.BeginImmediate();
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.Commit(); }), "Unknown database engine");
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database.Rollback(); }),
            "Unknown database engine");
  // The guard's own ROLLBACK fails the same way and is swallowed.
  { Database_Transaction transaction(database); }
}

}  // namespace
