/*
 * Checks that AbsolutePath puts a relative name under the working directory and the home directory
 * in place of a lone leading ~, and folds dots and extra slashes, stopping at the root; ~op,
 * blanks and quotes stay as written.
 */
#include "front/usable_path.h"

#include <gtest/gtest.h>

namespace {

TEST(AbsolutePath, IsAbsoluteAndNormalised) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"old.sdb", "/work/old.sdb"},
      {"./old.sdb", "/work/old.sdb"},
      {"saves//v1/../old.sdb", "/work/saves/old.sdb"},
      {"../../../old.sdb", "/old.sdb"},
      {"/data/./x/", "/data/x"},
      {"/", "/"},
      {"~", "/home/op"},
      {"~/saves/old.sdb", "/home/op/saves/old.sdb"},
      {"~op/old.sdb", "/work/~op/old.sdb"},
      {"with blank 'and' \"quotes\".sdb", "/work/with blank 'and' \"quotes\".sdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AbsolutePath(c.name, "/work", "/home/op"), c.expected);
  }
}

}  // namespace
