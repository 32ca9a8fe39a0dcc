/*
 * Feeds ShellWord one typed path at a time and compares the result with the word a shell would
 * make of it: quotes and backslashes are resolved, blanks around the word are dropped, and text
 * with an open quote, a dangling backslash or a second word gives none.
 */
#include "front/shell_word.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ShellWord, ReadsAPathAsAShellWould) {
  struct Case {
    const char* text;
    const char* word;  // null: no word
  };
  const Case cases[] = {
      {"plain.sdb", "plain.sdb"},
      {"'my file.sdb'", "my file.sdb"},
      {"\"my file.sdb\"", "my file.sdb"},
      {"my\\ file.sdb", "my file.sdb"},
      {"  '/data/my file.sdb' ", "/data/my file.sdb"},
      {"/data/'my file'.sdb", "/data/my file.sdb"},
      {"'it'\\''s.sdb'", "it's.sdb"},
      {"\"say \\\"hi\\\" \\\\ \\$HOME \\n\"", "say \"hi\" \\ $HOME \\n"},
      {"'\\ stays'", "\\ stays"},
      {"~/saves/a\\&b.sdb", "~/saves/a&b.sdb"},
      {"''", ""},
      {"it's.sdb", nullptr},
      {"'open", nullptr},
      {"my file.sdb", nullptr},
      {"ends\\", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> word = ShellWord(c.text);
    // Ends the test here on a mismatch, before either side is read.
    ASSERT_EQ(word.has_value(), c.word != nullptr);
    if (word) {
      EXPECT_EQ(*word, c.word);
    }
  }
}

}  // namespace
