/*
 * Picks the engine for a typed text by asking the server connections' own URI tests, and builds
 * the matching side. A text that neither test claims falls through to SQLite as a path, so no
 * error for an unknown form is raised here.
 */
#include "front/side_factory.h"

#include "database/maria_connection.h"
#include "database/pg_connection.h"
#include "front/lock_wait_notice.h"
#include "mariadb_engine/mariadb_side.h"
#include "postgres_engine/postgres_side.h"
#include "sqlite_engine/sqlite_side.h"

// Uses the same two tests as MakeTargetSide, so both agree on what is a server; a new server
// engine has to be added to both.
bool NamesAServer(std::string_view text) {
  return Database_MariaConnection::IsUri(text) || Database_PgConnection::IsUri(text);
}

std::unique_ptr<SourceSide> MakeSourceSide(const std::string& text, const SideSettings&) {
  return std::make_unique<SqliteSourceSide>(text);
}

// MariaDB's schemes first: PostgreSQL's test takes a URI of any scheme as
// its own, to refuse it without showing its password.
std::unique_ptr<TargetSide> MakeTargetSide(const std::string& text, const SideSettings& settings) {
  if (Database_MariaConnection::IsUri(text)) {
    return std::make_unique<MariaTargetSide>(text, settings.dry_run);
  }
  if (Database_PgConnection::IsUri(text)) {
    return std::make_unique<PostgresTargetSide>(text, settings.dry_run, LockWaitNotice());
  }
  return std::make_unique<SqliteTargetSide>(text, settings.dry_run, settings.signals);
}

SchemaMap ReadTablesOfFile(const std::string& path) {
  return ReadSchemaOfFile(path);
}
