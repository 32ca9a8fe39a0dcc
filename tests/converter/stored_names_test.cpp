/*
 * Checks how a database changes the names it stores and how FROM's names are paired with TO's on
 * that basis. A NameRule says whether unquoted names are folded to lower case and how many bytes
 * are kept; StoredQuoted and StoredUnquoted apply it, and ChangeOf tells from two spellings which
 * of the two changes took place. MatchStoredNames pairs names that found no exact partner, and
 * leaves a name out when the choice is not unique.
 */
#include "converter/stored_names.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// The limit counts bytes, not characters, which matters for names with letters outside ASCII.
const NameRule kPostgres{"PostgreSQL", true, 63};

TEST(StoredNames, FoldOnlyAToZAndCutWhereACharacterEnds) {
  const std::string a62 = std::string(62, 'a');
  // A character that would cross the limit is dropped whole. With 62 bytes before it a 2-byte
  // character would end at byte 64, so 62 remain; after 61 bytes it ends at 63 and stays. The
  // signs @ [ ` { stand right next to the letter ranges in ASCII and would show a fold that
  // reaches one too far.
  const struct {
    const char* name;
    std::string given;
    std::string quoted;
    std::string unquoted;
  } cases[] = {
      {"CamelCase", "JobId", "JobId", "jobid"},
      {"already lower case", "job_id", "job_id", "job_id"},
      {"other letters stay", "\xc3\x84RGER_\xc3\x89t\xc3\xa9", "\xc3\x84RGER_\xc3\x89t\xc3\xa9",
       "\xc3\x84rger_\xc3\x89t\xc3\xa9"},
      {"punctuation and digits stay", "A-Z@[0]`{", "A-Z@[0]`{", "a-z@[0]`{"},
      {"63 bytes are kept", std::string(63, 'X'), std::string(63, 'X'), std::string(63, 'x')},
      {"the 64th byte goes", std::string(64, 'X'), std::string(63, 'X'), std::string(63, 'x')},
      {"a 2-byte character across the limit", a62 + "\xc3\xa9z", a62, a62},
      {"a 2-byte character that just fits", std::string(61, 'a') + "\xc3\xa9z",
       std::string(61, 'a') + "\xc3\xa9", std::string(61, 'a') + "\xc3\xa9"},
      {"a 3-byte character across the limit", std::string(61, 'a') + "\xe2\x82\xac",
       std::string(61, 'a'), std::string(61, 'a')},
      {"a 4-byte character across the limit", std::string(60, 'B') + "\xf0\x9f\x90\x98",
       std::string(60, 'B'), std::string(60, 'b')},
      {"a byte that starts no character counts as one", a62 + "\x80\x80", a62 + "\x80",
       a62 + "\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StoredQuoted(kPostgres, c.given), c.quoted);
    EXPECT_EQ(StoredUnquoted(kPostgres, c.given), c.unquoted);
    // A database that keeps every name as written stores it as it is.
    EXPECT_EQ(StoredQuoted(NameRule(), c.given), c.given);
    EXPECT_EQ(StoredUnquoted(NameRule(), c.given), c.given);
  }
  // The limit holds without folding as well, and a limit of 0 means none: 70 letters go in and 70
  // come out.
  EXPECT_EQ(StoredQuoted({"D", false, 4}, "Abcdef"), "Abcd");
  EXPECT_EQ(StoredUnquoted({"D", false, 4}, "Abcdef"), "Abcd");
  EXPECT_EQ(StoredUnquoted({"D", true, 0}, std::string(70, 'Q')), std::string(70, 'q'));
}

TEST(StoredNames, ChangeOfSaysWhatTheDatabaseDid) {
  // In the last case the capital B is byte 64 and goes with the cut, so the change counts as a cut
  // and not as a fold.
  const struct {
    std::string from;
    std::string to;
    bool folded;
    bool cut;
  } cases[] = {
      {"Job", "job", true, false},
      {std::string(70, 'a'), std::string(63, 'a'), false, true},
      {std::string(70, 'A'), std::string(63, 'a'), true, true},
      {std::string(63, 'a') + "B", std::string(63, 'a'), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const NameChange change = ChangeOf(c.from, c.to);
    EXPECT_EQ(change.folded, c.folded);
    EXPECT_EQ(change.cut, c.cut);
  }
}

TEST(StoredNames, MatchOnlyWhereExactlyOneNameFits) {
  // This prefix is 61 bytes long, so cut keeps two digits of the year, "20". The names for 2023
  // and 2024 therefore end up the same, which the ASSERT confirms before the cases rely on it.
  const std::string year = "measurements_of_every_room_in_the_building_kept_for_the_year_";
  const std::string cut = (year + "2023").substr(0, 63);
  ASSERT_EQ(cut, (year + "2024").substr(0, 63));
  using Matches = std::map<std::string, std::string>;
  // A name may match in its quoted or its unquoted form: 64 A's are stored as 63 A's when quoted
  // and as 63 a's when not. If TO has both, neither is chosen; once one is taken, the other is the
  // single match left.
  const struct {
    const char* name;
    std::set<std::string> unmatched;
    std::set<std::string> to;
    std::set<std::string> taken;
    Matches matches;
  } cases[] = {
      {"folded",
       {"Job", "Client"},
       {"job", "client", "other"},
       {},
       {{"Client", "client"}, {"Job", "job"}}},
      {"no such name", {"Job"}, {"jobs", "JOB"}, {}, {}},
      {"filled by another FROM name", {"Job"}, {"job"}, {"job"}, {}},
      {"cut", {year + "2023"}, {cut}, {}, {{year + "2023", cut}}},
      {"two FROM names cut alike", {year + "2023", year + "2024"}, {cut}, {}, {}},
      {"one FROM name that fits two TO names",
       {std::string(64, 'A')},
       {std::string(63, 'A'), std::string(63, 'a')},
       {},
       {}},
      {"one of the two is taken",
       {std::string(64, 'A')},
       {std::string(63, 'A'), std::string(63, 'a')},
       {std::string(63, 'A')},
       {{std::string(64, 'A'), std::string(63, 'a')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchStoredNames(kPostgres, c.unmatched, c.to, c.taken), c.matches);
  }
  // Byte for byte: nothing matches that is not spelt the same.
  EXPECT_EQ(MatchStoredNames(NameRule(), {"Job", year + "2023"}, {"job", cut}, {}), Matches());
}

}  // namespace

namespace {

// A database that finds names whatever their letter case (MariaDB's
// columns) matches a FROM name to the one TO name that differs from it only
// in case, and to none when two do.
TEST(StoredNames, MatchWhateverTheCaseWhereTheDatabaseFindsNamesSo) {
  using Matches = std::map<std::string, std::string>;
  // Only the database's name is set, so this rule neither folds nor cuts, and any match comes from
  // the case-blind search.
  NameRule maria;
  maria.database = "MariaDB";
  // Case may differ in either direction, as Name/name and level/LEVEL show. The last case holds
  // the UTF-8 bytes of a capital and a small A-umlaut, which are not treated as equal.
  const struct {
    const char* name;
    std::set<std::string> unmatched;
    std::set<std::string> to;
    std::set<std::string> taken;
    Matches matches;
  } cases[] = {
      {"one fits", {"Name", "level"}, {"name", "LEVEL", "other"}, {}, {{"Name", "name"}, {"level", "LEVEL"}}},
      {"two fit", {"Name"}, {"name", "NAME"}, {}, {}},
      {"taken", {"Name"}, {"name"}, {"name"}, {}},
      {"only ASCII letters", {"\xC3\x84rger"}, {"\xC3\xA4rger"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchStoredNames(maria, c.unmatched, c.to, c.taken, true), c.matches);
    // Where the database tells case apart, nothing matches so.
    EXPECT_EQ(MatchStoredNames(maria, c.unmatched, c.to, c.taken, false), Matches{});
  }
}

}  // namespace
