#include "converter/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/plan.h"
#include "converter/schema.h"
#include "database/database.h"
#include "tests/test_support.h"

namespace {

using test_support::MakeDatabase;
using test_support::OpenDatabase;
using test_support::TempFolder;
using Lines = std::vector<std::string>;

class PreflightTest : public ::testing::Test {
 protected:
  std::string from_file() const { return folder_ / "from.sdb"; }
  std::string to_file() const { return folder_ / "to.sdb"; }

  // "to_table.column <- from_table (rows)" for each column that nothing fills.
  Lines Unfillable(const std::string& from_sql, const std::string& to_sql) {
    std::filesystem::remove(from_file());
    std::filesystem::remove(to_file());
    MakeDatabase(from_file(), from_sql);
    MakeDatabase(to_file(), to_sql);
    auto from = OpenDatabase(from_file());
    auto to = OpenDatabase(to_file());
    const SchemaMap to_schema = ReadSchema(*to);
    const ConversionPlan plan =
        PlanConversion(ReadSchema(*from), to_schema, {}, ReadSchemaRules(*to, to_schema));
    Lines found;
    for (const UnfillableColumn& column : FindUnfillableColumns(*from, plan)) {
      found.push_back(column.to_table + "." + column.column + " <- " + column.from_table + " (" +
                      std::to_string(column.from_rows) + ")");
    }
    return found;
  }

  TempFolder folder_;
};

TEST_F(PreflightTest, FindsTheColumnsThatWouldRefuseEveryRow) {
  const std::string from = R"sql(
    CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);
    INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');
    CREATE TABLE empty (id INTEGER PRIMARY KEY, name TEXT);
  )sql";
  struct Case {
    const char* name;
    std::string to_sql;
    Lines expected;
  };
  const Case cases[] = {
      {"NOT NULL without a default",
       "CREATE TABLE t (id INTEGER PRIMARY KEY, name, host NOT NULL);",
       {"t.host <- t (3)"}},
      {"several, in name order",
       "CREATE TABLE t (name, b NOT NULL, a TEXT NOT NULL);",
       {"t.a <- t (3)", "t.b <- t (3)"}},
      {"filled by FROM", "CREATE TABLE t (id INTEGER PRIMARY KEY, name NOT NULL);", {}},
      {"a default fills it", "CREATE TABLE t (name, host NOT NULL DEFAULT 'h');", {}},
      {"a default of NULL fills nothing",
       "CREATE TABLE t (name, host NOT NULL DEFAULT NULL);",
       {"t.host <- t (3)"}},
      {"the INTEGER PRIMARY KEY fills itself",
       "CREATE TABLE t (name, key integer NOT NULL PRIMARY KEY);",
       {}},
      {"a key that is not the rowid does not",
       "CREATE TABLE t (name, key INT NOT NULL PRIMARY KEY);",
       {"t.key <- t (3)"}},
      {"a WITHOUT ROWID key is required",
       "CREATE TABLE t (name, k TEXT, PRIMARY KEY (k)) WITHOUT ROWID;",
       {"t.k <- t (3)"}},
      {"a generated column is computed",
       "CREATE TABLE t (name, up NOT NULL AS (upper(name)));",
       {}},
      {"an empty FROM table refuses nothing",
       "CREATE TABLE t (id INTEGER PRIMARY KEY, name); CREATE TABLE empty (name, host NOT NULL);",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Unfillable(from, c.to_sql), c.expected);
  }
}

TEST_F(PreflightTest, ReadsEachTablesRules) {
  MakeDatabase(to_file(), R"sql(
    CREATE TABLE parent (id INTEGER PRIMARY KEY);
    CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id REFERENCES parent (id),
                        total AS (id * 2) STORED, shown AS (id + 1), need TEXT NOT NULL);
    CREATE TABLE "Log" (line);
    CREATE TRIGGER logged AFTER INSERT ON log BEGIN SELECT 1; END;
  )sql");
  auto to = OpenDatabase(to_file());
  const SchemaRules rules = ReadSchemaRules(*to, ReadSchema(*to));
  ASSERT_EQ(rules.size(), 3u);
  const TableRules& child = rules.at("child");
  EXPECT_EQ(child.generated_columns, (std::set<std::string>{"shown", "total"}));
  EXPECT_EQ(child.required_columns, std::set<std::string>{"need"});
  EXPECT_TRUE(child.has_foreign_keys);
  EXPECT_FALSE(child.has_triggers);
  // A trigger names its table in any letter case.
  EXPECT_TRUE(rules.at("Log").has_triggers);
  EXPECT_FALSE(rules.at("parent").has_foreign_keys);
}

TEST_F(PreflightTest, NamesARowByItsRowidOrItsKey) {
  MakeDatabase(from_file(), R"sql(
    CREATE TABLE plain (x);
    CREATE TABLE shadowed (rowid, "_ROWID_");
    CREATE TABLE taken (rowid, _rowid_, OID);
    CREATE TABLE keyed (b, a, v, PRIMARY KEY (a, b)) WITHOUT ROWID;
  )sql");
  auto from = OpenDatabase(from_file());
  EXPECT_EQ(ReadRowIdentity(*from, "plain").rowid_name, "rowid");
  EXPECT_EQ(ReadRowIdentity(*from, "shadowed").rowid_name, "oid");
  EXPECT_EQ(ReadRowIdentity(*from, "taken").rowid_name, "");
  const RowIdentity keyed = ReadRowIdentity(*from, "keyed");
  EXPECT_TRUE(keyed.without_rowid);
  EXPECT_EQ(keyed.key_columns, (Lines{"a", "b"}));
}

}  // namespace
