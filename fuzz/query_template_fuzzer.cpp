// Fuzzes the query templates: Database::ExpandQuery with an argument list of
// up to kMaxArguments arguments whose types and values come from the input,
// Database::Escape, and the '$' quoting through SQLite itself.
//
// Input layout: one byte picks the engine (SQLite or none), then the template
// (the text up to an escaped end, see FuzzedDataProvider), then per argument a
// "more" flag, its type and its value.
//
// The expansion is compared with a reference built another way (the template
// cut at its placeholders, integers rendered by std::to_string, quoting by
// SQLite's own "%q"); only std::invalid_argument may escape, and exactly where
// the reference finds a fault. The quoting is checked end to end: a text quoted by '$' inside a
// string literal must come back from SQLite unchanged, so no text can break
// out of its literal.

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/database.h"
#include "fuzz/fuzz_check.h"

namespace {

// Every type and count up to here is instantiated: 5 types, 0 to 3 arguments.
constexpr size_t kMaxArguments = 3;

// An argument as the reference expansion sees it.
struct Expected {
  bool integer = false;
  bool null_text = false;
  std::string text;  // the decimal text for integers
};

// SQLite's own "%q" quoting (every single quote doubled), as an oracle that
// shares no code with the layer's. "%q" reads a C string, so a text holding
// zero bytes is quoted piece by piece.
std::string SqliteQuoted(const std::string& text) {
  std::string quoted;
  size_t start = 0;
  for (;;) {
    const size_t zero = text.find('\0', start);
    const std::string piece = text.substr(start, zero == std::string::npos ? zero : zero - start);
    char* formatted = sqlite3_mprintf("%q", piece.c_str());
    FUZZ_CHECK(formatted != nullptr);
    quoted += formatted;
    sqlite3_free(formatted);
    if (zero == std::string::npos) {
      return quoted;
    }
    quoted.push_back('\0');
    start = zero + 1;
  }
}

// The reference expansion: the template cut at its placeholders, the literal
// runs kept and each placeholder replaced by its argument's rendering (the
// decimal text std::to_string gave, the text, or SQLite's "%q" of the text).
// nullopt where the grammar has no answer (too few arguments, a wrong kind, a
// null or a zero byte in a text).
std::optional<std::string> ExpectedExpansion(const std::string& sql_template, bool sqlite,
                                             const std::vector<Expected>& arguments) {
  const std::string c_string = sql_template.c_str();  // a template is a C string
  std::string sql;
  size_t next = 0;
  size_t literal_start = 0;
  for (size_t at = c_string.find_first_of("#@$"); at != std::string::npos;
       at = c_string.find_first_of("#@$", at + 1)) {
    sql += c_string.substr(literal_start, at - literal_start);
    literal_start = at + 1;
    if (next == arguments.size()) {
      return std::nullopt;
    }
    const Expected& argument = arguments[next++];
    const char placeholder = c_string[at];
    if (argument.integer != (placeholder == '#')) {
      return std::nullopt;
    }
    if (!argument.integer &&
        (argument.null_text || argument.text.find('\0') != std::string::npos)) {
      return std::nullopt;
    }
    if (placeholder != '$') {
      sql += argument.text;
    } else if (sqlite) {
      sql += SqliteQuoted(argument.text);
    }
  }
  return sql + c_string.substr(literal_start);
}

// Draws the arguments one by one and instantiates ExpandQuery for the types
// drawn. Values are kept in `texts` so that the references stay valid.
class Expansion {
 public:
  Expansion(FuzzedDataProvider& input, const Database& database, std::string sql_template)
      : input_(input), database_(database), template_(std::move(sql_template)) {}

  // The expansion, or nullopt when ExpandQuery threw std::invalid_argument.
  template <typename... Args>
  std::optional<std::string> Run(const Args&... args) {
    if constexpr (sizeof...(Args) < kMaxArguments) {
      if (input_.ConsumeBool()) {
        switch (input_.ConsumeIntegralInRange<int>(0, 4)) {
          case 0:
            return WithInteger(input_.ConsumeIntegral<int32_t>(), args...);
          case 1:
            return WithInteger(input_.ConsumeIntegral<int64_t>(), args...);
          case 2:
            return WithInteger(input_.ConsumeIntegral<uint64_t>(), args...);
          case 3: {
            // A C string: rarely a null pointer, else up to its zero byte.
            const char* text = nullptr;
            if (!input_.ConsumeBool() || !input_.ConsumeBool()) {
              text = texts_.emplace_back(input_.ConsumeRandomLengthString(48)).c_str();
            }
            arguments_.push_back({false, text == nullptr, text == nullptr ? "" : text});
            return Run(args..., text);
          }
          case 4: {
            // A std::string keeps its zero bytes, which must be refused.
            const std::string& text = texts_.emplace_back(input_.ConsumeRandomLengthString(48));
            arguments_.push_back({false, false, text});
            return Run(args..., text);
          }
        }
      }
    }
    try {
      return database_.ExpandQuery(template_.c_str(), args...);
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  }

  const std::vector<Expected>& arguments() const { return arguments_; }

 private:
  template <typename Integer, typename... Args>
  std::optional<std::string> WithInteger(Integer value, const Args&... args) {
    arguments_.push_back({true, false, std::to_string(value)});
    return Run(args..., value);
  }

  FuzzedDataProvider& input_;
  const Database& database_;
  std::string template_;
  std::deque<std::string> texts_;
  std::vector<Expected> arguments_;
};

void CheckEscape(const Database& database, bool sqlite, const std::string& text) {
  const std::string escaped = database.Escape(text);
  // Quoted first, then every placeholder character replaced: the reverse
  // order of the layer's single pass, with the same result.
  std::string expected = sqlite ? SqliteQuoted(text) : text;
  for (size_t at = expected.find_first_of("#$@"); at != std::string::npos;
       at = expected.find_first_of("#$@", at + 1)) {
    expected[at] = '?';
  }
  FUZZ_CHECK(escaped == expected);
  // Free of placeholders, it expands to itself without arguments.
  if (escaped.find('\0') == std::string::npos) {
    FUZZ_CHECK(database.ExpandQuery(escaped.c_str()) == escaped);
  }
}

Database& Memory() {
  static Database database(Database::SQLite, ":memory:", 0, "", "", "", true);
  return database;
}

// What a '$' argument quoted inside a literal reads as, back from SQLite.
void CheckQuotingRoundTrip(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    return;
  }
  const Database_Result rows = Memory().Query("SELECT '$' AS v", text);
  FUZZ_CHECK(rows.size() == 1);
  Variant value = rows[0].at("v");
  FUZZ_CHECK(value.GetString() == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool sqlite = input.ConsumeBool();
  // Never connected: the expansion needs none, and only the engine matters.
  const Database database(sqlite ? Database::SQLite : static_cast<Database::Engine>(0), "", 0, "",
                          "", "", false);
  const std::string sql_template = input.ConsumeRandomLengthString(512);

  Expansion expansion(input, database, sql_template);
  const std::optional<std::string> expanded = expansion.Run();
  const std::optional<std::string> expected =
      ExpectedExpansion(sql_template, sqlite, expansion.arguments());
  FUZZ_CHECK(expanded == expected);

  CheckEscape(database, sqlite, sql_template);
  CheckQuotingRoundTrip(sql_template);
  for (const Expected& argument : expansion.arguments()) {
    if (!argument.integer) {
      CheckQuotingRoundTrip(argument.text);
    }
  }
  return 0;
}
