#include "sqlite_engine/sqlite_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "tests/test_support.h"

namespace {

using test_support::CapturedStream;
using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::Rows;
using test_support::TempFolder;
using Lines = std::vector<std::string>;

// Gives paths only: neither file exists until a test makes it, and gtest builds a new fixture,
// with its own folder, for each test.
class SchemaTest : public ::testing::Test {
 protected:
  std::string from_file() const { return folder_ / "from.sdb"; }
  std::string to_file() const { return folder_ / "to.sdb"; }

  TempFolder folder_;
};

// ---------------------------------------------------------------- ReadSchema

TEST_F(SchemaTest, ReadSchemaListsTablesAndColumnsInByteOrder) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE b (x);
    CREATE TABLE a (id, Name, age);
    CREATE TABLE C (y);
    CREATE TABLE "it's" ("q""uote", "two words");
    CREATE TABLE counted (id INTEGER PRIMARY KEY AUTOINCREMENT, v);
    CREATE INDEX a_age ON a (age);
    CREATE VIEW a_view AS SELECT * FROM a;
    CREATE VIRTUAL TABLE notes USING fts5 (title, body);
  )sql");
  auto db = OpenDatabase(from_file());

  // The view, the index and the shadow tables that fts5 makes for "notes" must be absent.
  // sqlite_sequence is present because SQLite creates it for the AUTOINCREMENT column of
  // "counted".
  const SchemaMap expected = {
      {"C", {"y"}},
      {"a", {"Name", "age", "id"}},
      {"b", {"x"}},
      {"counted", {"id", "v"}},
      {"it's", {"q\"uote", "two words"}},
      {"notes", {"body", "title"}},
      {"sqlite_sequence", {"name", "seq"}},
  };
  EXPECT_EQ(SqliteEngine(*db).ReadSchema(), expected);

  const SchemaMap schema = SqliteEngine(*db).ReadSchema();
  std::vector<std::string> order;
  for (const auto& entry : schema) {
    order.push_back(entry.first);
  }
  // Comparing two maps that sort alike cannot show how they sort, so the keys are listed as
  // iteration gives them: "C" (0x43) comes before "a" (0x61), and "Name" before "age".
  EXPECT_EQ(order, (Lines{"C", "a", "b", "counted", "it's", "notes", "sqlite_sequence"}));
  EXPECT_EQ(Lines(schema.at("a").begin(), schema.at("a").end()), (Lines{"Name", "age", "id"}));
}

TEST_F(SchemaTest, ReadSchemaOfADatabaseWithoutTablesIsEmpty) {
  MakeDatabase(from_file(), "CREATE VIEW v AS SELECT 1 AS one");
  EXPECT_TRUE(SqliteEngine(*OpenDatabase(from_file())).ReadSchema().empty());
  // Nothing was made at to_file() in this test, so this is the case of a database that does not
  // exist yet: its schema reads as empty, without an error.
  EXPECT_TRUE(SqliteEngine(*OpenDatabase(to_file())).ReadSchema().empty());
}

TEST_F(SchemaTest, ReadSchemaOfAFileThatIsNoDatabaseThrows) {
  test_support::WriteFile(from_file(), std::string(4096, 'x'));
  // SQLite reads a file's header only when it is first needed, so opening succeeds here and the
  // failure must come out of ReadSchema.
  auto db = OpenDatabase(from_file());
  EXPECT_THROW(SqliteEngine(*db).ReadSchema(), Database_QueryFailed);
}

TEST_F(SchemaTest, ReadSchemaLeavesOutStatisticsTables) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE t (id INTEGER PRIMARY KEY, k TEXT);
    CREATE INDEX t_k ON t (k);
    INSERT INTO t (k) VALUES ('a'), ('b');
    ANALYZE;
  )sql");
  // Makes sure that ANALYZE did create the statistics table; otherwise the size check below would
  // pass with nothing to leave out.
  ASSERT_EQ(Rows(from_file(), "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"),
            Lines{"1"});
  const SchemaMap schema = SqliteEngine(*OpenDatabase(from_file())).ReadSchema();
  EXPECT_EQ(schema.size(), 1u);
  EXPECT_TRUE(schema.contains("t"));
}

TEST_F(SchemaTest, CountRowsOfTablesNamesOnlyTablesWithRows) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE version (v INTEGER);
    CREATE TABLE empty (x);
    CREATE TABLE "odd ""name""" (id INTEGER PRIMARY KEY AUTOINCREMENT, x);
    INSERT INTO version VALUES (16);
    INSERT INTO "odd ""name""" (x) VALUES (1), (2), (3);
  )sql");
  auto db = OpenDatabase(from_file());
  // "empty" has no entry rather than a zero. sqlite_sequence holds a row as well, for the
  // AUTOINCREMENT table, and ReadSchema lists it, yet it is not counted.
  const std::map<std::string, int64_t> expected = {{"odd \"name\"", 3}, {"version", 1}};
  EXPECT_EQ(SqliteEngine(*db).CountRowsOfTables(SqliteEngine(*db).ReadSchema()), expected);
}

TEST_F(SchemaTest, ReadsEachTablesRules) {
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE parent (id INTEGER PRIMARY KEY);
    CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id REFERENCES parent (id),
                        total AS (id * 2) STORED, shown AS (id + 1), need TEXT NOT NULL);
    CREATE TABLE "Log" (line);
    CREATE TRIGGER logged AFTER INSERT ON log BEGIN SELECT 1; END;
  )sql");
  auto to = OpenDatabase(to_file());
  const SchemaRules rules = SqliteEngine(*to).ReadRules(SqliteEngine(*to).ReadSchema());
  ASSERT_EQ(rules.size(), 3u);
  const TableRules& child = rules.at("child");
  // Both kinds of generated column count: "total" is STORED, and "shown" is VIRTUAL, SQLite's
  // default. Of the others only "need" is required, as it is NOT NULL without a default; the
  // INTEGER PRIMARY KEY fills itself.
  EXPECT_EQ(child.generated_columns, (std::set<std::string>{"shown", "total"}));
  EXPECT_EQ(child.required_columns, std::set<std::string>{"need"});
  EXPECT_TRUE(child.has_foreign_keys);
  EXPECT_FALSE(child.has_triggers);
  // A trigger names its table in any letter case.
  EXPECT_TRUE(rules.at("Log").has_triggers);
  EXPECT_FALSE(rules.at("parent").has_foreign_keys);
}

// A WITHOUT ROWID table's key is NOT NULL whatever it declares; a rowid
// table's key of another type than INTEGER may be NULL, and its INTEGER
// PRIMARY KEY fills itself.
TEST_F(SchemaTest, AKeyIsRequiredOnlyWithoutRowid) {
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE keyed (k TEXT PRIMARY KEY, v) WITHOUT ROWID;
    CREATE TABLE "Keyed Too" (a INTEGER, b TEXT, PRIMARY KEY (b, a)) WITHOUT ROWID;
    CREATE TABLE plain (k TEXT PRIMARY KEY, v);
    CREATE TABLE counted (id INTEGER PRIMARY KEY, v NOT NULL);
  )sql");
  auto to = OpenDatabase(to_file());
  const SchemaRules rules = SqliteEngine(*to).ReadRules(SqliteEngine(*to).ReadSchema());
  EXPECT_EQ(rules.at("keyed").required_columns, std::set<std::string>{"k"});
  EXPECT_EQ(rules.at("Keyed Too").required_columns, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(rules.at("plain").required_columns, std::set<std::string>{});
  EXPECT_EQ(rules.at("counted").required_columns, std::set<std::string>{"v"});
}

TEST_F(SchemaTest, NamesARowByItsRowidOrItsKey) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE plain (x);
    CREATE TABLE shadowed (rowid, "_ROWID_");
    CREATE TABLE taken (rowid, _rowid_, OID);
    CREATE TABLE keyed (b, a, v, PRIMARY KEY (a, b)) WITHOUT ROWID;
  )sql");
  auto from = OpenDatabase(from_file());
  EXPECT_EQ(SqliteEngine(*from).ReadRowIdentity("plain").rowid_name, "rowid");
  // A column named like a rowid alias hides that alias, in any letter case. With rowid and _rowid_
  // hidden, oid is left; with all three hidden, as in "taken", the name is empty.
  EXPECT_EQ(SqliteEngine(*from).ReadRowIdentity("shadowed").rowid_name, "oid");
  EXPECT_EQ(SqliteEngine(*from).ReadRowIdentity("taken").rowid_name, "");
  const RowIdentity keyed = SqliteEngine(*from).ReadRowIdentity("keyed");
  EXPECT_TRUE(keyed.without_rowid);
  // The key's columns come in the order of the PRIMARY KEY clause (a, b), not in the order of
  // declaration (b, a).
  EXPECT_EQ(keyed.key_columns, (Lines{"a", "b"}));
}

// ---------------------------------------------------------------- refusals that end the write

TEST_F(SchemaTest, FindsTheRulesThatRollTheWholeTransactionBack) {
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE plain (a, b UNIQUE NOT NULL, CHECK (a > 0));
    CREATE TABLE other_actions (a UNIQUE ON CONFLICT FAIL, b NOT NULL ON CONFLICT ABORT,
                                c UNIQUE ON CONFLICT IGNORE, d UNIQUE ON CONFLICT REPLACE);
    CREATE TABLE key_rolls_back (a PRIMARY KEY ON CONFLICT ROLLBACK, b);
    CREATE TABLE rowid_rolls_back (id INTEGER PRIMARY KEY ON CONFLICT ROLLBACK, b);
    CREATE TABLE rowid_last_rolls_back (b, c, id INTEGER PRIMARY KEY ON CONFLICT ROLLBACK);
    CREATE TABLE not_null_rolls_back (a, b not null on conflict rollback);
    CREATE TABLE unique_rolls_back (a, b, UNIQUE (a, b) ON CONFLICT ROLLBACK);
    CREATE TABLE keyed_rolls_back (a TEXT PRIMARY KEY ON CONFLICT ROLLBACK) WITHOUT ROWID;
    CREATE TABLE "odd ""name""" (a UNIQUE ON CONFLICT ROLLBACK);

    CREATE TABLE raises (a);
    CREATE TRIGGER raises_on_insert BEFORE INSERT ON raises WHEN new.a < 0
      BEGIN SELECT raise(ROLLBACK, 'negative'); END;
    CREATE TABLE log (line UNIQUE ON CONFLICT ROLLBACK);
    CREATE TABLE logged (a);
    CREATE TRIGGER logged_on_insert AFTER INSERT ON logged BEGIN INSERT INTO log VALUES (new.a); END;
    CREATE TABLE writes_or_rollback (a);
    CREATE TRIGGER writes_on_insert AFTER INSERT ON writes_or_rollback
      BEGIN UPDATE OR ROLLBACK plain SET a = new.a; END;

    CREATE TABLE only_words (a);
    CREATE TRIGGER only_words_on_insert AFTER INSERT ON only_words BEGIN
      -- INSERT OR ROLLBACK would end the transaction; RAISE(ROLLBACK) too
      SELECT 'OR ROLLBACK', 'RAISE(ROLLBACK, x)'; /* ON CONFLICT ROLLBACK */
    END;
    CREATE TABLE fails_instead (a);
    CREATE TRIGGER fails_on_insert BEFORE INSERT ON fails_instead
      BEGIN SELECT raise(FAIL, 'no'); END;
    CREATE TABLE rolls_back_on_update (a);
    CREATE TRIGGER rolls_back_on_update_only BEFORE UPDATE ON rolls_back_on_update
      BEGIN SELECT raise(ROLLBACK, 'no'); END;
    CREATE TABLE neighbour (a);
    CREATE TRIGGER neighbours_trigger BEFORE INSERT ON plain BEGIN SELECT 1; END;
    CREATE TRIGGER rolls_back_another BEFORE INSERT ON other_actions
      BEGIN SELECT raise(IGNORE); END;
    CREATE VIRTUAL TABLE notes USING fts5 (body);
    CREATE TABLE computed (a, b AS (a * 2) STORED, UNIQUE (b) ON CONFLICT ROLLBACK);
  )sql");
  auto to = OpenDatabase(to_file());
  // The same name in the connection's temp schema, which an unqualified
  // name would reach first.
  to->RawQuery("CREATE TEMP TABLE neighbour (a PRIMARY KEY ON CONFLICT ROLLBACK)");
  SqliteEngine engine(*to);
  const struct {
    const char* table;
    bool may_end_write;
  } cases[] = {
      {"plain", false},
      {"other_actions", false},
      {"key_rolls_back", true},
      {"rowid_rolls_back", true},
      {"rowid_last_rolls_back", true},
      {"not_null_rolls_back", true},
      {"unique_rolls_back", true},
      {"keyed_rolls_back", true},
      {"odd \"name\"", true},
      {"raises", true},
      {"logged", true},
      {"writes_or_rollback", true},
      {"log", true},
      {"only_words", false},
      {"fails_instead", false},
      {"rolls_back_on_update", false},
      {"neighbour", false},
      {"notes", false},
      {"computed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(engine.RefusalMayEndWrite(c.table), c.may_end_write);
  }
  EXPECT_THROW(engine.RefusalMayEndWrite("missing"), Database_QueryFailed);
}

// ---------------------------------------------------------------- damage

TEST_F(SchemaTest, FindsNoDamageInASoundDatabaseInsideTheWrite) {
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE t (a NOT NULL, b CHECK (b > 0));
    CREATE INDEX t_a ON t (a);
    CREATE VIRTUAL TABLE notes USING fts5 (body);
    INSERT INTO t VALUES (1, 2), (3, 4);
    INSERT INTO notes VALUES ('alpha');
  )sql");
  auto to = OpenDatabase(to_file());
  SqliteEngine engine(*to);
  engine.BeginWrite();
  to->RawQuery("INSERT INTO t VALUES (5, 6)");
  EXPECT_EQ(engine.FindDamage(), "");
  engine.AbandonWrite();
}

// What a script may still do inside the write: turn CHECK constraints off
// and insert what they refuse. The check sees the write's own rows.
TEST_F(SchemaTest, FindsRowsThatBreakTheTablesRulesInsideTheWrite) {
  MakeDatabase(to_file(), "CREATE TABLE t (a, b CHECK (b > 0)); INSERT INTO t VALUES (1, 2)");
  auto to = OpenDatabase(to_file());
  SqliteEngine engine(*to);
  engine.BeginWrite();
  to->RawQuery(
      "PRAGMA ignore_check_constraints = ON; INSERT INTO t VALUES (2, -1); "
      "PRAGMA ignore_check_constraints = OFF");
  EXPECT_EQ(engine.FindDamage(), "CHECK constraint failed in t");
  engine.AbandonWrite();
  EXPECT_EQ(Rows(*to, "SELECT count(*) FROM t"), Lines{"1"});
}

// Only the first findings, on one line; only TO's own schema is checked.
TEST_F(SchemaTest, ReportsTheFirstFindingsOfItsOwnSchemaOnly) {
  const std::string damaged = R"sql(
    CREATE TABLE t (a);
    INSERT INTO t VALUES (NULL), (NULL), (NULL), (NULL), (NULL), (NULL), (NULL);
    PRAGMA writable_schema = ON;
    UPDATE sqlite_master SET sql = 'CREATE TABLE t (a NOT NULL)' WHERE name = 't';
  )sql";
  MakeDatabase(to_file(), damaged);
  MakeDatabase(from_file(), damaged);
  const std::string sound_file = folder_ / "sound.sdb";
  MakeDatabase(sound_file, "CREATE TABLE t (a)");
  {
    auto to = OpenDatabase(to_file());
    SqliteEngine engine(*to);
    engine.BeginWrite();
    EXPECT_EQ(engine.FindDamage(),
              "NULL value in t.a; NULL value in t.a; NULL value in t.a; NULL value in t.a; NULL "
              "value in t.a");
    engine.AbandonWrite();
  }
  // A damaged FROM attached beside a sound TO is not TO's damage.
  auto from = OpenDatabase(from_file());
  auto to = OpenDatabase(sound_file);
  SqliteEngine from_engine(*from);
  SqliteEngine to_engine(*to);
  const std::unique_ptr<ConversionEngine> direct = to_engine.ReadDirectly(from_engine);
  ASSERT_NE(direct, nullptr);
  to_engine.BeginWrite();
  EXPECT_EQ(to_engine.FindDamage(), "");
  to_engine.AbandonWrite();
}

// SQLite reports a finding about the file's pages on two lines; it is told
// on one.
TEST_F(SchemaTest, TellsAFindingAboutTheFilesPagesOnOneLine) {
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE t (a);
    CREATE TABLE dropped (a);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
      INSERT INTO dropped SELECT randomblob(500) FROM n;
    DROP TABLE dropped;
  )sql");
  // The header's count of free pages (bytes 36 to 39, big-endian), two more
  // than the free list holds.
  std::string bytes = test_support::ReadFile(to_file());
  ASSERT_GT(bytes.size(), 40u);
  uint32_t free_pages = 0;
  for (std::size_t at = 36; at < 40; ++at) {
    free_pages = free_pages << 8 | static_cast<unsigned char>(bytes[at]);
  }
  ASSERT_GT(free_pages, 0u);
  const uint32_t claimed = free_pages + 2;
  for (std::size_t at = 36; at < 40; ++at) {
    bytes[at] = static_cast<char>(claimed >> (8 * (39 - at)) & 0xFF);
  }
  test_support::WriteFile(to_file(), bytes);

  auto to = OpenDatabase(to_file());
  SqliteEngine engine(*to);
  engine.BeginWrite();
  EXPECT_EQ(engine.FindDamage(), "*** in database main *** Main freelist: size is " +
                                     std::to_string(free_pages) + " but should be " +
                                     std::to_string(claimed));
  engine.AbandonWrite();
}

// A schema that no longer reads is named as SQLite names it.
TEST_F(SchemaTest, ASchemaThatNoLongerReadsIsDamage) {
  MakeDatabase(to_file(), "CREATE TABLE t (a); INSERT INTO t VALUES (1)");
  auto to = OpenDatabase(to_file());
  SqliteEngine engine(*to);
  engine.BeginWrite();
  {
    const Database_DefensiveLift damage(*to);
    to->RawQuery(
        "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'garbage' "
        "WHERE name = 't'; PRAGMA writable_schema = RESET");
  }
  EXPECT_EQ(engine.FindDamage(), "malformed database schema (t)");
  engine.AbandonWrite();
}

// ---------------------------------------------------------------- computed columns

TEST_F(SchemaTest, AcceptsOnlyOneReadOnlyExpressionOverTheTablesRows) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE t (a INTEGER, b INTEGER, url TEXT, fts3_tokenizer TEXT);
    CREATE TABLE other (x);
    INSERT INTO other VALUES (1);
    CREATE VIEW by_address AS SELECT fts3_tokenizer('simple') AS fts3_tokenizer;
  )sql");
  auto from = OpenDatabase(from_file());
  SqliteEngine engine(*from);
  const std::string kNotOne =
      "it is not one expression: it holds an unbalanced parenthesis, quote or comment, or a ';'";
  const struct {
    const char* expression;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"a + b", ""},
      {"replace(url, 'https://cdn/', 'r2://')", ""},
      {"'it''s; (not) a -- comment'", ""},
      {"[a] * \"b\" + `a`", ""},
      {"a -- a comment to the end of the line", ""},
      {"a /* ) ; */ + 1", ""},
      {"(SELECT count(*) FROM other) + a", ""},
      {"1) FROM t; DROP TABLE other; --", kNotOne},
      {"x) FROM other /*", kNotOne},
      {"a; DROP TABLE other", kNotOne},
      {"a FROM other --", "near \"FROM\": syntax error"},
      {"'unclosed", kNotOne},
      {"a /* unclosed", kNotOne},
      {"\"unclosed", kNotOne},
      {"count(a", kNotOne},
      {"x", "no such column: x"},
      {"other.x", "no such column: other.x"},
      {"?1", "it holds a parameter, which nothing would fill"},
      {"a + :value", "it holds a parameter, which nothing would fill"},
      {"load_extension('x')", "it calls load_extension(), which the tool does not run"},
      {"coalesce(a, LOAD_Extension('x', 'entry'))",
       "it calls load_extension(), which the tool does not run"},
      {"a || hex(fts3_tokenizer('simple'))",
       "it calls fts3_tokenizer(), which the tool does not run"},
      {"(SELECT Fts3_Tokenizer('simple', x'4141414141414141') FROM other)",
       "it calls fts3_tokenizer(), which the tool does not run"},
      // SQLite itself keeps both out of a view.
      {"(SELECT fts3_tokenizer FROM by_address)", "unsafe use of fts3_tokenizer()"},
      {"'load_extension(''x'')' || \"fts3_tokenizer\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(engine.CheckExpression("t", c.expression), c.reason);
  }
  EXPECT_NE(engine.CheckExpression("t", "a, b"), "");
  EXPECT_EQ(engine.CheckExpression("missing", "1"), "no such table: missing");
  EXPECT_EQ(Rows(*from, "SELECT x FROM other"), Lines{"1"});
}

TEST_F(SchemaTest, ScansColumnsAndExpressionsSideBySide) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE t (a INTEGER, b INTEGER, url TEXT);
    INSERT INTO t VALUES (1, 2, 'https://cdn/x'), (3, 4, NULL);
  )sql");
  auto from = OpenDatabase(from_file());
  SqliteEngine engine(*from);
  // The second column ends in a line comment, which would swallow anything set after it on the
  // same line; the columns behind it must still arrive.
  const std::vector<ScanColumn> columns = {{"b", ""},
                                           {"", "a + b -- to the end of the line"},
                                           {"", "replace(url, 'https://cdn/', 'r2://')"},
                                           {"", "'fixed'"}};
  Database_Statement scan = engine.ScanComputedRows("t", columns);
  Lines rows;
  while (scan.Step()) {
    rows.push_back(std::string(scan.ColumnText(0)) + "|" + std::string(scan.ColumnText(1)) + "|" +
                   (scan.ColumnType(2) == Database_Statement::Null
                        ? "NULL"
                        : std::string(scan.ColumnText(2))) +
                   "|" + std::string(scan.ColumnText(3)));
  }
  // The first row gives b = 2 and a + b = 1 + 2 = 3. In the second, replace() of a NULL url is
  // NULL, which is why the loop looks at the type before the text.
  EXPECT_EQ(rows, (Lines{"2|3|r2://x|fixed", "4|7|NULL|fixed"}));

  NamedRows named = engine.ScanNamedComputedRows("t", columns, 1, 1);
  EXPECT_EQ(named.key_names, Lines{"rowid"});
  ASSERT_TRUE(named.rows.Step());
  // This is the second row alone. The key comes first and moves each scanned column up by one, so
  // a + b, column 1 above, is now column 2: 3 + 4 = 7.
  EXPECT_EQ(named.rows.ColumnInt64(0), 2);
  EXPECT_EQ(named.rows.ColumnInt64(2), 7);
  EXPECT_FALSE(named.rows.Step());
}

}  // namespace
