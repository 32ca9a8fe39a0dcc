// The row writer's direct formatting (AppendCopyValue) against the two steps
// it stands for (ValueText, then AppendCopyField): for every storage class,
// the values at the edges of each, and every family of column types, the
// same COPY field or the same refusal.

#include "postgres_engine/copy_value.h"

#include <gtest/gtest.h>

#include <string>

#include "database/exception.h"
#include "database/statement.h"
#include "tests/temp_folder.h"
#include "tests/test_support.h"

namespace {

// SQLite expressions, one a value: NULL, the edges of INTEGER and REAL, text
// with every character COPY escapes, a zero byte, blobs with a backslash and
// a line feed among their bytes.
const char* const kValues[] = {
    "NULL",
    "0",
    "1",
    "2",
    "-1",
    "9223372036854775807",
    "-9223372036854775808",
    "0.0",
    "-0.0",
    "1.0",
    "0.1",
    "1.0 / 3",
    "5e-324",
    "2.2250738585072014e-308",
    "1.7976931348623157e308",
    "9e999",
    "-9e999",
    "4611686018427387904.0",
    "9223372036854775808.0",
    "-9223372036854775808.0",
    "123456789012.5",
    "''",
    "'plain'",
    "'tab' || char(9) || 'line' || char(10) || 'cr' || char(13) || 'back\\slash'",
    "'\\\\' || char(9) || char(9) || '\\N'",
    "'\\.'",
    "'grüße'",
    "'a' || char(0) || 'b'",
    "x''",
    "x'00ff105c0a0d09'",
    "randomblob(300)",
};

const ColumnKind kKinds[] = {ColumnKind::kBoolean, ColumnKind::kInteger, ColumnKind::kNumeric,
                             ColumnKind::kFloat,   ColumnKind::kText,    ColumnKind::kBytea,
                             ColumnKind::kOther};

// The field, or "refused: " and the refusal's message.
template <typename Format>
std::string Outcome(const Format& format) {
  std::string field = "<start>";
  try {
    format(field);
  } catch (const Database_QueryFailed& refusal) {
    return "refused: " + refusal.message();
  }
  return field;
}

TEST(CopyValueTest, TheDirectFieldIsTheTextOfTheValueEscaped) {
  test_support::TempFolder folder;
  const std::string file = folder / "values.sdb";
  std::string sql = "CREATE TABLE v (n INTEGER PRIMARY KEY, x);";
  for (const char* value : kValues) {
    sql += std::string("INSERT INTO v (x) VALUES (") + value + ");";
  }
  test_support::MakeDatabase(file, sql);
  auto database = test_support::OpenDatabase(file);
  Database_Statement rows(*database, "SELECT x FROM v ORDER BY n");
  int checked = 0;
  for (const char* value : kValues) {
    ASSERT_TRUE(rows.Step());
    for (const ColumnKind kind : kKinds) {
      SCOPED_TRACE(std::string(value) + " as kind " + std::to_string(static_cast<int>(kind)));
      const std::string two_steps =
          Outcome([&](std::string& out) { AppendCopyField(out, ValueText(rows, 0, kind)); });
      const std::string direct =
          Outcome([&](std::string& out) { AppendCopyValue(out, rows, 0, kind); });
      EXPECT_EQ(direct, two_steps);
      ++checked;
    }
  }
  EXPECT_FALSE(rows.Step());
  EXPECT_EQ(checked, static_cast<int>(std::size(kValues) * std::size(kKinds)));
}

// The fields that the equivalence alone could not vouch for, had both steps
// gone wrong together: as COPY's text format reads them.
TEST(CopyValueTest, EscapesWhatCopysTextFormatReadsSpecially) {
  test_support::TempFolder folder;
  const std::string file = folder / "escapes.sdb";
  test_support::MakeDatabase(
      file,
      "CREATE TABLE v (n INTEGER PRIMARY KEY, x); INSERT INTO v (x) VALUES "
      "(NULL), ('a' || char(9) || 'b' || char(10) || 'c' || char(13) || 'd\\e'), "
      "(x'5c0a'), (0.1), (-9223372036854775808)");
  auto database = test_support::OpenDatabase(file);
  Database_Statement rows(*database, "SELECT x FROM v ORDER BY n");
  const std::pair<ColumnKind, const char*> kExpected[] = {
      {ColumnKind::kText, "\\N"},
      {ColumnKind::kText, "a\\tb\\nc\\rd\\\\e"},
      {ColumnKind::kBytea, "\\\\x5c0a"},
      {ColumnKind::kFloat, "0.1"},
      {ColumnKind::kInteger, "-9223372036854775808"},
  };
  for (const auto& [kind, field] : kExpected) {
    ASSERT_TRUE(rows.Step());
    std::string out = "|";
    AppendCopyValue(out, rows, 0, kind);
    EXPECT_EQ(out, std::string("|") + field);
  }
}

}  // namespace
