// The expansion of Database::Query templates: '#' takes an integer (decimal
// text), '@' a text inserted unchanged, '$' a text with every single quote
// doubled (the template supplies the quotes). Database::Query and
// Database::ExpandQuery are the callers; this header is their machinery.
//
// Placeholders are checked: too few arguments, an argument of the wrong kind,
// a null C string or a text holding a zero byte throw std::invalid_argument;
// surplus arguments are ignored. '#' accepts every integer type except bool
// and the character types; '@' and '$' accept const char*, std::string and
// std::string_view. Any other argument type does not compile. Inserted texts
// are not scanned again for placeholders.

#ifndef VARNOK_DATABASE_QUERY_TEMPLATE_H_
#define VARNOK_DATABASE_QUERY_TEMPLATE_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace database_detail {

// One Query argument as the expansion sees it: an integer of any width (kept
// as sign and magnitude, so both 64-bit ranges fit) or a text.
struct QueryArgument {
  enum Kind { kInteger, kText };

  Kind kind = kText;
  bool negative = false;
  uint64_t magnitude = 0;
  bool null_text = false;
  const char* text = nullptr;
  std::size_t size = 0;
};

template <typename T>
concept QueryInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                       !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                       !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

template <QueryInteger T>
QueryArgument MakeQueryArgument(T value) {
  static_assert(sizeof(T) <= sizeof(uint64_t), "'#' takes integers of at most 64 bits");
  QueryArgument argument;
  argument.kind = QueryArgument::kInteger;
  if constexpr (std::is_signed_v<T>) {
    argument.negative = value < 0;
    // Modular negation keeps the most negative value exact.
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    argument.magnitude = argument.negative ? uint64_t{0} - bits : bits;
  } else {
    argument.magnitude = value;
  }
  return argument;
}

inline QueryArgument MakeQueryArgument(const char* text) {
  QueryArgument argument;
  argument.null_text = text == nullptr;
  argument.text = text;
  argument.size = text == nullptr ? 0 : std::strlen(text);
  return argument;
}

inline QueryArgument MakeQueryArgument(std::string_view text) {
  QueryArgument argument;
  argument.text = text.data();
  argument.size = text.size();
  return argument;
}

template <typename>
inline constexpr bool kUnsupportedQueryArgument = false;

template <typename T>
requires(!QueryInteger<T> && !std::is_convertible_v<const T&, std::string_view>) QueryArgument
    MakeQueryArgument(const T&) {
  static_assert(kUnsupportedQueryArgument<T>,
                "Database::Query takes integers for '#' and texts (const char*, std::string, "
                "std::string_view) for '@' and '$'");
  return {};
}

// Expands `sql_template` with the `count` arguments. `quote_texts` says
// whether '$' inserts its text quote-doubled (the SQLite engine) or nothing
// (any other engine; the argument is still consumed). Throws
// std::invalid_argument as described above, also for a null template.
std::string ExpandTemplate(const char* sql_template, const QueryArgument* arguments,
                           std::size_t count, bool quote_texts);

// Appends `text` to `out` with every `quote` byte doubled, nothing else
// changed: the escaping of SQL string literals (') and identifiers (").
void AppendDoublingQuotes(std::string& out, std::string_view text, char quote);

}  // namespace database_detail

#endif  // VARNOK_DATABASE_QUERY_TEMPLATE_H_
