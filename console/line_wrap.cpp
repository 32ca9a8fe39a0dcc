#include "console/line_wrap.h"

#include <algorithm>
#include <cwchar>

namespace Console {

namespace {

// A tab goes on to the next multiple of this column.
constexpr size_t kTabColumns = 8;
// A window that leaves fewer columns after the indentation is not worth
// breaking a line for: the terminal's own wrapping does as well there.
constexpr size_t kNarrowestRow = 10;

constexpr size_t kInvalid = static_cast<size_t>(-1);
constexpr size_t kIncomplete = static_cast<size_t>(-2);

// The length in bytes of the character at the start of `text` (not empty),
// and in `columns` the columns it takes when it starts at column `column`.
size_t CharacterAt(std::string_view text, size_t column, size_t& columns) {
  if (text.front() == '\t') {
    columns = kTabColumns - column % kTabColumns;
    return 1;
  }
  std::mbstate_t state{};
  wchar_t character = 0;
  const size_t length = std::mbrtowc(&character, text.data(), text.size(), &state);
  if (length == kInvalid || length == kIncomplete || length == 0) {
    columns = 1;
    return 1;
  }
  const int width = wcwidth(character);
  columns = width < 0 ? 1 : static_cast<size_t>(width);
  return length;
}

// The rows being written: the text so far, and where the cursor stands.
class Rows {
 public:
  Rows(size_t first_column, size_t indent, size_t columns)
      : column_(first_column), indent_(indent), columns_(columns) {}

  bool Fits(std::string_view more) const { return EndColumn(more, column_) <= columns_; }
  bool HasWord() const { return has_word_; }

  void NewRow() {
    text_ += '\n';
    text_.append(indent_, ' ');
    column_ = indent_;
    has_word_ = false;
  }

  void Append(std::string_view piece, bool is_word) {
    text_ += piece;
    column_ = EndColumn(piece, column_);
    has_word_ = has_word_ || is_word;
  }

  // A word too long for any row, cut where each row ends.
  void AppendCut(std::string_view word) {
    while (!word.empty()) {
      size_t width = 0;
      const size_t length = CharacterAt(word, column_, width);
      if (!Fits(word.substr(0, length)) && column_ > indent_) {
        NewRow();
      }
      Append(word.substr(0, length), true);
      word.remove_prefix(length);
    }
  }

  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
  size_t column_;
  size_t indent_;
  size_t columns_;
  bool has_word_ = false;
};

size_t Find(std::string_view text, std::string_view bytes, size_t from, bool in) {
  const size_t found = in ? text.find_first_of(bytes, from) : text.find_first_not_of(bytes, from);
  return std::min(found, text.size());
}

}  // namespace

size_t EndColumn(std::string_view text, size_t column) {
  while (!text.empty()) {
    size_t width = 0;
    text.remove_prefix(CharacterAt(text, column, width));
    column += width;
  }
  return column;
}

size_t ColumnsOf(std::string_view text) {
  return EndColumn(text, 0);
}

std::string WrapToWidth(std::string_view text, size_t prefix_columns, size_t columns) {
  if (columns == 0 || (text.find('\n') == std::string_view::npos &&
                       EndColumn(text, prefix_columns) <= columns)) {
    return std::string(text);
  }
  // The text's own leading blanks (a tab among them) belong to the indentation.
  size_t indent = EndColumn(text.substr(0, Find(text, " \t", 0, false)), prefix_columns);
  if (indent + kNarrowestRow > columns) {
    indent = prefix_columns;
  }
  if (indent + kNarrowestRow > columns) {
    return std::string(text);
  }
  Rows rows(prefix_columns, indent, columns);
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\n') {
      rows.NewRow();
      ++at;
      continue;
    }
    const size_t word_start = Find(text, " ", at, false);
    const std::string_view gap = text.substr(at, word_start - at);
    if (word_start == text.size() || text[word_start] == '\n') {
      // Blanks that end a line show nothing; they stay only where they fit.
      if (rows.Fits(gap)) {
        rows.Append(gap, false);
      }
      at = word_start;
      continue;
    }
    const size_t word_end = Find(text, " \n", word_start, true);
    const std::string_view word = text.substr(word_start, word_end - word_start);
    at = word_end;
    if (rows.Fits(text.substr(word_start - gap.size(), word_end - word_start + gap.size()))) {
      rows.Append(gap, false);
      rows.Append(word, true);
      continue;
    }
    if (rows.HasWord()) {
      rows.NewRow();
    }
    if (rows.Fits(word)) {
      rows.Append(word, true);
    } else {
      rows.AppendCut(word);
    }
  }
  return rows.Take();
}

}  // namespace Console
