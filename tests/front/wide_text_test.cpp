#include "front/wide_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/front/locale_scope.h"

namespace {

using front_test::LocaleScope;

TEST(WideText, KeepsEveryByteOfAName) {
  struct Case {
    const char* locale;
    std::string bytes;
    std::wstring wide;
  };
  const Case cases[] = {
      {"C.UTF-8", "x\xC3\xBCy", L"x\u00FCy"},
      {"C.UTF-8", "\xC3\xBCn\xC3\xAF/", L"\u00FCn\u00EF/"},
      {"C.UTF-8", "a\xFF", L"a\xDCFF"},                    // never valid
      {"C.UTF-8", "a\xC3", L"a\xDCC3"},                    // cut short at the end
      {"C.UTF-8", "\xC3y", L"\xDCC3y"},                    // cut short by the next one
      {"C.UTF-8", "\xED\xB3\x83", L"\xDCED\xDCB3\xDC83"},  // the escape itself, encoded
      {"C.UTF-8", "\xE2\x82\xAC", L"\u20AC"},
      {"C", "x\xC3\xBCy", L"x\xDCC3\xDCBCy"},
      {"C", "plain.sdb", L"plain.sdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.bytes);
    const LocaleScope locale(c.locale);
    ASSERT_TRUE(locale.active());
    EXPECT_EQ(WideFromBytes(c.bytes), c.wide);
    EXPECT_EQ(BytesFromWide(c.wide), c.bytes);
  }
  const LocaleScope locale("C");
  EXPECT_EQ(BytesFromWide(L"x\u00FCy"), "x?y");  // cannot be written in ASCII
}

}  // namespace
