/*
 * Checks how a refused row is explained to the operator, from one database error text up to the
 * finished banner. RefusalRule turns an error text into a phrase such as "by the NOT NULL
 * constraint on 'level'", and the banner from Describe carries phrases of the same form after the
 * word "refused". Rows go in through Add, after which Full and SearchOver tell the state of the
 * search and Describe writes the text. Each RefusedRows is local to its test, so the counts of one
 * scenario don't reach the next.
 */
#include "converter/refused_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each database's own words for a refusal, as the banner names the rule.
TEST(RefusalRule, NamesTheRuleInEachDatabasesWords) {
  // Three cases guard the parsing most. The line break in "a\nb" becomes a space, which keeps the
  // phrase on one line. The duplicate value 'it's' holds an apostrophe itself, so the key's name
  // can't be found by counting quotes. A text that names no known constraint, "level too high", is
  // quoted whole.
  const struct {
    const char* reason;
    const char* rule;
  } cases[] = {
      // SQLite
      {"NOT NULL constraint failed: characters.level", "by the NOT NULL constraint on 'level'"},
      {"UNIQUE constraint failed: characters.name, characters.realm",
       "by the UNIQUE constraint on 'name', 'realm'"},
      {"CHECK constraint failed: level > 0", "by the CHECK constraint 'level > 0'"},
      {"CHECK constraint failed: a\nb", "by the CHECK constraint 'a b'"},
      {"FOREIGN KEY constraint failed", "by a FOREIGN KEY constraint"},
      {"level too high", "with the error \"level too high\""},
      // PostgreSQL
      {"null value in column \"level\" of relation \"characters\" violates not-null constraint; "
       "Failing row contains (1, null) (SQLSTATE 23502)",
       "by the NOT NULL constraint on 'level'"},
      {"duplicate key value violates unique constraint \"characters_name_key\"; Key (name)=(a) "
       "already exists (SQLSTATE 23505)",
       "by the UNIQUE constraint 'characters_name_key'"},
      {"new row for relation \"characters\" violates check constraint \"level_check\"; Failing "
       "row contains (1, -1) (SQLSTATE 23514)",
       "by the CHECK constraint 'level_check'"},
      // MariaDB and MySQL
      {"Duplicate entry 'a7' for key 'accounts_name' (error 1062, SQLSTATE 23000)",
       "by the UNIQUE key 'accounts_name'"},
      {"Duplicate entry 'it's' for key 'n' (error 1062, SQLSTATE 23000)", "by the UNIQUE key 'n'"},
      {"CONSTRAINT `accounts_level` failed for `db`.`accounts` (error 4025, SQLSTATE 23000)",
       "by the CHECK constraint 'accounts_level'"},
      {"Column 'level' cannot be null (error 1048, SQLSTATE 23000)",
       "by the NOT NULL constraint on 'level'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(RefusalRule(c.reason, "characters"), c.rule);
  }
}

// Rows of a table grouped by their rule in the order of each rule's first
// row, tables in the order the copy met them, keys shortened, and whether
// the list is complete.
TEST(RefusedRows, TheBannerGroupsTheRowsAndSaysWhetherTheListIsComplete) {
  RefusedRows refused;
  refused.Add("chars", "characters", {RowName::Kind::kRowid, "12", ""},
              "NOT NULL constraint failed: characters.level");
  refused.Add("chars", "characters", {RowName::Kind::kRowid, "4", ""},
              "UNIQUE constraint failed: characters.name");
  // Rowid 19 arrives after the UNIQUE refusal but must join rowid 12, since both broke the same
  // rule.
  refused.Add("chars", "characters", {RowName::Kind::kRowid, "19", ""},
              "NOT NULL constraint failed: characters.level");
  // With its quotes the key is 52 characters long. The banner keeps the first 40, the opening
  // quote and 39 x's, and then puts "...".
  refused.Add("codes", "codes", {RowName::Kind::kKey, "'" + std::string(50, 'x') + "'", "code"},
              "CHECK constraint failed: n > 0");
  refused.Add("notes", "notes", {RowName::Kind::kPosition, "3", ""}, "datatype mismatch");
  EXPECT_FALSE(refused.Full());
  EXPECT_EQ(refused.Describe("/srv/new.sdb"),
            "The TO database '/srv/new.sdb' refused 5 rows of the FROM database, so nothing was "
            "converted. The TO database holds what it held before the run.\n"
            "Table 'chars' (copying into 'characters'): 2 rows refused by the NOT NULL "
            "constraint on 'level' (rowids 12, 19); 1 row refused by the UNIQUE constraint on "
            "'name' (rowid 4).\n"
            "Table 'codes': 1 row refused by the CHECK constraint 'n > 0' (key (code): ('" +
                std::string(39, 'x') +
                "...)).\n"
                "Table 'notes': 1 row refused with the error \"datatype mismatch\" (row 3 of the "
                "scan).\n"
                "These are all the refused rows.");

  // Full is still false before the 101st Add, when 100 rows are held, and turns true after it.
  // That extra row proves there are more than 100, but the list ends at rowid 100.
  RefusedRows many;
  for (int row = 1; row <= 101; ++row) {
    EXPECT_FALSE(many.Full());
    many.Add("t", "t", {RowName::Kind::kRowid, std::to_string(row), ""}, "x");
  }
  EXPECT_TRUE(many.Full());
  const std::string text = many.Describe("to");
  EXPECT_NE(text.find("refused more than 100 rows"), std::string::npos);
  EXPECT_NE(text.find("100 rows refused with the error \"x\" (rowids 1, 2, "), std::string::npos);
  EXPECT_NE(text.find(", 99, 100).\nThese are the first 100 refused rows; there are more."),
            std::string::npos)
      << text;

  // Here the row is known just to lie within a range of the scan, and marking the search as ended
  // changes the banner's closing sentence.
  RefusedRows ended;
  ended.Add("t", "t", {RowName::Kind::kAmongPositions, "1001 to 1050", ""}, "gone");
  ended.MarkSearchEnded();
  EXPECT_TRUE(ended.SearchOver());
  EXPECT_NE(ended.Describe("to").find("(a row among rows 1001 to 1050 of the scan).\nThe last of "
                                      "these rows ended the TO database's transaction"),
            std::string::npos);
}

}  // namespace
