/*
 * Checks how a partly typed path is completed: the name filter alone, then completion in the
 * fixture's folder, then among non-ASCII names. Both completion tests walk a table and compare the
 * text to insert and the names to choose from. At most one of the two is filled per row: a lone
 * match or a longer shared start is inserted, otherwise the candidates are listed.
 */
#include "front/path_completion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/front/chooser_folder.h"
#include "tests/front/locale_scope.h"
#include "tests/test_support.h"

namespace {

using front_test::FolderTest;
using front_test::LocaleScope;
using test_support::TempFolder;
using test_support::WriteFile;
using Lines = std::vector<std::string>;

TEST(MatchesPattern, IgnoresLetterCase) {
  EXPECT_TRUE(MatchesPattern("a.sdb", "*.SDB"));
  EXPECT_TRUE(MatchesPattern("B.SdB", "*.SDB"));
  EXPECT_FALSE(MatchesPattern("a.sdb.bak", "*.SDB"));
  EXPECT_FALSE(MatchesPattern("sdb", "*.SDB"));
  EXPECT_TRUE(MatchesPattern("install.sql", "*.SQL"));
  // "*.*" takes a name without a dot too, whereas "*.SDB" above needs its dot.
  EXPECT_TRUE(MatchesPattern("README", "*.*"));
}

TEST_F(FolderTest, CompletesFoldersAndMatchingFiles) {
  struct Case {
    const char* typed;
    const char* pattern;
    const char* insertion;
    Lines choices;
  };
  // An insertion holds only what is missing: "al" gains "p", the last letter alpha.sdb and
  // alpine.SDB share, and "alp" then lists both. A hidden name appears only once its dot is typed.
  const Case cases[] = {
      {"al", "*.SDB", "p", {}},
      {"alp", "*.SDB", "", {"alpha.sdb", "alpine.SDB"}},
      {"", "*.SDB", "", {"alpha.sdb", "alpine.SDB", "saves/"}},
      {"", "*.*", "", {"alpha.sdb", "alpine.SDB", "notes.txt", "saves/"}},
      {"n", "*.SDB", "otes.txt", {}},  // no database file starts so: every file counts
      {"s", "*.SDB", "aves/", {}},
      {"saves/", "*.SDB", "game.sdb", {}},
      {".", "*.SDB", "hidden.sdb", {}},
      {"~/sa", "*.SDB", "ves/", {}},
      {"~", "*.SDB", "/", {}},
      {"x", "*.SDB", "", {}},
      {"missing/", "*.SDB", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const Completion completion = Complete(c.typed, c.pattern);
    EXPECT_EQ(completion.insertion, c.insertion);
    EXPECT_EQ(completion.choices, c.choices);
  }
  const Completion absolute = Complete(folder_ / "saves/g");
  EXPECT_EQ(absolute.insertion, "ame.sdb");
}

// Completion compares bytes, but inserts whole characters only: "ä" and "ü"
// share their first byte, not a character.
TEST(CompletePath, InsertsWholeCharacters) {
  // Character boundaries depend on the locale, so it must be active before anything is completed.
  const LocaleScope locale("C.UTF-8");
  ASSERT_TRUE(locale.active());
  const TempFolder folder;
  std::filesystem::create_directory(folder / "\xC3\xBCn\xC3\xAF");  // ünï
  WriteFile(folder / "\xC3\xA4x.sdb", "");                          // äx.sdb
  WriteFile(folder / "\xC3\xBCx.sdb", "");                          // üx.sdb
  struct Case {
    std::string typed;
    std::string insertion;
    Lines choices;
  };
  // Choices are in byte order, A4 before BC. With nothing typed, all three names share C3, but
  // that is half a character, so nothing is inserted.
  const Case cases[] = {
      {"", "", {"\xC3\xA4x.sdb", "\xC3\xBCn\xC3\xAF/", "\xC3\xBCx.sdb"}},
      {"\xC3\xBC", "", {"\xC3\xBCn\xC3\xAF/", "\xC3\xBCx.sdb"}},
      {"\xC3\xBCn", "\xC3\xAF/", {}},
      {"\xC3", "", {"\xC3\xA4x.sdb", "\xC3\xBCn\xC3\xAF/", "\xC3\xBCx.sdb"}},  // a stray byte typed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const Completion completion = CompletePath(c.typed, "*.SDB", folder.path(), folder.path());
    EXPECT_EQ(completion.insertion, c.insertion);
    EXPECT_EQ(completion.choices, c.choices);
  }
}

}  // namespace
