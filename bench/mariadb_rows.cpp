/*
 * Turns FROM's values into text for two uses: the lines LOAD DATA reads, and the form in which the
 * mariadb client prints TO's values. WriteLoadFile walks a table once and appends each value with
 * LOAD DATA's escapes. CheckMariaCopy takes the tables one after another: CompareTable merges
 * FROM's rows with the client's output, both sorted by id, and the largest ids met on the way then
 * judge the table's AUTO_INCREMENT. Differences are gathered in one Exactness across the tables
 * and do not throw; a failing client or a line of the wrong width does.
 */
#include "bench/mariadb_rows.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bench/child_process.h"
#include "bench/mariadb_server.h"
#include "bench/sqlite_file.h"
#include "bench/value_text.h"

namespace bench {

namespace {

// "YYYY-MM-DD HH:MM:SS": a timestamp up to its fraction of a second.
constexpr size_t kSecondsLength = 19;
// TIMESTAMP(6) shows six digits of the second's fraction.
constexpr size_t kFractionDigits = 6;

// One field of LOAD DATA's default format: the escape character before
// every byte that would end the field or the row, or that it reads as
// another.
void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
}

// The NULL mark is appended past AppendEscaped, so its backslash stays single. A text consisting
// of a backslash and N gets its backslash doubled there and so remains a text. An empty text gives
// an empty field, which is distinct from NULL.
void AppendLoadField(std::string& out, const ColumnValue& value) {
  switch (value.type) {
    case ColumnValue::Type::kNull:
      out += "\\N";
      return;
    case ColumnValue::Type::kInteger:
      out += std::to_string(value.integer);
      return;
    case ColumnValue::Type::kReal:
      out += ShortestDouble(value.real);
      return;
    case ColumnValue::Type::kText:
    case ColumnValue::Type::kBlob:
      AppendEscaped(out, value.bytes);
      return;
  }
}

// The fields of one line of the client's batch output, unescaped (it
// escapes NUL, tab, line feed and backslash); std::nullopt for the word
// NULL, which is how it shows a NULL. A text whose value is that word reads
// as NULL too: the columns that may be NULL here are read as hexadecimal or
// as timestamps, which never spell it.
std::vector<std::optional<std::string>> SplitBatchLine(std::string_view line) {
  std::vector<std::optional<std::string>> fields;
  size_t start = 0;
  for (;;) {
    // After the last tab find gives npos, which min turns into the line's end. A line that ends in
    // a tab therefore still yields a last, empty field, and an empty line yields one empty field.
    const size_t end = std::min(line.find('\t', start), line.size());
    const std::string_view raw = line.substr(start, end - start);
    if (raw == "NULL") {
      fields.emplace_back(std::nullopt);
    } else {
      std::string field;
      for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash at the very end of a field has nothing to escape and is kept as it stands.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
          field += raw[i];
          continue;
        }
        switch (raw[++i]) {
          case '0':
            field += '\0';
            break;
          case 't':
            field += '\t';
            break;
          case 'n':
            field += '\n';
            break;
          // A doubled backslash ends up here and gives a single one.
          default:
            field += raw[i];
        }
      }
      fields.emplace_back(std::move(field));
    }
    if (end == line.size()) {
      return fields;
    }
    start = end + 1;
  }
}

// Whether TO's field holds FROM's value exactly.
bool SameValue(const ColumnValue& from, PgKind kind, const std::optional<std::string>& to) {
  // NULL equals only NULL: if either side is NULL, the answer is whether both are. Below this
  // point the field can be dereferenced.
  if (from.type == ColumnValue::Type::kNull || !to) {
    return from.type == ColumnValue::Type::kNull && !to;
  }
  switch (from.type) {
    case ColumnValue::Type::kInteger:
      return *to == std::to_string(from.integer);
    case ColumnValue::Type::kReal:
      return SameDoubleBits(*to, from.real);
    case ColumnValue::Type::kText:
      // The client shows six digits of fraction, FROM may hold fewer, so FROM's text is padded
      // before it is compared.
      return *to ==
             (kind == PgKind::kTimestamp ? MariaTimestamp(from.bytes) : std::string(from.bytes));
    case ColumnValue::Type::kBlob:
      return *to == HexOf(from.bytes);
    case ColumnValue::Type::kNull:
      break;
  }
  return false;
}

// TO's columns as the check reads them: blobs in lower-case hexadecimal.
std::string ReadBackSelect(const PgTable& table) {
  std::string list;
  for (const PgColumn& column : table.columns) {
    const std::string name = MariaIdentifier(column.name);
    list += list.empty() ? "" : ", ";
    // HEX of NULL is NULL, so a missing blob still shows as the word NULL and not as an empty
    // text.
    list += column.kind == PgKind::kBytea ? "LOWER(HEX(" + name + "))" : name;
  }
  // TIMESTAMP values are shown in the session's time zone, so it is set in the same session before
  // the SELECT. The order by the first column must match the ORDER BY 1 on FROM's side, or the
  // merge in CompareTable would report rows as missing.
  return "SET time_zone = '+00:00'; SELECT " + list + " FROM " + MariaIdentifier(table.name) +
         " ORDER BY " + MariaIdentifier(table.columns.front().name);
}

// The first column is the primary key, so a NULL is not expected; it would count as id 0.
int64_t IdOf(const std::optional<std::string>& field) {
  return field ? std::strtoll(field->c_str(), nullptr, 10) : 0;
}

// The columns of FROM's `table`, for SQLite.
std::string FromColumnList(const PgTable& table) {
  std::string list;
  for (const PgColumn& column : table.columns) {
    list += list.empty() ? "" : ", ";
    list += QuoteIdentifier(column.name);
  }
  return list;
}

// The largest id met on each side, 0 for a side without rows. CheckMariaCopy needs both to judge
// the AUTO_INCREMENT.
struct TableCheck {
  int64_t from_max_id = 0;
  int64_t to_max_id = 0;
};

// Keeps the first difference and drops later ones; the counts are kept by the caller.
void NoteDifference(Exactness& result, const std::string& what) {
  if (result.first_difference.empty()) {
    result.first_difference = what;
  }
}

// Walks FROM's and TO's rows of `table`, both in id order, side by side.
TableCheck CompareTable(const MariaServer& server, const std::string& database, SqliteFile& from,
                        const PgTable& table, const std::string& log_path, Exactness& result) {
  // A row present on one side only counts as this many changed values, as if each of its columns
  // differed.
  const int64_t width = static_cast<int64_t>(table.columns.size());
  SqliteStatement rows = from.Prepare("SELECT " + FromColumnList(table) + " FROM " +
                                      QuoteIdentifier(table.name) + " ORDER BY 1");
  std::vector<std::string> argv = server.Client(database);
  // --quick: rows as the server sends them, not gathered first.
  argv.insert(argv.end(),
              {"--batch", "--skip-column-names", "--quick", "-e", ReadBackSelect(table)});
  ChildOutput to(argv, log_path);
  TableCheck check;
  std::string line;
  std::vector<std::optional<std::string>> fields;
  bool have_from = rows.Step();
  bool have_to = to.ReadLine(line);
  if (have_to) {
    fields = SplitBatchLine(line);
  }
  while (have_from || have_to) {
    // A side that has run out takes the largest possible id, so the other side's remaining rows
    // all sort before it and are reported one by one.
    const int64_t from_id = have_from ? rows.ColumnInt(0) : INT64_MAX;
    const int64_t to_id = have_to ? IdOf(fields[0]) : INT64_MAX;
    // Checked before the columns are compared, since the loop below indexes fields by FROM's
    // column number.
    if (have_to && static_cast<int64_t>(fields.size()) != width) {
      throw std::runtime_error("reading " + table.name + " back: a line of " +
                               std::to_string(fields.size()) + " fields: " + line);
    }
    // With ids 1, 2, 4 in FROM and 1, 3, 4 in TO: 1 is compared, 2 is reported missing, 3 is
    // reported as not in FROM, and 4 is compared again. Each of the two reports adds a whole row's
    // width.
    if (from_id < to_id) {
      result.values_changed += width;
      NoteDifference(result, table.name + " id " + std::to_string(from_id) + " is missing");
    } else if (to_id < from_id) {
      result.values_changed += width;
      NoteDifference(result, table.name + " id " + std::to_string(to_id) + " is not in FROM");
    } else {
      for (size_t i = 0; i < table.columns.size(); ++i) {
        if (!SameValue(rows.Column(static_cast<int>(i)), table.columns[i].kind, fields[i])) {
          ++result.values_changed;
          NoteDifference(result, table.name + " id " + std::to_string(from_id) + " " +
                                     table.columns[i].name + ": " + fields[i].value_or("NULL"));
        }
      }
    }
    // The side with the smaller id moves on; on equal ids both conditions hold and both sides
    // move. Ids arrive in ascending order, so the last one stored is the largest.
    if (from_id <= to_id) {
      check.from_max_id = from_id;
      ++result.rows_from;
      have_from = rows.Step();
    }
    if (to_id <= from_id) {
      check.to_max_id = to_id;
      ++result.rows_to;
      have_to = to.ReadLine(line);
      if (have_to) {
        fields = SplitBatchLine(line);
      }
    }
  }
  // A client that fails halfway just ends its output, which would look like missing rows; the
  // status tells the two apart.
  if (const int status = to.Finish(); status != 0) {
    throw std::runtime_error("the mariadb client could not read " + table.name + " back (status " +
                             std::to_string(status) + "); see " + log_path);
  }
  return check;
}

// SQLite keeps the largest id an AUTOINCREMENT table has ever given in sqlite_sequence, even after
// that row is deleted. A table without an entry there counts as 0.
int64_t FromCounter(SqliteFile& from, const std::string& table) {
  SqliteStatement counter = from.Prepare("SELECT seq FROM sqlite_sequence WHERE name = ?");
  counter.BindText(1, table);
  return counter.Step() ? counter.ColumnInt(0) : 0;
}

// The next value `table`'s AUTO_INCREMENT gives.
int64_t NextAutoIncrement(const MariaServer& server, const std::string& database,
                          const std::string& table) {
  const std::string next = server.Query(database,
                                        "SELECT AUTO_INCREMENT FROM information_schema.TABLES "
                                        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
                                            MariaLiteral(table));
  // Text that is not a number, such as the word NULL, reads as 0, which cannot be above anything
  // and so fails the check.
  return std::strtoll(next.c_str(), nullptr, 10);
}

}  // namespace

std::string MariaIdentifier(std::string_view name) {
  std::string quoted = "`";
  for (const char c : name) {
    quoted += c;
    if (c == '`') {
      quoted += '`';
    }
  }
  quoted += '`';
  return quoted;
}

// Doubling the backslash relies on the server's default SQL mode, in which a backslash escapes.
// The text it's becomes 'it''s'.
std::string MariaLiteral(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') {
      quoted += c;
    }
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string MariaColumnList(const PgTable& table) {
  std::string list;
  for (const PgColumn& column : table.columns) {
    if (!list.empty()) {
      list += ", ";
    }
    list += MariaIdentifier(column.name);
  }
  return list;
}

// Only the length and the character after the seconds are tested; the digits themselves are not.
std::string MariaTimestamp(std::string_view from_text) {
  std::string shown(from_text);
  if (shown.size() < kSecondsLength ||
      (shown.size() > kSecondsLength && shown[kSecondsLength] != '.')) {
    return shown;
  }
  if (shown.size() == kSecondsLength) {
    shown += '.';
  }
  // The 25 characters of 2019-03-04 05:06:07.12345 leave 25 - 19 - 1 = 5 digits, so one zero is
  // added. A text of 19 characters has just received its point, has 0 digits and gets six zeros.
  // More than six digits stay uncut.
  const size_t digits = shown.size() - kSecondsLength - 1;
  if (digits < kFractionDigits) {
    shown.append(kFractionDigits - digits, '0');
  }
  return shown;
}

void WriteLoadFile(const std::string& from_path, const PgTable& table, const std::string& path) {
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  SqliteStatement rows = from.Prepare("SELECT " + FromColumnList(table) + " FROM " +
                                      QuoteIdentifier(table.name) + " ORDER BY 1");
  // Binary mode, so that blob bytes and line feeds reach the file unchanged.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string buffer;
  while (rows.Step()) {
    for (size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0) {
        buffer += '\t';
      }
      AppendLoadField(buffer, rows.Column(static_cast<int>(i)));
    }
    buffer += '\n';
    // Written out in pieces of about 1 MiB, so memory use depends on the largest row and not on
    // the table.
    if (buffer.size() > (1 << 20)) {
      out << buffer;
      buffer.clear();
    }
  }
  out << buffer;
  out.close();
  // Tested after close, because the last buffered bytes may fail only when they are flushed there.
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

Exactness CheckMariaCopy(const MariaServer& server, const std::string& database,
                         const std::string& from_path, const std::string& log_path) {
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  Exactness result;
  for (const PgTable& table : PostgresGameTables()) {
    const TableCheck check = CompareTable(server, database, from, table, log_path, result);
    // With a largest id of 90 on both sides and a counter of 100 in FROM, this is 100: a next
    // value of 101 is right, while 100 is not, since FROM has already given that id.
    const int64_t above =
        std::max({check.from_max_id, check.to_max_id, FromCounter(from, table.name)});
    const int64_t next = NextAutoIncrement(server, database, table.name);
    const bool right = next > above;
    // One table that is too low keeps this false for the tables after it.
    result.sequences_right = result.sequences_right && right;
    result.sequences += (result.sequences.empty() ? "" : ", ") + table.name + " AUTO_INCREMENT " +
                        std::to_string(next) + (right ? " > " : " <= ") + std::to_string(above);
  }
  return result;
}

}  // namespace bench
