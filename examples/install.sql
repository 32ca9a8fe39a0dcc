-- The second version of the schema. Compared with the first:
--   accounts   drops the column email and gains last_login,
--   items      is now called inventory,
--   achievements is new,
--   version      holds 2, this schema's number.

CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  password TEXT NOT NULL,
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
