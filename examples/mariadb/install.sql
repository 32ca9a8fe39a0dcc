-- The second version of the schema, as the application ships it for MariaDB
-- and MySQL: the same tables and columns as ../install.sql, in MySQL's own
-- types, every table InnoDB (so that a conversion can be rolled back) and
-- every text utf8mb4 (so that any character of the old database fits). Ids
-- are AUTO_INCREMENT columns: after a conversion each continues above every
-- id copied and above the old database's AUTOINCREMENT counter.

CREATE TABLE accounts (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(64) NOT NULL UNIQUE,
  password VARCHAR(255) NOT NULL,
  created BIGINT NOT NULL,
  last_login BIGINT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE characters (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  account_id BIGINT NOT NULL,
  name VARCHAR(64) NOT NULL,
  level INT NOT NULL DEFAULT 1,
  gold DOUBLE NOT NULL DEFAULT 0,
  portrait BLOB,
  FOREIGN KEY (account_id) REFERENCES accounts (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE inventory (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  character_id BIGINT NOT NULL,
  kind VARCHAR(64) NOT NULL,
  amount INT NOT NULL,
  FOREIGN KEY (character_id) REFERENCES characters (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE achievements (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  character_id BIGINT NOT NULL,
  title VARCHAR(255) NOT NULL,
  earned BIGINT NOT NULL,
  FOREIGN KEY (character_id) REFERENCES characters (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE version (number INT NOT NULL) ENGINE=InnoDB;
INSERT INTO version (number) VALUES (2);
