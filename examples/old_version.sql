-- A game server's database as the first version of its schema left it.
-- The build turns this script into old_version.sdb, the FROM database of the
-- walk-through in README.md.

CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  password TEXT NOT NULL,
  email TEXT,
  created INTEGER NOT NULL
);

CREATE TABLE characters (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts (id),
  name TEXT NOT NULL,
  level INTEGER NOT NULL DEFAULT 1,
  gold REAL NOT NULL DEFAULT 0,
  portrait BLOB
);

CREATE TABLE items (
  id INTEGER PRIMARY KEY,
  character_id INTEGER NOT NULL REFERENCES characters (id),
  kind TEXT NOT NULL,
  amount INTEGER NOT NULL
);

-- The schema version the server reads at start-up to decide what to upgrade.
CREATE TABLE version (number INTEGER NOT NULL);
INSERT INTO version (number) VALUES (1);

INSERT INTO accounts (name, password, email, created)
  VALUES ('mira', '5f4dcc3b', 'mira@example.org', 1262304000);
INSERT INTO accounts (name, password, email, created)
  VALUES ('tomas', '9b74c989', NULL, 1264982400);
INSERT INTO accounts (name, password, email, created)
  VALUES ('quinn', 'e99a18c4', 'quinn@example.org', 1267401600);
INSERT INTO accounts (name, password, email, created)
  VALUES ('old_admin', '21232f29', 'admin@example.org', 1268000000);
-- A closed account: its id (4) must never be handed out again.
DELETE FROM accounts WHERE name = 'old_admin';

INSERT INTO characters (id, account_id, name, level, gold, portrait)
  VALUES (1, 1, 'Arwen', 12, 1503.25, X'89504E470D0A1A0A0000000D');
INSERT INTO characters (id, account_id, name, level, gold, portrait)
  VALUES (2, 1, 'Bolt', 3, 0.5, NULL);
INSERT INTO characters (id, account_id, name, level, gold, portrait)
  VALUES (3, 3, 'Cass', 27, 98000.0, X'00FF00FF');

INSERT INTO items (id, character_id, kind, amount) VALUES (1, 1, 'sword', 1);
INSERT INTO items (id, character_id, kind, amount) VALUES (2, 1, 'potion', 5);
INSERT INTO items (id, character_id, kind, amount) VALUES (3, 3, 'shield', 1);
