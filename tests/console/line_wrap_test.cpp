// Breaking a prefixed line at word boundaries for a terminal's width.

#include "console/line_wrap.h"

#include <clocale>
#include <string>

#include "gtest/gtest.h"

namespace {

using Console::ColumnsOf;
using Console::WrapToWidth;

TEST(LineWrap, BreaksAtWordsAndIndentsUnderTheText) {
  struct Case {
    const char* text;
    size_t prefix;
    size_t columns;
    const char* wrapped;
  };
  const Case cases[] = {
      // Fits, or no width known: as it is.
      {"The database you selected has no tables!", 6, 80,
       "The database you selected has no tables!"},
      {"The database you selected has no tables!", 6, 0,
       "The database you selected has no tables!"},
      {"exactly twenty four", 6, 25, "exactly twenty four"},
      // Breaks where the blanks are, each row at most the width, the blank
      // dropped at the break.
      {"The following columns do not exist in the new table", 6, 30,
       "The following columns do\n      not exist in the new\n      table"},
      {"one two three four", 6, 17, "one two\n      three four"},
      // A run of blanks inside a row stays; at a break it goes.
      {"copy TO:  (doesn't have to exist)", 6, 27, "copy TO:  (doesn't\n      have to exist)"},
      {"aaaa bbbb    cccc", 6, 16, "aaaa bbbb\n      cccc"},
      // The text's own leading blanks belong to the indentation.
      {"    Copying table accounts into accounts", 6, 30,
       "    Copying table\n          accounts into\n          accounts"},
      // A word longer than a row is cut where the row ends.
      {"path /a/very/long/folder/name/file.sdb", 6, 20,
       "path\n      /a/very/long/f\n      older/name/fil\n      e.sdb"},
      // A line break of the text starts an indented row too.
      {"first line  \nsecond", 6, 40, "first line  \n      second"},
      // Too narrow to leave a useful row: the terminal's own wrapping.
      {"one two three four five", 6, 15, "one two three four five"},
      // A tab goes to the next tab stop, and the rows go on under the text
      // after it.
      {"\tcharacters_of_last_season and more", 6, 40,
       "\tcharacters_of_last_season and\n        more"},
      // Trailing blanks that no longer fit are dropped.
      {"one two three   ", 6, 19, "one two three"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.columns);
    const std::string wrapped = WrapToWidth(c.text, c.prefix, c.columns);
    EXPECT_EQ(wrapped, c.wrapped);
    // No row is wider than the window.
    size_t start = 0;
    for (bool first = true; start <= wrapped.size(); first = false) {
      const size_t end = std::min(wrapped.find('\n', start), wrapped.size());
      if (c.columns > 0 && std::string(c.wrapped) != c.text) {
        EXPECT_LE(Console::EndColumn(wrapped.substr(start, end - start), first ? c.prefix : 0),
                  c.columns)
            << wrapped.substr(start, end - start);
      }
      start = end + 1;
    }
  }
}

// Columns are characters of the locale, not bytes: a name in UTF-8 fills a
// row as far as its characters do, and a wide character takes two.
TEST(LineWrap, CountsCharactersAndTheirWidths) {
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = saved != nullptr ? saved : "C";
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "no UTF-8 locale";
  EXPECT_EQ(ColumnsOf("Ölstand ändern"), 14u);
  EXPECT_EQ(ColumnsOf("表"), 2u);
  EXPECT_EQ(ColumnsOf("a\tb"), 9u);
  EXPECT_EQ(Console::EndColumn("\tb", 6), 9u);
  // 14 characters in 16 bytes fit 20 columns after a prefix of 6.
  EXPECT_EQ(WrapToWidth("Ölstand ändern", 6, 20), "Ölstand ändern");
  EXPECT_EQ(WrapToWidth("Ölstand ändern jetzt", 6, 20), "Ölstand ändern\n      jetzt");
  EXPECT_EQ(WrapToWidth("表表表表表表表 x", 6, 18), "表表表表表表\n      表 x");
  // A byte that starts no character counts one column and is kept.
  EXPECT_EQ(ColumnsOf("a\xff"), 2u);
  std::setlocale(LC_CTYPE, previous.c_str());
}

}  // namespace
