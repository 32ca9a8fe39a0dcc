// Database_PgTransaction: a scope guard over one transaction of a
// Database_PgConnection, as Database_Transaction is for SQLite: BEGIN when
// constructed, COMMIT on Commit(), ROLLBACK when destroyed still active (in
// particular when an exception leaves the scope). A COMMIT that throws leaves
// the guard active, so its destructor still rolls back; the destructor never
// throws. A COMMIT of a transaction that a failed statement has spoilt throws
// (PostgreSQL would roll it back and call that a commit).

#ifndef VARNOK_DATABASE_PG_TRANSACTION_H_
#define VARNOK_DATABASE_PG_TRANSACTION_H_

class Database_PgConnection;

class Database_PgTransaction {
 public:
  // The connection must outlive the guard.
  explicit Database_PgTransaction(Database_PgConnection& connection);
  ~Database_PgTransaction();
  Database_PgTransaction(const Database_PgTransaction&) = delete;
  Database_PgTransaction& operator=(const Database_PgTransaction&) = delete;

  void Commit();
  void Rollback();
  // Ends the guard without ending the transaction: whoever the caller hands
  // the connection to commits or rolls it back.
  void LeaveOpen() noexcept { active_ = false; }
  bool active() const noexcept { return active_; }

 private:
  Database_PgConnection& connection_;
  bool active_ = false;
};

#endif  // VARNOK_DATABASE_PG_TRANSACTION_H_
