#include "database/transaction.h"

#include "database/connection.h"

// The statements themselves are operations of the connection.

void Database::Begin() {
  if (engine_ != SQLite) {
    return;
  }
  RawQuery("BEGIN");
}

void Database::BeginImmediate() {
  if (engine_ != SQLite) {
    return;
  }
  RawQuery("BEGIN IMMEDIATE");
}

void Database::Commit() {
  RawQuery("COMMIT");
}

void Database::Rollback() {
  RawQuery("ROLLBACK");
}

Database_Transaction::Database_Transaction(Database& database, Kind kind) : database_(database) {
  if (kind == Kind::kImmediate) {
    database_.BeginImmediate();
  } else {
    database_.Begin();
  }
  active_ = true;
}

Database_Transaction::~Database_Transaction() {
  if (!active_) {
    return;
  }
  try {
    database_.Rollback();
  } catch (...) {
    // SQLite may already have ended the transaction after an error; the
    // exception on its way out is the one that matters.
  }
}

void Database_Transaction::Commit() {
  if (active_) {
    database_.Commit();
    active_ = false;
  }
}

void Database_Transaction::Rollback() {
  if (active_) {
    database_.Rollback();
    active_ = false;
  }
}

void Database_Transaction::RawQuery(const std::string& sql) {
  database_.RawQuery(sql);
}
