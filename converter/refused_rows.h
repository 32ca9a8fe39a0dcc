// The rows of FROM that TO's rules refused during one copy, and the banner
// that lists them. The copy goes on past a refused row (it is skipped and the
// rest continues), so that one run names every refused row, up to a limit;
// then the whole conversion is taken back.
//
// The list depends on the data alone: the rows in the order the copy meets
// them, the first kListed of them, and whether there are more.

#ifndef VARNOK_CONVERTER_REFUSED_ROWS_H_
#define VARNOK_CONVERTER_REFUSED_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How a refused row of FROM is named: by its rowid, by its key's values (a
// WITHOUT ROWID table), or, when the table gives it no name, by its place
// in the copy's scan of the table (from 1). When only a group of rows is
// known to hold the refused one, by the places of the group's first and
// last rows.
struct RowName {
  enum class Kind { kRowid, kKey, kPosition, kAmongPositions };
  Kind kind = Kind::kPosition;
  // The rowid or the position in decimal, the key's values as SQL literals,
  // comma-separated ("'ann', 3"), or two positions ("1001 to 1050").
  std::string value;
  // A key's column names, comma-separated ("name, realm").
  std::string key_names;
};

class RefusedRows {
 public:
  // The banner lists at most this many rows.
  static constexpr std::size_t kListed = 100;

  // A row of FROM table `from_table`, copied into `to_table`, refused for
  // `reason` (the database's text).
  void Add(const std::string& from_table, const std::string& to_table, RowName row,
           const std::string& reason);
  // The last refusal ended TO's write transaction itself: the search ends
  // there, and rows after it may be refused too.
  void MarkSearchEnded() { search_ended_ = true; }

  bool empty() const { return rows_.empty(); }
  std::size_t size() const { return rows_.size(); }
  // More than kListed rows were found: the search need not go on.
  bool Full() const { return rows_.size() > kListed; }
  // Whether the search is over (full, or ended by a refusal).
  bool SearchOver() const { return Full() || search_ended_; }

  // The banner's text, one line per '\n': a headline that names TO and says
  // that nothing was converted, a line per table grouping its rows by the
  // rule that refused them, and a line that says whether the list is
  // complete.
  std::string Describe(const std::string& to_path) const;

 private:
  struct Refused {
    std::string from_table;
    std::string to_table;
    RowName row;
    std::string rule;
  };
  std::vector<Refused> rows_;
  bool search_ended_ = false;
};

// The rule a refusal's text names, as the banner words it after "refused":
// "by the NOT NULL constraint on 'level'", "by the UNIQUE constraint on
// 'name'", or, when the text names no constraint the tool knows, "with the
// error "<text>"" (a trigger's RAISE, a value of the wrong type). `table` is
// the TO table the row was refused by, whose name the databases' texts put
// before its columns.
std::string RefusalRule(const std::string& reason, const std::string& table);

#endif  // VARNOK_CONVERTER_REFUSED_ROWS_H_
