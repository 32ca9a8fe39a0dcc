// The TO prompt reads a pasted name as a shell would, as the FROM prompt
// does, when the name as it stands names nothing: the new database gets the
// name the operator meant, and a warning names the path so read.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/conversion.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the shared scenario vocabulary
using test_support::Rows;

TEST(ToPrompt, APastedNewNameIsReadAsTheShellReadsIt) {
  struct Case {
    std::string typed;    // the answer to the TO prompt
    std::string created;  // relative to the folder, or absolute when it starts with '/'
  };
  TempFolder elsewhere;
  const Case cases[] = {
      {"other\\ file.sdb", "other file.sdb"},
      {"'other file.sdb'", "other file.sdb"},
      {"\"other file.sdb\"", "other file.sdb"},
      {"'" + elsewhere / "x y.sdb'", elsewhere / "x y.sdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each of the two runs starts without the new database.
    const auto prepare = [&c](const TempFolder& folder) {
      PrepareExample(folder);
      if (c.created.starts_with("/")) {
        std::filesystem::remove(c.created);
      }
    };
    const Conversion run = Convert(prepare, "old.sdb\n" + c.typed + "\ninstall.sql\n\n\n");
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.transcript);
    const std::string created =
        c.created.starts_with("/") ? c.created : run.file(c.created);
    ASSERT_TRUE(std::filesystem::exists(created)) << created;
    EXPECT_EQ(Rows(created, "SELECT count(*) FROM accounts"), Lines{"3"});
    std::filesystem::remove(created);
    // Nothing was made under the name as typed.
    for (const auto& entry : std::filesystem::directory_iterator(run.folder->path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find_first_of("\\'\""), std::string::npos) << name;
    }
  }
}

// A quoted path whose folder does not exist: the warning names the folder
// without the quotes, not the current folder joined to the quoted text.
TEST(ToPrompt, AWarningNamesThePathWithoutItsQuotes) {
  const Conversion run = Convert(PrepareExample, "old.sdb\n'/nowhere at all/x y.sdb'\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.transcript, kBanner + kFromPrompt + Selected("old.sdb") + Lines{""} + kToPrompt +
                                Lines{"[WRN] Folder not found: /nowhere at all"} +
                                AskedToEnd(Cancelled()));
}

}  // namespace
