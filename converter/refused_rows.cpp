/*
 * Turns the texts of database refusals into short rule phrases and builds the banner that lists
 * the refused rows. RefusedRows::Add words the rule at once with RefusalRule and keeps the phrase
 * beside the row, not the original text. Describe later groups the rows by table pair and then by
 * equal phrase, so a change to a phrase in RefusalRule also changes which rows share a group. The
 * helpers before them cut names out of the database texts and word counts and row names.
 */
#include "converter/refused_rows.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A key value longer than this is shown shortened: the banner names rows, it
// does not reproduce them.
constexpr std::size_t kShownValueBytes = 40;

// substr clamps to the text's own length, so a text shorter than the prefix compares unequal and
// does not throw.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The text between the first pair of double quotes after `from`, or empty.
std::string_view Quoted(std::string_view text, std::size_t from = 0) {
  // Both quotes must be found: a text with a single quote mark gives the empty view, not the rest
  // of the text.
  const std::size_t open = text.find('"', from);
  if (open == std::string_view::npos) {
    return {};
  }
  const std::size_t close = text.find('"', open + 1);
  return close == std::string_view::npos ? std::string_view()
                                         : text.substr(open + 1, close - open - 1);
}

// "t.a, t.b" -> "'a', 'b'": the columns of SQLite's constraint texts, each led
// by its table's name.
std::string ColumnList(std::string_view columns, const std::string& table) {
  std::string listed;
  while (!columns.empty()) {
    const std::size_t comma = columns.find(", ");
    // On the last column `comma` is npos and substr takes all that is left. For "t.a, t.b" the
    // first round cuts "t.a" and moves on by two bytes past the separator, the second takes "t.b"
    // and empties the view, which ends the loop.
    std::string_view column = columns.substr(0, comma);
    if (StartsWith(column, table + ".")) {
      column.remove_prefix(table.size() + 1);
    }
    listed += (listed.empty() ? "'" : ", '") + std::string(column) + "'";
    columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 2);
  }
  return listed;
}

// Line ends inside a reason (a CHECK written over several lines) would break
// the banner's one line per table.
std::string OnOneLine(std::string text) {
  for (char& c : text) {
    // Each line end becomes one space, so "\r\n" leaves two and the length does not change.
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

// A value cut after kShownValueBytes bytes, never inside a UTF-8 character.
std::string Shortened(const std::string& value) {
  if (value.size() <= kShownValueBytes) {
    return value;
  }
  std::size_t end = kShownValueBytes;
  // value[end] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut would
  // split a character, so `end` moves back to that character's lead byte. With a two-byte
  // character at 39 and 40, `end` goes from 40 to 39 and 39 bytes stay before the dots. The size
  // test above makes value[40] a valid read.
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) {
    --end;
  }
  return value.substr(0, end) + "...";
}

std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The names of the rows of one group: "rowids 12, 19", "key (name): ('a'),
// ('b')", "rows 3, 9 of the scan".
std::string NamesOf(const std::vector<const RowName*>& rows) {
  // `rows` must hold at least one row, since front() is read below; Describe adds a row to each
  // group right after making it. The first row's kind and key names word the whole group.
  std::string names;
  for (const RowName* row : rows) {
    if (!names.empty()) {
      names += ", ";
    }
    // A key of several columns has commas of its own, so the parentheses keep the rows apart:
    // ('ann', 3), ('bob', 4). Only key values are shortened.
    if (row->kind == RowName::Kind::kKey) {
      names.append("(").append(Shortened(row->value)).append(")");
    } else {
      names += row->value;
    }
  }
  const RowName& first = *rows.front();
  const bool one = rows.size() == 1;
  std::string named;
  switch (first.kind) {
    case RowName::Kind::kRowid:
      named = one ? "rowid " : "rowids ";
      return named.append(names);
    case RowName::Kind::kKey:
      named = "key (";
      return named.append(first.key_names).append("): ").append(names);
    case RowName::Kind::kAmongPositions:
      named = "a row among rows ";
      return named.append(names).append(" of the scan");
    case RowName::Kind::kPosition:
      break;
  }
  named = one ? "row " : "rows ";
  return named.append(names).append(" of the scan");
}

}  // namespace

std::string RefusalRule(const std::string& reason, const std::string& table) {
  // A view into `reason`, which is valid only during the call; what is returned is copied into a
  // new string. The tests run from top to bottom, and a text that has the right start but lacks a
  // later mark falls through to the quoted error at the end.
  const std::string_view text = reason;
  // SQLite's texts.
  for (const char* kind : {"NOT NULL", "UNIQUE", "PRIMARY KEY"}) {
    // These three kinds share one shape. For table users, "UNIQUE constraint failed: users.name"
    // becomes "by the UNIQUE constraint on 'name'".
    const std::string prefix = std::string(kind) + " constraint failed: ";
    if (StartsWith(text, prefix)) {
      return std::string("by the ") + kind + " constraint on " +
             ColumnList(text.substr(prefix.size()), table);
    }
  }
  if (StartsWith(text, "CHECK constraint failed: ")) {
    // 25 is the length of the prefix tested above; the two must change together.
    return "by the CHECK constraint '" + OnOneLine(reason.substr(25)) + "'";
  }
  if (text == "FOREIGN KEY constraint failed") {
    return "by a FOREIGN KEY constraint";
  }
  // PostgreSQL's texts ("...; detail (SQLSTATE 23502)").
  if (StartsWith(text, "null value in column \"") &&
      text.find("violates not-null constraint") != std::string_view::npos) {
    // The column is the first quoted name in this text, so Quoted can start from the beginning.
    return "by the NOT NULL constraint on '" + std::string(Quoted(text)) + "'";
  }
  if (StartsWith(text, "duplicate key value violates unique constraint \"")) {
    return "by the UNIQUE constraint '" + std::string(Quoted(text)) + "'";
  }
  // The first quoted name here is the relation, so Quoted starts at `at` to reach the constraint:
  // relation "accounts" is passed over and "level_check" is taken.
  if (const std::size_t at = text.find("violates check constraint \"");
      StartsWith(text, "new row for relation \"") && at != std::string_view::npos) {
    return "by the CHECK constraint '" + std::string(Quoted(text, at)) + "'";
  }
  // MariaDB's and MySQL's texts ("...  (error 1062, SQLSTATE 23000)").
  if (StartsWith(text, "Duplicate entry '")) {
    // The refused value stands in the text before the key and may itself contain "' for key '", so
    // the last occurrence is taken. The 11 below is that mark's length.
    if (const std::size_t at = text.rfind("' for key '"); at != std::string_view::npos) {
      const std::size_t start = at + 11;
      const std::size_t end = text.find('\'', start);
      if (end != std::string_view::npos) {
        return "by the UNIQUE key '" + std::string(text.substr(start, end - start)) + "'";
      }
    }
  }
  if (StartsWith(text, "CONSTRAINT `")) {
    // 12 is the length of the prefix with its backquote, and 9 below that of "` failed ", which
    // must follow the name for the text to count as a refused CHECK.
    const std::size_t end = text.find('`', 12);
    if (end != std::string_view::npos && text.substr(end, 9) == "` failed ") {
      return "by the CHECK constraint '" + std::string(text.substr(12, end - 12)) + "'";
    }
  }
  if (StartsWith(text, "Column '")) {
    const std::size_t end = text.find("' cannot be null");
    if (end != std::string_view::npos) {
      return "by the NOT NULL constraint on '" + std::string(text.substr(8, end - 8)) + "'";
    }
  }
  return "with the error \"" + OnOneLine(reason) + "\"";
}

void RefusedRows::Add(const std::string& from_table, const std::string& to_table, RowName row,
                      const std::string& reason) {
  // `to_table` is passed on so that ColumnList can strip it from the column names. Nothing is
  // capped here: the row after kListed is kept too, and makes Full() true.
  rows_.push_back({from_table, to_table, std::move(row), RefusalRule(reason, to_table)});
}

std::string RefusedRows::Describe(const std::string& to_path) const {
  // With 101 rows found, 100 are listed and the headline says "more than 100 rows"; with exactly
  // 100 it says "100 rows".
  const std::size_t listed = std::min(rows_.size(), kListed);
  std::string text = "The TO database '" + to_path + "' refused " +
                     (Full() ? "more than " + Plural(kListed, "row", "rows")
                             : Plural(listed, "row", "rows")) +
                     " of the FROM database, so nothing was converted. The TO database holds "
                     "what it held before the run.";
  // Tables in the order the copy met them, and in each the rules in the
  // order of their first row.
  std::vector<std::pair<const Refused*, std::vector<std::pair<std::string, std::vector<const RowName*>>>>>
      tables;
  // A linear search keeps the order of first appearance, which a sorted map would lose, and at
  // most kListed rows pass through it. The groups hold pointers into rows_, which stays unchanged
  // while this const method runs.
  for (std::size_t i = 0; i < listed; ++i) {
    const Refused& row = rows_[i];
    auto table = tables.begin();
    while (table != tables.end() && (table->first->from_table != row.from_table ||
                                     table->first->to_table != row.to_table)) {
      ++table;
    }
    if (table == tables.end()) {
      tables.push_back({&row, {}});
      // push_back may move the vector's storage and invalidates the old end(), so the iterator is
      // taken again.
      table = tables.end() - 1;
    }
    auto rule = table->second.begin();
    while (rule != table->second.end() && rule->first != row.rule) {
      ++rule;
    }
    if (rule == table->second.end()) {
      table->second.push_back({row.rule, {}});
      rule = table->second.end() - 1;
    }
    rule->second.push_back(&row.row);
  }
  for (const auto& [first, rules] : tables) {
    text += "\nTable '" + first->from_table + "'";
    if (first->to_table != first->from_table) {
      text += " (copying into '" + first->to_table + "')";
    }
    text += ": ";
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const auto& [rule, rows] = rules[i];
      text += (i == 0 ? "" : "; ") + Plural(rows.size(), "row", "rows") + " refused " + rule +
              " (" + NamesOf(rows) + ")";
    }
    text += ".";
  }
  // Tested before Full(), because a search that was cut short can never claim a complete list,
  // however few rows it holds.
  if (search_ended_) {
    text +=
        "\nThe last of these rows ended the TO database's transaction, so the search stopped "
        "there; more rows may be refused after it.";
  } else if (Full()) {
    text += "\nThese are the first " + std::to_string(kListed) + " refused rows; there are more.";
  } else {
    text += "\nThese are all the refused rows.";
  }
  return text;
}
