-- The second version of the schema as its authors ship it with an upgrade
-- map (upgrade-1-to-2.map). Compared with the first:
--   accounts     drops the column email, gains last_login and realm (NOT NULL,
--                no default: every account now lives on a realm), and keeps
--                its password as password_hash, prefixed with the hash's name,
--   items        is now called inventory,
--   achievements is new,
--   version      holds 2, this schema's number.

CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  realm TEXT NOT NULL,
  created INTEGER NOT NULL,
  last_login INTEGER
);

CREATE TABLE characters (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts (id),
  name TEXT NOT NULL,
  level INTEGER NOT NULL DEFAULT 1,
  gold REAL NOT NULL DEFAULT 0,
  portrait BLOB
);

CREATE TABLE inventory (
  id INTEGER PRIMARY KEY,
  character_id INTEGER NOT NULL REFERENCES characters (id),
  kind TEXT NOT NULL,
  amount INTEGER NOT NULL
);

CREATE TABLE achievements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  character_id INTEGER NOT NULL REFERENCES characters (id),
  title TEXT NOT NULL,
  earned INTEGER NOT NULL
);

CREATE TABLE version (number INTEGER NOT NULL);
INSERT INTO version (number) VALUES (2);
