/*
 * Guards a connection's transaction with one flag, active_, so a Commit or Rollback after it has
 * ended does nothing.
 */
#include "database/pg_transaction.h"

#include <exception>

#include "database/pg_connection.h"

Database_PgTransaction::Database_PgTransaction(Database_PgConnection& connection)
    : connection_(connection) {
  connection_.Begin();
  active_ = true;
}

Database_PgTransaction::~Database_PgTransaction() {
  if (!active_) {
    return;
  }
  // Destructors are noexcept by default, so an exception escaping here would end the program.
  try {
    connection_.Rollback();
  } catch (const std::exception&) {
    // A connection that was lost has no transaction left to roll back.
  }
}

void Database_PgTransaction::Commit() {
  if (active_) {
    connection_.Commit();
    active_ = false;
  }
}

void Database_PgTransaction::Rollback() {
  if (active_) {
    connection_.Rollback();
    // Cleared last: if the rollback throws, the destructor tries it again.
    active_ = false;
  }
}
