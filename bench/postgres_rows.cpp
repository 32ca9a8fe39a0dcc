/*
 * Writes FROM's rows as COPY text and later judges what a load left in TO. Both directions select
 * the columns in PgTable's order and the rows by the first column, the id, so fields match by
 * position and rows by a merge of two ascending streams. CompareTable holds one row of each side
 * at a time, SQLite's from a statement and PostgreSQL's from psql's output, and adds its counts to
 * one Exactness shared by the tables. CheckPostgresCopy then uses the largest ids met to judge the
 * sequences.
 */
#include "bench/postgres_rows.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "bench/child_process.h"
#include "bench/postgres_server.h"
#include "bench/sqlite_file.h"
#include "bench/value_text.h"

namespace bench {

namespace {

std::string ColumnList(const PgTable& table) {
  std::string list;
  for (const PgColumn& column : table.columns) {
    list += (list.empty() ? "" : ", ") + QuoteIdentifier(column.name);
  }
  return list;
}

// One field of COPY's text format: backslash, tab, line feed and carriage
// return escaped.
void AppendEscaped(std::string& out, std::string_view text) {
  // A backslash left as it is would change the value on reading: the text \N would come back as
  // NULL, so it is written \\N.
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
      default:
        out += c;
    }
  }
}

// The storage class of the SQLite value picks the format; the column's kind matters only for an
// integer, which becomes t or f in a boolean column.
void AppendCopyField(std::string& out, const ColumnValue& value, PgKind kind) {
  switch (value.type) {
    case ColumnValue::Type::kNull:
      out += "\\N";
      return;
    case ColumnValue::Type::kInteger:
      if (kind == PgKind::kBoolean) {
        out += value.integer != 0 ? 't' : 'f';
      } else {
        out += std::to_string(value.integer);
      }
      return;
    case ColumnValue::Type::kReal:
      out += ShortestDouble(value.real);
      return;
    case ColumnValue::Type::kText:
      AppendEscaped(out, value.bytes);
      return;
    case ColumnValue::Type::kBlob:
      // This literal puts two backslashes and an x in the file. COPY turns the pair into one,
      // leaving the \x that opens bytea's hexadecimal input: the bytes 01 02 are written \\x0102.
      out += "\\\\x";
      out += HexOf(value.bytes);
      return;
  }
}

// The fields of one line of COPY's text output, unescaped; std::nullopt for
// \N.
std::vector<std::optional<std::string>> SplitCopyLine(std::string_view line) {
  std::vector<std::optional<std::string>> fields;
  size_t start = 0;
  for (;;) {
    // A tab here always separates fields, since COPY writes one inside a value as \t. After the
    // last tab find gives npos, which min turns into the end of the line.
    const size_t end = std::min(line.find('\t', start), line.size());
    const std::string_view raw = line.substr(start, end - start);
    // Tested on the raw field, before unescaping: the text \N arrives as \\N and so stays apart
    // from NULL.
    if (raw == "\\N") {
      fields.emplace_back(std::nullopt);
    } else {
      std::string field;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
          field += raw[i];
          continue;
        }
        switch (raw[++i]) {
          case 't':
            field += '\t';
            break;
          case 'n':
            field += '\n';
            break;
          case 'r':
            field += '\r';
            break;
          case 'b':
            field += '\b';
            break;
          case 'f':
            field += '\f';
            break;
          case 'v':
            field += '\v';
            break;
          default:
            field += raw[i];
        }
      }
      fields.emplace_back(std::move(field));
    }
    // Tested after the field is stored, so a line ending in a tab yields a last empty field, and
    // even an empty line yields one field.
    if (end == line.size()) {
      return fields;
    }
    start = end + 1;
  }
}

// Whether TO's field holds FROM's value exactly.
bool SameValue(const ColumnValue& from, const std::optional<std::string>& to) {
  // NULL equals only NULL; an empty text in TO is a difference. Past this test `to` holds a value.
  if (from.type == ColumnValue::Type::kNull || !to) {
    return from.type == ColumnValue::Type::kNull && !to;
  }
  switch (from.type) {
    case ColumnValue::Type::kInteger:
      // Booleans are compared here too, as ReadBackSelect casts them to 0 or 1.
      return *to == std::to_string(from.integer);
    case ColumnValue::Type::kReal:
      return SameDoubleBits(*to, from.real);
    case ColumnValue::Type::kText:
      return *to == from.bytes;
    case ColumnValue::Type::kBlob:
      return *to == HexOf(from.bytes);
    case ColumnValue::Type::kNull:
      break;
  }
  return false;
}

// TO's columns as the check reads them: booleans as 0/1, bytea as hex.
std::string ReadBackSelect(const PgTable& table) {
  std::string list;
  for (const PgColumn& column : table.columns) {
    const std::string name = QuoteIdentifier(column.name);
    list += list.empty() ? "" : ", ";
    if (column.kind == PgKind::kBoolean) {
      list += name + "::int";
    } else if (column.kind == PgKind::kBytea) {
      list += "encode(" + name + ", 'hex')";
    } else {
      list += name;
    }
  }
  return "COPY (SELECT " + list + " FROM " + QuoteIdentifier(table.name) + " ORDER BY " +
         QuoteIdentifier(table.columns.front().name) + ") TO STDOUT";
}

int64_t IdOf(const std::optional<std::string>& field) {
  return field ? std::strtoll(field->c_str(), nullptr, 10) : 0;
}

struct TableCheck {
  int64_t from_max_id = 0;
  int64_t to_max_id = 0;
};

void NoteDifference(Exactness& result, const std::string& what) {
  if (result.first_difference.empty()) {
    result.first_difference = what;
  }
}

// Walks FROM's and TO's rows of `table`, both in id order, side by side.
TableCheck CompareTable(const PostgresServer& server, const std::string& database, SqliteFile& from,
                        const PgTable& table, const std::string& log_path, Exactness& result) {
  const int64_t width = static_cast<int64_t>(table.columns.size());
  SqliteStatement rows = from.Prepare("SELECT " + ColumnList(table) + " FROM " +
                                      QuoteIdentifier(table.name) + " ORDER BY 1");
  std::vector<std::string> argv = server.Psql(database);
  // The settings must come before the COPY in the same session: they fix how timestamps and
  // doubles are spelled, and the timestamps are compared as text with FROM's UTC form.
  argv.insert(argv.end(), {"-c", "SET TimeZone = 'UTC'", "-c", "SET DateStyle = 'ISO'", "-c",
                           "SET extra_float_digits = 1", "-c", ReadBackSelect(table)});
  ChildOutput to(argv, log_path);
  TableCheck check;
  std::string line;
  std::vector<std::optional<std::string>> fields;
  bool have_from = rows.Step();
  bool have_to = to.ReadLine(line);
  if (have_to) {
    fields = SplitCopyLine(line);
  }
  while (have_from || have_to) {
    // A side that has run out gets the largest int64, so the other side's remaining rows compare
    // as lower and are still counted. With ids 1, 2, 4 in FROM and 1, 3, 4 in TO, 2 counts as
    // missing, then 3 as not in FROM, and 4 is compared value by value.
    const int64_t from_id = have_from ? rows.ColumnInt(0) : INT64_MAX;
    const int64_t to_id = have_to ? IdOf(fields[0]) : INT64_MAX;
    if (have_to && static_cast<int64_t>(fields.size()) != width) {
      throw std::runtime_error("reading " + table.name + " back: a line of " +
                               std::to_string(fields.size()) + " fields: " + line);
    }
    if (from_id < to_id) {
      result.values_changed += width;
      NoteDifference(result, table.name + " id " + std::to_string(from_id) + " is missing");
    } else if (to_id < from_id) {
      result.values_changed += width;
      NoteDifference(result, table.name + " id " + std::to_string(to_id) + " is not in FROM");
    } else {
      for (int64_t i = 0; i < width; ++i) {
        const int column = static_cast<int>(i);
        if (!SameValue(rows.Column(column), fields[static_cast<size_t>(i)])) {
          ++result.values_changed;
          NoteDifference(result, table.name + " id " + std::to_string(from_id) + " " +
                                     table.columns[static_cast<size_t>(i)].name + ": " +
                                     fields[static_cast<size_t>(i)].value_or("NULL"));
        }
      }
    }
    // Only the side with the lower id moves on, or both when the ids are equal. Ids ascend, so the
    // last one stored is that side's largest.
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
        fields = SplitCopyLine(line);
      }
    }
  }
  // A psql that failed midway ends its output early, which looks like missing rows; the exit
  // status tells the two apart.
  if (const int status = to.Finish(); status != 0) {
    throw std::runtime_error("psql could not read " + table.name + " back (status " +
                             std::to_string(status) + "); see " + log_path);
  }
  return check;
}

// SQLite keeps its AUTOINCREMENT counters in sqlite_sequence; a table without a row there counts
// as 0.
int64_t FromCounter(SqliteFile& from, const std::string& table) {
  SqliteStatement counter = from.Prepare("SELECT seq FROM sqlite_sequence WHERE name = ?");
  counter.BindText(1, table);
  return counter.Step() ? counter.ColumnInt(0) : 0;
}

}  // namespace

void WriteCopyFile(const std::string& from_path, const PgTable& table, const std::string& path) {
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  SqliteStatement rows = from.Prepare("SELECT " + ColumnList(table) + " FROM " +
                                      QuoteIdentifier(table.name) + " ORDER BY 1");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string buffer;
  while (rows.Step()) {
    for (size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0) {
        buffer += '\t';
      }
      AppendCopyField(buffer, rows.Column(static_cast<int>(i)), table.columns[i].kind);
    }
    buffer += '\n';
    if (buffer.size() > (1 << 20)) {
      out << buffer;
      buffer.clear();
    }
  }
  out << buffer;
  // Closing flushes what is still buffered, so the test after it also sees a failure of the last
  // write.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

Exactness CheckPostgresCopy(const PostgresServer& server, const std::string& database,
                            const std::string& from_path, const std::string& log_path) {
  SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
  Exactness result;
  for (const PgTable& table : PostgresGameTables()) {
    const TableCheck check = CompareTable(server, database, from, table, log_path, result);
    // Ids of deleted rows count as used: with a largest id of 950 and a FROM counter of 1000, a
    // sequence about to give 951 is wrong and one about to give 1001 is right.
    const int64_t above =
        std::max({check.from_max_id, check.to_max_id, FromCounter(from, table.name)});
    // While is_called is false, last_value has not been handed out yet and is itself the next
    // value: 1 with false gives 1, 1000 with true gives 1001.
    const int64_t next = std::strtoll(
        server
            .Query(database,
                   "SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value END "
                   "FROM " +
                       QuoteIdentifier(table.sequence))
            .c_str(),
        nullptr, 10);
    const bool right = next > above;
    result.sequences_right = result.sequences_right && right;
    result.sequences += (result.sequences.empty() ? "" : ", ") + table.sequence + " next " +
                        std::to_string(next) + (right ? " > " : " <= ") + std::to_string(above);
  }
  return result;
}

}  // namespace bench
