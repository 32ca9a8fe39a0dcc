/*
 * Holds the MariaDB side of the schema and fills FROM for it. The rows come from the same FillGame
 * the postgres shape uses, here with an empty third argument.
 */
#include "bench/mariadb_game.h"

#include "bench/postgres_game.h"

namespace bench {

// The accounts table comes first because the foreign key of characters refers to it. Both
// NULL-able columns, avatar and last_seen, matter to the check, which looks for rows where they
// hold a value.
const char* const kMariaGameInstall = R"sql(
CREATE TABLE accounts (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(64) NOT NULL,
  active BOOLEAN NOT NULL,
  balance DOUBLE NOT NULL,
  avatar BLOB,
  created TIMESTAMP(6) NOT NULL,
  settings JSON NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE characters (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  account_id BIGINT NOT NULL,
  name VARCHAR(64) NOT NULL,
  level TINYINT NOT NULL,
  gold BIGINT NOT NULL,
  pos_x DOUBLE NOT NULL,
  pos_y DOUBLE NOT NULL,
  last_seen TIMESTAMP(6) NULL,
  class ENUM('warrior', 'mage', 'rogue', 'cleric') NOT NULL,
  token CHAR(36) NOT NULL,
  CONSTRAINT character_level CHECK (level BETWEEN 1 AND 80),
  KEY characters_by_account (account_id),
  CONSTRAINT characters_account_fk FOREIGN KEY (account_id) REFERENCES accounts (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
)sql";

void FillMariaGame(SqliteFile& db, int64_t total_rows) {
  FillGame(db, total_rows, "");
}

}  // namespace bench
