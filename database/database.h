// SQLite's side of the database access layer, for callers that want all of
// it: the connection with its defences and its exceptions, result rows,
// query templates, transactions, prepared statements, SQL scripts, a
// database's files and their protection. Each header below is the contract
// of one of them. A PostgreSQL database is reached through pg_connection.h,
// a MariaDB or MySQL one through maria_connection.h, each with its
// companions, included by name.

#ifndef VARNOK_DATABASE_DATABASE_H_
#define VARNOK_DATABASE_DATABASE_H_

#include "database/connection.h"
#include "database/database_files.h"
#include "database/defences.h"
#include "database/exception.h"
#include "database/progress_watch.h"
#include "database/protected_file.h"
#include "database/result.h"
#include "database/script_file.h"
#include "database/sql_script.h"
#include "database/statement.h"
#include "database/statement_reads.h"
#include "database/transaction.h"

#endif  // VARNOK_DATABASE_DATABASE_H_
