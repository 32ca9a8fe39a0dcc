// Template expansion, its argument checks, the reconnect, and Escape.

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "database/database.h"
#include "tests/database/database_fixture.h"

namespace {

class QueryTest : public DatabaseFixture {
 protected:
  QueryTest() { Open(database_); }

  // The text of column v of the query's one row.
  std::string Value(Database_Result rows) {
    // ASSERT macros work only in functions returning void, so a wrong row count is recorded with
    // ADD_FAILURE and a marker text is returned. Returning early also keeps rows[0] from being
    // read in an empty result.
    if (rows.size() != 1) {
      ADD_FAILURE() << rows.size() << " rows";
      return "<not one row>";
    }
    return rows[0]["v"].GetString();
  }

  Database database_;
};

TEST_F(QueryTest, PlaceholdersInsertTheirArguments) {
  const std::string with_quote = "O'Brien";
  const std::string_view view = "it's";
  struct Case {
    const char* name;
    // Held as a function so that the query runs inside the loop, after SCOPED_TRACE has named the
    // case.
    std::function<Database_Result()> query;
    std::string expected;
  };
  // Placeholders are replaced inside SQL literals too. The largest uint64 is quoted because SQLite
  // would read a bare number of that size as floating point and lose digits. Inserted text is not
  // scanned again: '@' || '$' with "#@" and "$#" gives "#@$#", whereas a second pass would look
  // for more arguments.
  const Case cases[] = {
      {"no placeholder", [&] { return database_.Query("SELECT 'plain' AS v"); }, "plain"},
      {"positive", [&] { return database_.Query("SELECT # AS v", 5); }, "5"},
      {"negative", [&] { return database_.Query("SELECT # AS v", -3); }, "-3"},
      {"int64 min",
       [&] { return database_.Query("SELECT '#' AS v", std::numeric_limits<int64_t>::min()); },
       "-9223372036854775808"},
      {"int64 max",
       [&] { return database_.Query("SELECT # AS v", std::numeric_limits<int64_t>::max()); },
       "9223372036854775807"},
      {"uint64 max",
       [&] { return database_.Query("SELECT '#' AS v", std::numeric_limits<uint64_t>::max()); },
       "18446744073709551615"},
      {"narrow unsigned", [&] { return database_.Query("SELECT # AS v", uint8_t{200}); }, "200"},
      {"'$' doubles quotes", [&] { return database_.Query("SELECT '$' AS v", with_quote); },
       "O'Brien"},
      {"'$' from a view", [&] { return database_.Query("SELECT '$' AS v", view); }, "it's"},
      {"'@' verbatim", [&] { return database_.Query("SELECT @ AS v", "'a' || 'b'"); }, "ab"},
      {"placeholders in arguments stay",
       [&] { return database_.Query("SELECT '@' || '$' AS v", "#@", "$#"); }, "#@$#"},
      {"surplus arguments ignored",
       [&] { return database_.Query("SELECT # + # AS v", 1, 2, 3, "unused"); }, "3"},
      {"empty texts", [&] { return database_.Query("SELECT '@$' AS v", "", std::string()); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Value(c.query()), c.expected);
  }
}

TEST_F(QueryTest, PlaceholderMismatchesThrowBeforeAnySqlRuns) {
  // A typed variable, so that the call passes a const char* that is null and not a nullptr_t.
  const char* null_text = nullptr;
  // The explicit length keeps the zero byte and the y; without it the string would end after the
  // x.
  const std::string zero_byte("x\0y", 3);
  struct Case {
    const char* name;
    std::function<void()> query;
  };
  // Each template would create a table if any part of it ran.
  const Case cases[] = {
      {"no arguments", [&] { database_.Query("CREATE TABLE made(x); SELECT #"); }},
      {"too few", [&] { database_.Query("CREATE TABLE made(x); SELECT #, '$'", 1); }},
      {"integer for '@'", [&] { database_.Query("CREATE TABLE @(x)", 5); }},
      {"integer for '$'", [&] { database_.Query("CREATE TABLE made(x); SELECT '$'", 5); }},
      {"text for '#'", [&] { database_.Query("CREATE TABLE made(x); SELECT #", "5"); }},
      {"null for '@'", [&] { database_.Query("CREATE TABLE made(x); SELECT @", null_text); }},
      {"null for '$'", [&] { database_.Query("CREATE TABLE made(x); SELECT '$'", null_text); }},
      {"zero byte", [&] { database_.Query("CREATE TABLE made(x); SELECT '$'", zero_byte); }},
      {"null template", [&] { database_.Query(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // std::invalid_argument marks a mistake in the call, as opposed to Database_QueryFailed for
    // SQL that the engine rejects.
    EXPECT_THROW(c.query(), std::invalid_argument);
    // Many templates put CREATE TABLE ahead of the faulty placeholder, so checking arguments only
    // statement by statement would leave a table behind.
    EXPECT_TRUE(TableNames(database_).empty());
  }
}

// Query reconnects a closed database by itself, but the arguments are checked first: a bad call
// must leave the database closed.
TEST_F(QueryTest, AMismatchOnAClosedDatabaseNeitherConnectsNorRuns) {
  database_.Close();
  EXPECT_THROW(database_.Query("CREATE TABLE made(x); SELECT #"), std::invalid_argument);
  EXPECT_FALSE(database_.IsConnected());
  // Opened again only to look whether the CREATE TABLE got through.
  Open(database_);
  EXPECT_TRUE(TableNames(database_).empty());
}

TEST_F(QueryTest, AClosedDatabaseIsReopenedWithItsStoredParameters) {
  database_.RawQuery("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)");
  database_.Close();
  // Finding the row written before Close shows that the same database was reopened. The condition
  // x = 2 leaves one of the two rows, as Value requires.
  EXPECT_EQ(Value(database_.Query("SELECT x AS v FROM t WHERE x = #", 2)), "2");
  EXPECT_TRUE(database_.IsConnected());
}

TEST_F(QueryTest, ErrorsOfTheExpandedStatementAreQueryFailures) {
  // The template and its argument fit together, so the expansion succeeds and the error is
  // SQLite's own, raised for the expanded text.
  EXPECT_EQ(MessageOf<Database_QueryFailed>([&] { database_.Query("SELECT * FROM @", "nope"); }),
            "no such table: nope");
}

// A default-constructed Database has no engine. Query tries to connect before it runs anything, so
// the error is an open failure and not a query failure.
TEST(QueryWithoutEngineTest, ReconnectingWithEngineZeroIsAnOpenFailure) {
  Database database;
  EXPECT_EQ(MessageOf<Database_OpenFailed>([&] { database.Query("SELECT 1"); }),
            "Invalid database engine.");
  EXPECT_FALSE(database.IsConnected());
}

TEST(EscapeTest, DoublesQuotesAndNeutralisesPlaceholders) {
  const Database database(Database::SQLite, "unused.db", 0, "", "", "", false);
  // Only the placeholder character itself becomes '?', and what follows it stays: "$5" turns into
  // "?5".
  EXPECT_EQ(database.Escape("it's #1 @home $5"), "it''s ?1 ?home ?5");
  EXPECT_EQ(database.Escape("plain text, \"quoted\""), "plain text, \"quoted\"");
  EXPECT_EQ(database.Escape("''"), "''''");
  // A zero byte is passed through and does not end the text. Three bytes become four because the
  // quote after it is doubled.
  EXPECT_EQ(database.Escape(std::string("a\0'", 3)), std::string("a\0''", 4));
}

// Doubling quotes depends on the engine being SQLite, while placeholder characters are replaced
// without it.
TEST(EscapeTest, AnotherEngineOnlyNeutralisesPlaceholders) {
  const Database database;
  EXPECT_EQ(database.Escape("it's #1 @home $5"), "it's ?1 ?home ?5");
}

TEST_F(QueryTest, AnEscapedTextFitsIntoATemplateLiteral) {
  const std::string text = database_.Escape("O'Neil pays $5 #2");
  // No arguments are passed, so a '$' or '#' left in the text would make Query throw. The doubled
  // quote is read back by SQLite as one, but the '?' characters stay: escaping does not restore
  // the original signs.
  EXPECT_EQ(Value(database_.Query(("SELECT '" + text + "' AS v").c_str())), "O'Neil pays ?5 ?2");
}

TEST(ExpandQueryTest, ExpandsWithoutAConnectionAndChecksLikeQuery) {
  // The folder does not exist, so an attempt to open the database would fail; the expansion has to
  // manage without one.
  const Database unconnected_sqlite(Database::SQLite, "/nonexistent/folder/x.sdb", 0, "", "", "",
                                    false);
  // Arguments are taken from left to right: "t" as it stands, 5, -3, then O'Brien with its quote
  // doubled. The last placeholder sits in an SQL comment and is replaced all the same.
  EXPECT_EQ(unconnected_sqlite.ExpandQuery("SELECT * FROM @ LIMIT #, # -- '$'", "\"t\"", 5, -3,
                                           "O'Brien", "surplus"),
            "SELECT * FROM \"t\" LIMIT 5, -3 -- 'O''Brien'");
  // The first '#' takes the 1 and the second finds nothing. In the next check the count is right
  // but an integer does not suit '@'.
  EXPECT_THROW(unconnected_sqlite.ExpandQuery("# #", 1), std::invalid_argument);
  EXPECT_THROW(unconnected_sqlite.ExpandQuery("@", 1), std::invalid_argument);
}

}  // namespace
