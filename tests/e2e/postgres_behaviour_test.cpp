// The real binary into a PostgreSQL TO set up as real applications and
// hostile operators set it up: connection strings whose passwords libpq
// would quote, row level security, sequences that only a default names,
// seeded tables that FROM does not fill, a commit whose reply is lost, and
// schema details that the rebuild of indexes and keys must keep.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/postgres_run.h"
#include "tests/e2e/program.h"
#include "tests/support/postgres_cluster.h"
#include "tests/test_support.h"

namespace {

using e2e::Lines;
using test_support::Cluster;
using test_support::PostgresCluster;

constexpr char kStop[] = "The conversion cannot succeed (see the warnings above); nothing was deleted.";

class PostgresBehaviour : public e2e::PostgresRunFixture {
 protected:
  // TO's schema, made by the application's role.
  void MakeTo(const std::string& sql) const {
    Cluster().Execute(database_, std::string("SET ROLE ") + PostgresCluster::kAppUser + ";" + sql);
  }
  void MakeFrom(const std::string& sql) const {
    test_support::MakeDatabase(folder_ / "old.sdb", sql);
  }
  // The cluster's socket and port as key=value pairs.
  std::string ServerKeywords() const {
    return "host=" + Cluster().folder() + " port=" + std::to_string(Cluster().port());
  }
  bool ShowsAny(const std::vector<std::string>& texts) const {
    for (const std::string& text : texts) {
      if (Shows(text)) {
        return true;
      }
    }
    return false;
  }
};

// ---------------------------------------------------------------- passwords

TEST_F(PostgresBehaviour, AKeywordConnectionStringIsATargetShownWithoutItsPassword) {
  MakeFrom("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'a');");
  MakeTo("CREATE TABLE notes (id integer PRIMARY KEY, body text);");
  const std::string keywords = ServerKeywords() + " dbname=" + database_ + " user=" +
                               PostgresCluster::kAppUser;
  for (const std::string& password :
       {std::string(" password=") + PostgresCluster::kAppPassword,
        std::string(" password = '") + PostgresCluster::kAppPassword + "'"}) {
    // As an argument, and typed at the prompt.
    EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", keywords + password}}), 0) << output_;
    EXPECT_TRUE(Shows("[DBG] Selected database: " + keywords + "\n")) << output_;
    EXPECT_TRUE(Shows("Database copy successful!")) << output_;
    EXPECT_EQ(Run({.input = "old.sdb\n" + keywords + password + "\n\n\n", .arguments = {}}), 0)
        << output_;
    EXPECT_TRUE(Shows("[DBG] Selected database: " + keywords + "\n")) << output_;
  }
  EXPECT_EQ(Rows("SELECT id, body FROM notes"), Lines{"1|a"});
}

// libpq quotes a name it cannot parse, or the token it stumbled on; the
// password never reaches the console, as written or decoded.
TEST_F(PostgresBehaviour, NoMalformedNameShowsItsPassword) {
  MakeFrom("CREATE TABLE notes (id INTEGER PRIMARY KEY);");
  const std::string query =
      "?host=" + Cluster().folder() + "&port=" + std::to_string(Cluster().port());
  const struct {
    std::string name;
    std::string shown;
    std::vector<std::string> secrets;
  } cases[] = {
      {"postgresql://varnok_app:Bracket-Secret@[bad/db", "postgresql://varnok_app@[bad/db",
       {"Bracket-Secret"}},
      {"postgresql://varnok_app:se%zzret-Pw@/" + database_ + query,
       "postgresql://varnok_app@/" + database_ + query, {"se%zzret-Pw", "zzret-Pw"}},
      {"postgresql://varnok_app:Dec%41ded@/" + database_ + query + "&port=x",
       "postgresql://varnok_app@/" + database_ + query + "&port=x", {"Dec%41ded", "DecAded"}},
      {ServerKeywords() + " user=varnok_app password='Kv Quoted Secret' nosuchkey=1",
       ServerKeywords() + " user=varnok_app nosuchkey=1", {"Kv Quoted Secret"}},
      {ServerKeywords() + " dbname=" + database_ + " user=varnok_app password=Kv-Wrong-Pw",
       ServerKeywords() + " dbname=" + database_ + " user=varnok_app", {"Kv-Wrong-Pw"}},
      {ServerKeywords() + " password='Kv-Unterminated", ServerKeywords(), {"Kv-Unterminated"}},
      {ServerKeywords() + " password=Kv Spaced-Secret", ServerKeywords(), {"Spaced-Secret"}},
      {"mariadb://u:Maria-Secret@host/db", "mariadb://u@host/db", {"Maria-Secret"}},
      {"postgresql://varnok_app:Slash-Pw/rest@/" + database_ + query,
       "postgresql://varnok_app@/" + database_ + query, {"Slash-Pw", "rest@"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({.input = "\n", .arguments = {"old.sdb", c.name}}), 1) << output_;
    EXPECT_TRUE(Shows("[ERR] Cannot open the TO database '" + c.shown + "': ")) << output_;
    EXPECT_FALSE(ShowsAny(c.secrets)) << output_;
    // Typed at the prompt, the same.
    EXPECT_EQ(Run({.input = "old.sdb\n" + c.name + "\n\n", .arguments = {}}), 1) << output_;
    EXPECT_TRUE(Shows("[DBG] Selected database: " + c.shown + "\n")) << output_;
    EXPECT_FALSE(ShowsAny(c.secrets)) << output_;
  }
}

// ---------------------------------------------------------------- row level security

// Seven rows, two of which the application's role may see: a count of its
// own would say 2, and TRUNCATE would delete all 7.
constexpr char kDocs[] = R"sql(
  CREATE TABLE docs (id integer PRIMARY KEY, owner text);
  INSERT INTO docs SELECT i, CASE WHEN i <= 2 THEN 'varnok_app' ELSE 'other' END
    FROM generate_series(1, 7) i;
  ALTER TABLE docs ENABLE ROW LEVEL SECURITY;
  CREATE POLICY own_docs ON docs USING (owner = current_user);
  CREATE TABLE notes (id integer PRIMARY KEY, body text);
)sql";

TEST_F(PostgresBehaviour, RowsThatRowLevelSecurityHidesAreNeverDeletedUncounted) {
  MakeFrom("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'a');");
  const struct {
    const char* setup;
    std::string sql;
  } cases[] = {
      // Another role's table, which the application may use.
      {"another role's table",
       std::string(kDocs) + "GRANT ALL ON docs, notes TO " + PostgresCluster::kAppUser + ";"},
      // The application's own table, with its policies forced on its owner.
      {"forced on the owner", std::string("SET ROLE ") + PostgresCluster::kAppUser + ";" + kDocs +
                                  "ALTER TABLE docs FORCE ROW LEVEL SECURITY;"},
  };
  for (const auto& c : cases) {
    Cluster().Execute(database_, "DROP TABLE IF EXISTS docs, notes; " + c.sql);
    const Lines before = Dump();
    EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", Uri()}}), 1) << c.setup << output_;
    EXPECT_TRUE(Shows("[WRN] Table 'docs' of the TO database has row level security, and this "
                      "role cannot see all of its rows\n"))
        << c.setup << output_;
    EXPECT_TRUE(Shows(kStop)) << c.setup << output_;
    EXPECT_FALSE(Shows("Please read the warnings above")) << c.setup << output_;
    EXPECT_EQ(Dump(), before) << c.setup;
    EXPECT_EQ(Cluster().Value(database_, "SELECT count(*) FROM docs"), "7") << c.setup;
    // A dry run stops at the same place.
    EXPECT_EQ(Run({.input = "\n\n", .arguments = {"--dry-run", "old.sdb", Uri()}}), 1) << output_;
    EXPECT_TRUE(Shows("role cannot see all of its rows")) << c.setup << output_;
  }
}

// The owner of a table whose policies are not forced sees every row: the
// count is the one TRUNCATE deletes, and the run goes on.
TEST_F(PostgresBehaviour, TheOwnerOfATableWithRowLevelSecurityCountsEveryRow) {
  MakeFrom("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'a');");
  MakeTo(kDocs);
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", Uri()}}), 0) << output_;
  EXPECT_TRUE(Shows("[WRN] Table 'docs' of the TO database holds 7 rows; they will be DELETED\n"))
      << output_;
  EXPECT_FALSE(Shows("row level security")) << output_;
  EXPECT_EQ(Cluster().Value(database_, "SELECT count(*) FROM docs"), "0");
  EXPECT_EQ(Rows("SELECT id, body FROM notes"), Lines{"1|a"});
}

// ---------------------------------------------------------------- sequences

// A webmail application's schema, unchanged for years: sequences of their
// own, named by the columns' defaults in each spelling PostgreSQL keeps.
constexpr char kWebmail[] = R"sql(
  CREATE SEQUENCE users_seq;
  CREATE TABLE users (user_id integer DEFAULT nextval('users_seq'::text) PRIMARY KEY,
                      username text NOT NULL);
  CREATE SCHEMA mail;
  CREATE SEQUENCE mail.identities_seq;
  CREATE TABLE identities (identity_id integer DEFAULT nextval('mail.identities_seq'::text)
                           PRIMARY KEY, name text);
  CREATE SEQUENCE "Contacts_Seq";
  CREATE TABLE contacts (contact_id integer
                         DEFAULT nextval('"Contacts_Seq"'::character varying) PRIMARY KEY,
                         name text);
  CREATE SEQUENCE groups_seq;
  CREATE TABLE groups (group_id bigint DEFAULT nextval('groups_seq') + 0 PRIMARY KEY, name text);
)sql";

TEST_F(PostgresBehaviour, SequencesThatOnlyADefaultNamesContinueAboveTheCopiedIds) {
  MakeFrom(R"sql(
    CREATE TABLE users (user_id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT);
    INSERT INTO users VALUES (1, 'ada'), (2, 'brian'), (9, 'gone');
    DELETE FROM users WHERE user_id = 9;
    INSERT INTO users VALUES (5, 'cleo');
    CREATE TABLE identities (identity_id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO identities VALUES (1, 'a'), (3, 'b');
    CREATE TABLE contacts (contact_id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO contacts VALUES (4, 'x'), (7, 'y');
    CREATE TABLE groups (group_id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO groups VALUES (2, 'g');
  )sql");
  MakeTo(kWebmail);
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", Uri()}}), 0) << output_;
  // The application's next rows: above every copied id, and above the
  // closed account's id that FROM's AUTOINCREMENT counter remembers.
  const struct {
    const char* insert;
    const char* id;
  } cases[] = {
      {"INSERT INTO users (username) VALUES ('new') RETURNING user_id", "10"},
      {"INSERT INTO identities (name) VALUES ('new') RETURNING identity_id", "4"},
      {"INSERT INTO contacts (name) VALUES ('new') RETURNING contact_id", "8"},
      {"INSERT INTO groups (name) VALUES ('new') RETURNING group_id", "3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cluster().Value(database_, c.insert), c.id) << c.insert;
  }
}

// A sequence that a default names is moved only by its owner: a role that
// does not own it is told before the question.
TEST_F(PostgresBehaviour, ASequenceThatOnlyADefaultNamesNeedsItsOwnerToMoveIt) {
  MakeFrom("CREATE TABLE users (user_id INTEGER PRIMARY KEY, username TEXT);"
           "INSERT INTO users VALUES (3, 'ada');");
  MakeTo("CREATE TABLE users (user_id integer PRIMARY KEY, username text NOT NULL);");
  Cluster().Execute(database_, "CREATE SEQUENCE users_seq; ALTER TABLE users ALTER user_id SET "
                               "DEFAULT nextval('users_seq'::text); GRANT USAGE ON users_seq TO " +
                                   std::string(PostgresCluster::kAppUser));
  const Lines before = Dump();
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", Uri()}}), 1) << output_;
  EXPECT_TRUE(Shows("[WRN] The role of the TO connection lacks ownership of sequence "
                    "'users_seq', which the copy sets above the ids of table 'users'\n"))
      << output_;
  EXPECT_EQ(Dump(), before);
}

// ---------------------------------------------------------------- seeded tables

// An existing TO whose table of kinds the application seeded itself; FROM
// has no such table, so the run empties it, and every copied item that
// names a kind would break the key when it is checked after the copy.
constexpr char kSeededKinds[] = R"sql(
  CREATE TABLE kinds (id integer PRIMARY KEY, name text);
  INSERT INTO kinds VALUES (1, 'sword'), (2, 'potion'), (3, 'shield');
  CREATE TABLE items (id integer PRIMARY KEY, kind integer CONSTRAINT items_kind REFERENCES kinds,
                      name text);
  INSERT INTO items VALUES (1, 1, 'old');
)sql";

TEST_F(PostgresBehaviour, KeysIntoASeededTableThatFromDoesNotFillStopTheRunFirst) {
  MakeFrom(R"sql(
    CREATE TABLE items (id INTEGER PRIMARY KEY, kind INTEGER, name TEXT);
    INSERT INTO items VALUES (1, 1, 'Excalibur'), (2, 2, 'Elixir'), (3, NULL, 'Rock');
  )sql");
  MakeTo(kSeededKinds);
  const Lines before = Dump();
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", Uri()}}), 1) << output_;
  EXPECT_TRUE(Shows("[WRN] The foreign key 'items_kind' of table 'items' would refuse 2 rows of "
                    "the old table 'items': they reference table 'kinds', which the conversion "
                    "empties and nothing of the old database fills\n"))
      << output_;
  EXPECT_TRUE(
      Shows("[WRN] To keep the rows of table 'kinds' for them, convert with --keep-table kinds\n"))
      << output_;
  EXPECT_TRUE(Shows(kStop)) << output_;
  EXPECT_FALSE(Shows("Please read the warnings above")) << output_;
  EXPECT_EQ(Dump(), before);

  // The remedy: the seeded kinds stay, and the items point at them.
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"--keep-table", "kinds", "old.sdb", Uri()}}), 0)
      << output_;
  EXPECT_EQ(Rows("SELECT id, name FROM kinds ORDER BY id"),
            (Lines{"1|sword", "2|potion", "3|shield"}));
  EXPECT_EQ(Rows("SELECT id, kind, name FROM items ORDER BY id"),
            (Lines{"1|1|Excalibur", "2|2|Elixir", "3|NULL|Rock"}));
}

// Kept, the seeded kinds must hold every kind that FROM's items name.
TEST_F(PostgresBehaviour, KeysIntoAKeptTableMustMatchTheRowsItKeeps) {
  MakeFrom(R"sql(
    CREATE TABLE items (id INTEGER PRIMARY KEY, kind INTEGER, name TEXT);
    INSERT INTO items VALUES (1, 1, 'Excalibur'), (2, 9, 'Odd'), (3, 9, 'Odder'), (4, 7, 'Rare'),
                             (5, NULL, 'Rock');
  )sql");
  MakeTo(kSeededKinds);
  const Lines before = Dump();
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"--keep-table", "kinds", "old.sdb", Uri()}}), 1)
      << output_;
  EXPECT_TRUE(Shows("[WRN] The foreign key 'items_kind' of table 'items' would refuse 3 rows of "
                    "the old table 'items': their (kind) match no row that table 'kinds' keeps "
                    "(the first: (7))\n"))
      << output_;
  EXPECT_TRUE(Shows("[WRN] Mend those rows in the old database")) << output_;
  EXPECT_TRUE(Shows(kStop)) << output_;
  EXPECT_FALSE(Shows("Please read the warnings above")) << output_;
  EXPECT_EQ(Dump(), before);
}

// Keys that are all NULL point at nothing: the kinds may go.
TEST_F(PostgresBehaviour, KeysThatAreNotSetDoNotStopTheRun) {
  MakeFrom(R"sql(
    CREATE TABLE items (id INTEGER PRIMARY KEY, kind INTEGER, name TEXT);
    INSERT INTO items VALUES (1, NULL, 'Rock'), (2, NULL, 'Stick');
  )sql");
  MakeTo(kSeededKinds);
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", Uri()}}), 0) << output_;
  EXPECT_EQ(Rows("SELECT count(*) FROM kinds"), Lines{"0"});
  EXPECT_EQ(Rows("SELECT id, name FROM items ORDER BY id"), (Lines{"1|Rock", "2|Stick"}));
}

// COPY keeps every row it does not refuse, but a trigger may drop one
// (BEFORE INSERT returning NULL): the run says how many of its rows the
// table kept; a table without triggers has nothing to say.
TEST_F(PostgresBehaviour, RowsThatATriggerDropsAreTold) {
  MakeFrom(R"sql(
    CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);
    INSERT INTO notes VALUES (1, 'keep'), (2, 'drop'), (3, 'keep');
    CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO tags VALUES (1, 'a'), (2, 'b');
  )sql");
  MakeTo(R"sql(
    CREATE TABLE notes (id integer PRIMARY KEY, body text);
    CREATE TABLE tags (id integer PRIMARY KEY, name text);
    CREATE FUNCTION skip_drops() RETURNS trigger LANGUAGE plpgsql AS
      $$ BEGIN IF NEW.body = 'drop' THEN RETURN NULL; END IF; RETURN NEW; END $$;
    CREATE TRIGGER notes_skip BEFORE INSERT ON notes FOR EACH ROW EXECUTE FUNCTION skip_drops();
  )sql");
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", Uri()}}), 0) << output_;
  EXPECT_TRUE(Shows("[WRN]   Only 2 of 3 rows of table 'notes' were kept by the new database"))
      << output_;
  EXPECT_FALSE(Shows("of table 'tags'")) << output_;
  EXPECT_EQ(Rows("SELECT id FROM notes ORDER BY id"), (Lines{"1", "3"}));
}

// ---------------------------------------------------------------- a lost commit

class PostgresLostCommit : public PostgresBehaviour {
 protected:
  PostgresLostCommit() {
    MakeFrom(R"sql(
      CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);
      INSERT INTO notes VALUES (1, 'a'), (2, 'b');
    )sql");
    MakeTo("CREATE TABLE notes (id integer PRIMARY KEY, body text); "
           "INSERT INTO notes VALUES (7, 'old');");
  }
  ~PostgresLostCommit() override {
    try {
      Cluster().StartServer();
      Cluster().Execute("postgres", "ALTER SYSTEM RESET synchronous_standby_names");
      Cluster().Execute("postgres", "SELECT pg_reload_conf()");
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }

  // A commit into TO waits for a synchronous standby that never connects.
  void WaitForAStandbyThatNeverComes() const {
    Cluster().Execute("postgres", "ALTER SYSTEM SET synchronous_standby_names = 'never_connects'");
    Cluster().Execute("postgres", "SELECT pg_reload_conf()");
    Cluster().Execute("postgres", "ALTER DATABASE " + database_ + " SET synchronous_commit = on");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Cluster().Value("postgres", "SHOW synchronous_standby_names") != "never_connects") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The program, once its COMMIT waits as `wait_event` says.
  std::unique_ptr<e2e::Program> StartCommitWaitingFor(const std::string& wait_event) {
    auto program = std::make_unique<e2e::Program>(
        e2e::Launch{.folder = folder_.path(), .arguments = {"-y", "old.sdb", Uri()}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Cluster().Value(database_, "SELECT count(*) FROM pg_stat_activity WHERE wait_event = '" +
                                          wait_event + "' AND query = 'COMMIT'") != "1") {
      EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the commit never waited";
      if (std::chrono::steady_clock::now() > deadline) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return program;
  }
};

// The server stops while COMMIT waits for the standby: the commit is on its
// disk, only the reply is lost. Asked again once the server is back, it
// says committed, and the run ends as converted.
TEST_F(PostgresLostCommit, ACommitWhoseReplyWasLostIsReportedAsTheServerKnowsIt) {
  WaitForAStandbyThatNeverComes();
  const std::unique_ptr<e2e::Program> program = StartCommitWaitingFor("SyncRep");
  Cluster().StopServer(SIGINT);
  Cluster().StartServer();
  ASSERT_TRUE(program->Ends());
  EXPECT_EQ(program->exit_status(), 0) << program->output();
  EXPECT_NE(program->output().find("Database copy successful!"), std::string::npos)
      << program->output();
  EXPECT_EQ(program->output().find("held before"), std::string::npos) << program->output();
  EXPECT_EQ(program->output().find(PostgresCluster::kAppPassword), std::string::npos);
  EXPECT_NE(program->output().find("[WRN] The reply of the TO database to the commit was lost ("),
            std::string::npos)
      << program->output();
  EXPECT_NE(program->output().find("asked again, the server says that the conversion is committed"),
            std::string::npos)
      << program->output();
  EXPECT_EQ(Rows("SELECT id, body FROM notes ORDER BY id"), (Lines{"1|a", "2|b"}));
}

// The session is ended while a deferred trigger runs at the commit: the
// server, asked again, says it rolled back, and TO is as it was.
TEST_F(PostgresLostCommit, ACommitCutShortIsReportedAsRolledBack) {
  MakeTo(R"sql(
    CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS
      $$ BEGIN PERFORM pg_sleep(60); RETURN NULL; END $$;
    CREATE CONSTRAINT TRIGGER slow_check AFTER INSERT ON notes DEFERRABLE INITIALLY DEFERRED
      FOR EACH ROW EXECUTE FUNCTION slow();
  )sql");
  const Lines before = Dump();
  const std::unique_ptr<e2e::Program> program = StartCommitWaitingFor("PgSleep");
  Cluster().Execute(database_,
                    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                    "WHERE query = 'COMMIT' AND wait_event = 'PgSleep'");
  ASSERT_TRUE(program->Ends());
  EXPECT_EQ(program->exit_status(), 1) << program->output();
  EXPECT_NE(program->output().find("the server says that the transaction was rolled back"),
            std::string::npos)
      << program->output();
  EXPECT_NE(program->output().find("The TO database holds what it held before the run."),
            std::string::npos)
      << program->output();
  EXPECT_EQ(Dump(), before);
}

// ---------------------------------------------------------------- the rebuild

// What the catalog says of the public schema's indexes, keys and tables
// beyond their rows: everything the rebuild of indexes and keys must keep.
Lines SchemaDetails(const std::string& database) {
  return Cluster().Rows(database, R"sql(
    SELECT 'index ' || c.relname, pg_get_indexdef(c.oid),
           coalesce(obj_description(c.oid, 'pg_class'), '-'),
           coalesce(array_to_string(c.reloptions, ','), '-'), coalesce(t.spcname, '-'),
           pg_get_userbyid(c.relowner)::text, i.indisclustered::text, i.indisreplident::text,
           i.indisvalid::text,
           (SELECT string_agg(a.attnum || ':' || a.attstattarget, ',' ORDER BY a.attnum)
              FROM pg_attribute a WHERE a.attrelid = c.oid)
      FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid
      JOIN pg_namespace n ON n.oid = c.relnamespace
      LEFT JOIN pg_tablespace t ON t.oid = c.reltablespace
     WHERE n.nspname = 'public'
    UNION ALL
    SELECT 'key ' || con.conname, pg_get_constraintdef(con.oid),
           coalesce(obj_description(con.oid, 'pg_constraint'), '-'),
           con.condeferrable::text, con.condeferred::text, con.convalidated::text,
           (SELECT string_agg(tg.tgenabled::text, ',' ORDER BY tg.tgenabled)
              FROM pg_trigger tg WHERE tg.tgconstraint = con.oid), '-', '-', '-'
      FROM pg_constraint con JOIN pg_namespace n ON n.oid = con.connamespace
     WHERE n.nspname = 'public'
    UNION ALL
    SELECT 'table ' || c.relname, c.relreplident::text, pg_get_userbyid(c.relowner)::text,
           coalesce(array_to_string(c.reloptions, ','), '-'), '-', '-', '-', '-', '-', '-'
      FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
     WHERE n.nspname = 'public' AND c.relkind = 'r'
    ORDER BY 1
  )sql");
}

// A schema rich in what index and key definitions do not carry: comments,
// statistics targets, storage parameters, a tablespace, CLUSTER ON, a
// replica identity, deferred and NOT VALID keys, a key whose triggers are
// disabled.
TEST_F(PostgresBehaviour, TheRebuildOfIndexesAndKeysKeepsWhatTheirDefinitionsDoNotCarry) {
  MakeFrom(R"sql(
    CREATE TABLE parents (id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO parents VALUES (1, 'p1'), (2, 'p2');
    CREATE TABLE children (id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, score INTEGER,
                           code TEXT);
    INSERT INTO children VALUES (1, 1, 'Ann', 3, 'a'), (2, 2, 'Bob', 0, 'b'), (3, NULL, 'Cy', 9, 'c');
    CREATE TABLE logs (parent INTEGER, line TEXT);
    INSERT INTO logs VALUES (1, 'x');
  )sql");
  const std::string space = Cluster().folder() + "/space_" + database_;
  std::filesystem::create_directory(space);
  if (e2e::RunningAsRoot()) {
    ASSERT_EQ(chown(space.c_str(), e2e::kUnprivilegedUser, e2e::kUnprivilegedGroup), 0);
  }
  Cluster().Execute(database_, "CREATE TABLESPACE space_" + database_ + " OWNER " +
                                   PostgresCluster::kAppUser + " LOCATION '" + space + "'");
  MakeTo(R"sql(
    CREATE TABLE parents (id integer PRIMARY KEY, name text) WITH (fillfactor = 90);
    CREATE TABLE children (id integer PRIMARY KEY, parent integer, name text, score integer,
                           code text NOT NULL);
    ALTER TABLE children ADD CONSTRAINT children_parent FOREIGN KEY (parent) REFERENCES parents
      DEFERRABLE INITIALLY DEFERRED;
    COMMENT ON CONSTRAINT children_parent ON children IS 'a child''s parent, \ and all';
    ALTER TABLE children ADD CONSTRAINT children_parent_too FOREIGN KEY (parent)
      REFERENCES parents ON DELETE CASCADE NOT VALID;
    CREATE INDEX children_name ON children (lower(name), score) WITH (fillfactor = 70);
    COMMENT ON INDEX children_name IS 'by name';
    ALTER INDEX children_name ALTER COLUMN 1 SET STATISTICS 500;
    CREATE INDEX children_score ON children USING brin (score) WITH (pages_per_range = 16);
    CREATE INDEX children_partial ON children (parent) WHERE score > 0;
    CREATE UNIQUE INDEX children_code ON children (code);
    ALTER TABLE children REPLICA IDENTITY USING INDEX children_code;
    CREATE INDEX children_cluster ON children (score, id);
    ALTER TABLE children CLUSTER ON children_cluster;
    CREATE TABLE logs (parent integer CONSTRAINT logs_parent REFERENCES parents, line text);
    COMMENT ON CONSTRAINT logs_parent ON logs IS 'unchecked';
  )sql");
  Cluster().Execute(database_, "CREATE INDEX children_spaced ON children (name) TABLESPACE space_" +
                                   database_ + "; ALTER TABLE logs DISABLE TRIGGER ALL;"
                                   "ALTER INDEX children_spaced OWNER TO " +
                                   PostgresCluster::kAppUser);
  const Lines before = SchemaDetails(database_);
  ASSERT_GT(before.size(), 12u);
  const std::string rebuilt = "SELECT 'children_name'::regclass::oid";
  const std::string rebuilt_before = Cluster().Value(database_, rebuilt);
  EXPECT_EQ(Run({.input = "\n\n", .arguments = {"old.sdb", Uri()}}), 0) << output_;
  // The index was made again, not left standing.
  EXPECT_NE(Cluster().Value(database_, rebuilt), rebuilt_before);
  EXPECT_EQ(Rows("SELECT id, parent, name FROM children ORDER BY id"),
            (Lines{"1|1|Ann", "2|2|Bob", "3|NULL|Cy"}));
  EXPECT_EQ(SchemaDetails(database_), before);
}

}  // namespace
