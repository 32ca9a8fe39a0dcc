#include "database/pg_conninfo.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>

namespace database_detail {

namespace {

constexpr std::string_view kPostgresSchemes[] = {"postgresql", "postgres"};
// The keywords and query parameters whose values are secrets.
constexpr std::string_view kSecretKeys[] = {"password", "sslpassword"};
constexpr char kHidden[] = "********";

bool IsBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsSecretKey(std::string_view key) {
  return std::find(std::begin(kSecretKeys), std::end(kSecretKeys), key) != std::end(kSecretKeys);
}

// The length of "scheme://" at the start of `text` (RFC 3986's scheme
// characters); 0 when there is none.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
    return 0;
  }
  std::size_t i = 1;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 ||
                             text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return text.substr(i, 3) == "://" ? i + 3 : 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// libpq decodes %XX in every part of a URI. A bad escape stays as written.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Where the user part of a URI ends (at its '@'): as libpq finds it, the
// first '@' before the first '/'; failing that, the last '@' before the
// query, since a password with a '/' not percent-encoded ("u:se/cret@host")
// is still the operator's password, which libpq then quotes in pieces.
// npos when there is none.
std::size_t UserPartEnd(std::string_view uri, std::size_t start) {
  for (std::size_t i = start; i < uri.size() && uri[i] != '/'; ++i) {
    if (uri[i] == '@') {
      return i;
    }
  }
  const std::size_t at = uri.substr(0, uri.find('?', start)).rfind('@');
  return at == std::string_view::npos || at < start ? std::string_view::npos : at;
}

// Where the query of a URI starts (its '?'), after the user part, whose
// password may hold a '?'; npos when it has none.
std::size_t QueryStart(std::string_view uri) {
  const std::size_t scheme = SchemeLength(uri);
  const std::size_t user_end = UserPartEnd(uri, scheme);
  return uri.find('?', user_end == std::string_view::npos ? scheme : user_end);
}

// The query parameters of a URI, each as written ("key=value").
std::vector<std::string_view> QueryItems(std::string_view uri) {
  std::vector<std::string_view> items;
  const std::size_t query = QueryStart(uri);
  if (query == std::string_view::npos) {
    return items;
  }
  std::string_view rest = uri.substr(query + 1);
  while (true) {
    const std::size_t end = rest.find('&');
    items.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) {
      return items;
    }
    rest.remove_prefix(end + 1);
  }
}

bool IsSecretItem(std::string_view item) {
  return IsSecretKey(PercentDecoded(item.substr(0, item.find('='))));
}

std::string ShownUri(std::string_view uri) {
  const std::size_t scheme = SchemeLength(uri);
  std::string shown(uri.substr(0, scheme));
  std::size_t at = scheme;
  if (const std::size_t user_end = UserPartEnd(uri, scheme); user_end != std::string_view::npos) {
    const std::string_view user_part = uri.substr(scheme, user_end - scheme);
    shown += user_part.substr(0, user_part.find(':'));
    at = user_end;
  }
  const std::size_t query = QueryStart(uri);
  shown += uri.substr(at, query == std::string_view::npos ? std::string_view::npos : query - at);
  std::string kept;
  for (std::string_view item : QueryItems(uri)) {
    if (!item.empty() && !IsSecretItem(item)) {
      kept += kept.empty() ? "" : "&";
      kept += item;
    }
  }
  return kept.empty() ? shown : shown + "?" + kept;
}

void AddUriSecrets(std::string_view uri, std::vector<std::string>& tokens) {
  const std::size_t scheme = SchemeLength(uri);
  if (const std::size_t user_end = UserPartEnd(uri, scheme); user_end != std::string_view::npos) {
    const std::string_view user_part = uri.substr(scheme, user_end - scheme);
    if (const std::size_t colon = user_part.find(':'); colon != std::string_view::npos) {
      const std::string_view password = user_part.substr(colon + 1);
      tokens.emplace_back(user_part);
      tokens.emplace_back(password);
      tokens.push_back(PercentDecoded(password));
      // The pieces that libpq reads as a port or a path when the password
      // holds a '/'.
      for (std::string_view rest = password; rest.find('/') != std::string_view::npos;) {
        tokens.emplace_back(rest.substr(0, rest.find('/')));
        rest.remove_prefix(rest.find('/') + 1);
        tokens.emplace_back(rest);
      }
    }
  }
  for (std::string_view item : QueryItems(uri)) {
    if (IsSecretItem(item) && item.find('=') != std::string_view::npos) {
      const std::string_view value = item.substr(item.find('=') + 1);
      tokens.emplace_back(value);
      tokens.push_back(PercentDecoded(value));
    }
  }
}

// One "key = value" of a key=value string, read as libpq reads it: a value
// in single quotes or up to the next blank, a backslash escaping the byte
// after it. A malformed string is read as far as it goes.
struct KeywordPair {
  std::string_view key;
  bool has_value = false;  // false: a word without '=', which libpq refuses
  std::size_t begin = 0;  // of the key
  std::size_t end = 0;    // after the value
  std::string_view raw_value;
  std::string value;
};

std::vector<KeywordPair> KeywordPairs(std::string_view text) {
  std::vector<KeywordPair> pairs;
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < text.size() && IsBlank(text[i])) {
      ++i;
    }
  };
  while (true) {
    skip_blanks();
    if (i >= text.size()) {
      return pairs;
    }
    KeywordPair pair;
    pair.begin = i;
    while (i < text.size() && !IsBlank(text[i]) && text[i] != '=') {
      ++i;
    }
    pair.key = text.substr(pair.begin, i - pair.begin);
    skip_blanks();
    if (i < text.size() && text[i] == '=') {
      pair.has_value = true;
      ++i;
      skip_blanks();
      const std::size_t value_begin = i;
      const bool quoted = i < text.size() && text[i] == '\'';
      i += quoted ? 1 : 0;
      while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          pair.value += text[i + 1];
          i += 2;
        } else if (quoted ? text[i] == '\'' : IsBlank(text[i])) {
          i += quoted ? 1 : 0;
          break;
        } else {
          pair.value += text[i++];
        }
      }
      pair.raw_value = text.substr(value_begin, i - value_begin);
    }
    pair.end = i;
    pairs.push_back(std::move(pair));
  }
}

// Whether pair `i` is or holds a secret: a password's pair, or a word
// without '=' after it, which is most likely the rest of a password with a
// blank in it that was not quoted (libpq quotes such a word in its error).
bool IsSecretPair(const std::vector<KeywordPair>& pairs, std::size_t i) {
  if (IsSecretKey(pairs[i].key)) {
    return true;
  }
  return !pairs[i].has_value && i > 0 && IsSecretPair(pairs, i - 1);
}

std::string ShownKeywords(std::string_view text) {
  const std::vector<KeywordPair> pairs = KeywordPairs(text);
  std::string shown(text.substr(0, pairs.empty() ? text.size() : pairs.front().begin));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::size_t next = i + 1 < pairs.size() ? pairs[i + 1].begin : text.size();
    if (!IsSecretPair(pairs, i)) {
      shown += text.substr(pairs[i].begin, next - pairs[i].begin);
    }
  }
  while (!shown.empty() && IsBlank(shown.back()) && !IsBlank(text.back())) {
    shown.pop_back();
  }
  return shown;
}

bool LibpqParses(const std::string& conninfo) {
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
  PQconninfoFree(options);
  return options != nullptr;
}

bool LooksLikeKeywords(std::string_view text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals > text.find('/')) {
    return false;
  }
  if (LibpqParses(std::string(text))) {
    return true;
  }
  // Malformed further on, but led by one of libpq's keywords: a connection
  // string all the same, which libpq's own error then explains.
  const std::vector<KeywordPair> pairs = KeywordPairs(text);
  return !pairs.empty() && !pairs.front().key.empty() &&
         LibpqParses(std::string(pairs.front().key) + "=x");
}

}  // namespace

ConnectionTextKind KindOfConnectionText(std::string_view text) {
  const std::size_t scheme = SchemeLength(text);
  if (scheme > 0) {
    for (std::string_view postgres : kPostgresSchemes) {
      if (EqualsIgnoringCase(text.substr(0, scheme - 3), postgres)) {
        return ConnectionTextKind::kPostgresUri;
      }
    }
    return ConnectionTextKind::kOtherUri;
  }
  return LooksLikeKeywords(text) ? ConnectionTextKind::kKeywords : ConnectionTextKind::kNone;
}

std::string_view SchemeOf(std::string_view text) {
  const std::size_t scheme = SchemeLength(text);
  return scheme == 0 ? std::string_view() : text.substr(0, scheme - 3);
}

std::string ShownConnection(std::string_view text) {
  switch (KindOfConnectionText(text)) {
    case ConnectionTextKind::kPostgresUri:
    case ConnectionTextKind::kOtherUri:
      return ShownUri(text);
    case ConnectionTextKind::kKeywords:
      return ShownKeywords(text);
    case ConnectionTextKind::kNone:
      break;
  }
  return std::string(text);
}

std::vector<std::string> SecretTokens(std::string_view text,
                                      const std::vector<std::string>& parsed_secrets) {
  std::vector<std::string> tokens = parsed_secrets;
  switch (KindOfConnectionText(text)) {
    case ConnectionTextKind::kPostgresUri:
    case ConnectionTextKind::kOtherUri:
      AddUriSecrets(text, tokens);
      break;
    case ConnectionTextKind::kKeywords: {
      const std::vector<KeywordPair> pairs = KeywordPairs(text);
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (IsSecretPair(pairs, i)) {
          tokens.emplace_back(pairs[i].has_value ? pairs[i].raw_value : pairs[i].key);
          tokens.push_back(pairs[i].value);
        }
      }
      break;
    }
    case ConnectionTextKind::kNone:
      break;
  }
  std::erase_if(tokens, [](const std::string& token) { return token.empty(); });
  std::sort(tokens.begin(), tokens.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

namespace {

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string RedactConnection(std::string message, std::string_view text,
                             const std::vector<std::string>& tokens) {
  if (!text.empty()) {
    ReplaceAll(message, text, ShownConnection(text));
  }
  for (const std::string& token : tokens) {
    ReplaceAll(message, token, kHidden);
  }
  return message;
}

}  // namespace database_detail
