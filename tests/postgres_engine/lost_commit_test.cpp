// PostgresEngine's commit when the connection fails during the COMMIT
// itself, on the real server: the commit waits for a synchronous standby
// that never exists, and the test stops the server meanwhile (the commit is
// then on the server's disk, its reply lost), or ends the session while a
// deferred trigger runs at the commit (the transaction is rolled back).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "database/exception.h"
#include "engine/failures.h"
#include "postgres_engine/postgres_engine.h"
#include "tests/postgres_engine/pg_engine_fixture.h"
#include "tests/support/postgres_cluster.h"

namespace {

using test_support::Cluster;

// The outcome of CommitWrite on another thread.
struct CommitResult {
  bool returned = false;
  std::string failure_class;
  std::string message;
};

class PgLostCommitTest : public PgEngineTest {
 protected:
  PgLostCommitTest() {
    InTo("CREATE TABLE t (id integer PRIMARY KEY)");
  }
  ~PgLostCommitTest() override {
    if (committer_.joinable()) {
      committer_.join();
    }
    // The next tests commit without a standby again.
    try {
      Cluster().StartServer();
      ForgetTheStandby();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }

  static void ForgetTheStandby() {
    Cluster().Execute("postgres", "ALTER SYSTEM RESET synchronous_standby_names");
    Cluster().Execute("postgres", "SELECT pg_reload_conf()");
  }

  // From now on a commit of the engine's session waits for a standby that
  // never connects.
  void WaitForAStandbyThatNeverComes() {
    Cluster().Execute("postgres", "ALTER SYSTEM SET synchronous_standby_names = 'never_connects'");
    Cluster().Execute("postgres", "SELECT pg_reload_conf()");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Cluster().Value("postgres", "SHOW synchronous_standby_names") != "never_connects") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    InTo("SET synchronous_commit = on");
  }

  // Starts CommitWrite of a write that inserted one row, and returns when
  // the server's session waits as `wait_event` says.
  void StartCommitWaitingFor(const std::string& wait_event) {
    engine_->BeginWrite();
    InTo("INSERT INTO t VALUES (1)");
    committer_ = std::thread([this] {
      try {
        engine_->CommitWrite();
        result_.returned = true;
      } catch (const CommitOutcomeUnknown& error) {
        result_ = {false, "CommitOutcomeUnknown", error.message()};
      } catch (const Database_Exception& error) {
        result_ = {false, error.class_name(), error.message()};
      }
      done_.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Value("SELECT count(*) FROM pg_stat_activity WHERE wait_event = '" + wait_event +
                 "' AND query = 'COMMIT'") != "1") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the commit never waited";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  CommitResult Finished() {
    committer_.join();
    return result_;
  }

  std::thread committer_;
  CommitResult result_;
  std::atomic<bool> done_{false};
};

// Fast and immediate shutdown alike: the commit is on the server's disk,
// only its reply is lost; asked again after the restart, the server says
// so, and the engine's connection is usable again.
TEST_F(PgLostCommitTest, ACommitWhoseReplyIsLostIsFoundCommitted) {
  for (const int stop : {SIGINT, SIGQUIT}) {
    InTo("TRUNCATE t");
    WaitForAStandbyThatNeverComes();
    StartCommitWaitingFor("SyncRep");
    Cluster().StopServer(stop);
    Cluster().StartServer();
    const CommitResult result = Finished();
    EXPECT_TRUE(result.returned) << stop << ": " << result.failure_class << ": " << result.message;
    EXPECT_NE(engine_->CommitNote().find("the server says that the conversion is committed"),
              std::string::npos)
        << engine_->CommitNote();
    EXPECT_NE(engine_->CommitNote().find("was lost"), std::string::npos) << engine_->CommitNote();
    // One line, for the warning that shows it.
    EXPECT_EQ(engine_->CommitNote().find_first_of("\n\t"), std::string::npos)
        << engine_->CommitNote();
    EXPECT_EQ(Rows("SELECT id FROM t"), std::vector<std::string>{"1"});
    EXPECT_EQ(connection_->Execute("SELECT count(*) FROM t").Text(0, 0), "1");
    ForgetTheStandby();
  }
}

// The session ends while a deferred trigger runs at the commit: nothing
// was committed, and the server says so.
TEST_F(PgLostCommitTest, ACommitCutShortIsFoundRolledBack) {
  InTo(R"sql(
    CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS
      $$ BEGIN PERFORM pg_sleep(60); RETURN NULL; END $$;
    CREATE CONSTRAINT TRIGGER slow_check AFTER INSERT ON t DEFERRABLE INITIALLY DEFERRED
      FOR EACH ROW EXECUTE FUNCTION slow();
  )sql");
  StartCommitWaitingFor("PgSleep");
  Cluster().Execute("postgres",
                    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                    "WHERE query = 'COMMIT' AND wait_event = 'PgSleep'");
  const CommitResult result = Finished();
  EXPECT_FALSE(result.returned);
  EXPECT_EQ(result.failure_class, "Database_QueryFailed") << result.message;
  EXPECT_NE(result.message.find("the server says that the transaction was rolled back"),
            std::string::npos)
      << result.message;
  EXPECT_EQ(engine_->CommitNote(), "");
  EXPECT_EQ(Rows("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

// While the server cannot be reached the engine keeps asking; Ctrl-C
// (Interrupt, as the signal handler calls it) ends the wait, and the
// failure says that the outcome is unknown and how to find it out.
TEST_F(PgLostCommitTest, AnOutcomeNotFoundOutIsUnknownAndSaysHowToAsk) {
  WaitForAStandbyThatNeverComes();
  StartCommitWaitingFor("SyncRep");
  const std::string transaction =
      Value("SELECT backend_xid FROM pg_stat_activity WHERE query = 'COMMIT'");
  Cluster().StopServer(SIGQUIT);
  engine_->Interrupt();
  // Asking would go on for a minute; Ctrl-C ends it long before this
  // generous deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done_.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(done_.load()) << "the wait did not end at Ctrl-C";
  const CommitResult result = Finished();
  EXPECT_FALSE(result.returned);
  EXPECT_EQ(result.failure_class, "CommitOutcomeUnknown") << result.message;
  EXPECT_NE(result.message.find("whether the commit took effect is unknown"), std::string::npos)
      << result.message;
  EXPECT_NE(result.message.find("asking stopped at Ctrl-C"), std::string::npos) << result.message;
  EXPECT_EQ(result.message.find("held before"), std::string::npos) << result.message;
  const std::string ask = "SELECT txid_status(";
  const std::size_t at = result.message.find(ask);
  ASSERT_NE(at, std::string::npos) << result.message;
  const std::string query =
      result.message.substr(at, result.message.find(';', at) - at);
  // The query the message names answers, once the server is back.
  Cluster().StartServer();
  EXPECT_EQ(Value(query), "committed") << query;
  EXPECT_NE(query.find(transaction), std::string::npos) << query << " " << transaction;
}

}  // namespace
