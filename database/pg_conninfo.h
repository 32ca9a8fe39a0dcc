// Internal to database/: what the text that names a PostgreSQL database says
// and how it may be shown. The text is one of:
//   - a URI of libpq's (postgresql://... or postgres://..., any letter case);
//   - a libpq key=value string ("host=/run/postgresql dbname=app user=app"):
//     an '=' before any '/', and a first keyword that libpq knows;
//   - a URI of any other scheme (mariadb://u:secret@host/db), which names no
//     file either but no PostgreSQL server: the connection refuses it.
// Whatever the kind, and however malformed the text is, its passwords never
// reach a message: ShownConnection leaves them out, and RedactConnection cuts
// the text as typed and every token of it that may be a password out of a
// message that libpq or the server wrote.

#ifndef VARNOK_DATABASE_PG_CONNINFO_H_
#define VARNOK_DATABASE_PG_CONNINFO_H_

#include <string>
#include <string_view>
#include <vector>

namespace database_detail {

enum class ConnectionTextKind { kNone, kPostgresUri, kKeywords, kOtherUri };

ConnectionTextKind KindOfConnectionText(std::string_view text);

// The scheme of a URI of any scheme ("mariadb"), as written; empty when the
// text is none.
std::string_view SchemeOf(std::string_view text);

// `text` without its passwords: a URI's ":password" of the user part and its
// password and sslpassword query parameters, a key=value string's password
// and sslpassword pairs; everything else stays as written. Any other text is
// returned as it is.
std::string ShownConnection(std::string_view text);

// Every piece of `text` that is or holds a secret, longest first: the text
// as typed, the user part with its password, each password as written and
// as decoded (leniently: a bad percent-escape stays as written, as libpq
// quotes it), and those that libpq's own parser found in `parsed_secrets`.
std::vector<std::string> SecretTokens(std::string_view text,
                                      const std::vector<std::string>& parsed_secrets);

// `message` with the text as typed replaced by its shown form and each of
// `tokens` (SecretTokens) by asterisks.
std::string RedactConnection(std::string message, std::string_view text,
                             const std::vector<std::string>& tokens);

}  // namespace database_detail

#endif  // VARNOK_DATABASE_PG_CONNINFO_H_
