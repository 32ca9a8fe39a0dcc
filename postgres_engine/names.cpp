// How PostgreSQL stores the names its SQL writes.

#include <cstddef>

#include "database/pg_connection.h"
#include "postgres_engine/postgres_engine.h"

// An unquoted identifier has its letters A-Z folded to lower case, and only
// those in a UTF-8 database: "ÄRGER" is stored as "Ärger". Every identifier,
// quoted or not, keeps at most max_identifier_length bytes (NAMEDATALEN - 1:
// 63 unless the server was built otherwise), cut where a character ends;
// the server takes the longer name and stores the shorter one without an
// error.
NameRule PostgresEngine::NamingRule() {
  const Database_PgResult longest =
      connection_.Execute("SELECT current_setting('max_identifier_length')::integer");
  return {"PostgreSQL", true, static_cast<std::size_t>(longest.Int64(0, 0))};
}
