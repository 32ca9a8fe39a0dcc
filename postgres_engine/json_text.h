// JSON texts as PostgreSQL's json and jsonb input read them: their syntax,
// and for jsonb, which keeps only the last value of a key, whether an
// object holds a key twice.

#ifndef VARNOK_POSTGRES_ENGINE_JSON_TEXT_H_
#define VARNOK_POSTGRES_ENGINE_JSON_TEXT_H_

#include <string_view>

struct JsonReading {
  // False for a text that is no JSON, and for one this side is unsure of (a
  // \u escape of a surrogate or of U+0000, deep nesting, a number beyond
  // numeric's exponents): the server is to judge it.
  bool readable = false;
  // Found only when asked for.
  bool duplicate_keys = false;
};

JsonReading ReadJsonText(std::string_view text, bool find_duplicate_keys);

#endif  // VARNOK_POSTGRES_ENGINE_JSON_TEXT_H_
