/*
 * Holds the old and the newer schema of a game-server database and fills the old one with
 * reproducible rows. FillGameServer splits the total with PlanRows and passes one Random, seeded
 * with kSeed, through the five fill functions in turn. Since they share that generator, one draw
 * added, dropped or moved changes the data that follows it, in later tables too. The row counts
 * also tie the tables together: ids run from 1 in insertion order, so a table's count is the upper
 * bound for references to it.
 */
#include "bench/game_server.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "bench/random_data.h"
#include "bench/sqlite_file.h"

namespace bench {

const char* const kGameServerTables = R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  password_hash BLOB NOT NULL,
  email TEXT,
  created INTEGER NOT NULL,
  last_login INTEGER,
  banned INTEGER NOT NULL DEFAULT 0,
  legacy_flags INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE characters (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  class INTEGER NOT NULL,
  level INTEGER NOT NULL,
  experience INTEGER NOT NULL,
  gold INTEGER NOT NULL,
  pos_x REAL,
  pos_y REAL,
  pos_z REAL,
  biography TEXT,
  created INTEGER NOT NULL
);
CREATE TABLE items (
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL,
  template_id INTEGER NOT NULL,
  slot INTEGER,
  stack INTEGER NOT NULL,
  durability REAL,
  enchantments BLOB,
  inscription TEXT
);
CREATE TABLE mail (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sender_id INTEGER,
  recipient_id INTEGER NOT NULL,
  subject TEXT NOT NULL,
  body TEXT,
  sent INTEGER NOT NULL,
  is_read INTEGER NOT NULL DEFAULT 0,
  attached_item INTEGER
);
CREATE TABLE logs (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  severity TEXT NOT NULL,
  character_id INTEGER,
  message TEXT NOT NULL
);
)sql";

// Built after the rows are in: one sort instead of millions of tree inserts.
const char* const kGameServerIndexes = R"sql(
CREATE INDEX characters_by_account ON characters(account_id);
CREATE INDEX items_by_owner ON items(owner_id);
)sql";

// The newer schema as the tool receives it.
const char* const kGameServerInstall = R"sql(-- Server database, schema 2
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  password_hash BLOB NOT NULL,
  email TEXT,
  created INTEGER NOT NULL,
  last_login INTEGER,
  banned INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE characters (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  class INTEGER NOT NULL,
  level INTEGER NOT NULL,
  experience INTEGER NOT NULL,
  gold INTEGER NOT NULL,
  pos_x REAL,
  pos_y REAL,
  pos_z REAL,
  biography TEXT,
  created INTEGER NOT NULL
);
CREATE INDEX characters_by_account ON characters(account_id);
CREATE TABLE items (
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL,
  template_id INTEGER NOT NULL,
  slot INTEGER,
  stack INTEGER NOT NULL,
  durability REAL,
  enchantments BLOB,
  inscription TEXT,
  bound INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX items_by_owner ON items(owner_id);
CREATE TABLE mail (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  sender_id INTEGER,
  recipient_id INTEGER NOT NULL,
  subject TEXT NOT NULL,
  body TEXT,
  sent INTEGER NOT NULL,
  is_read INTEGER NOT NULL DEFAULT 0,
  attached_item INTEGER
);
CREATE INDEX mail_by_recipient ON mail(recipient_id);
CREATE TABLE logs (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  severity TEXT NOT NULL,
  character_id INTEGER,
  message TEXT NOT NULL
);
)sql";

namespace {

// Part of the generated contents: another word, or another order, changes the data. The size must
// match the list, since missing entries would be empty words. Sentence's reserve counts on no word
// being longer than seven letters.
constexpr std::array<std::string_view, 48> kWords = {
    "ash",    "brim",  "cold",   "dawn",  "ember", "fell",    "gale",  "hollow", "iron",  "jade",
    "keep",   "lumen", "mire",   "north", "oath",  "pale",    "quill", "rune",   "stone", "thorn",
    "umber",  "vale",  "ward",   "wyrm",  "yew",   "zephyr",  "the",   "of",     "and",   "to",
    "a",      "in",    "with",   "for",   "at",    "guild",   "raid",  "gold",   "sword", "shield",
    "potion", "quest", "market", "trade", "meet",  "tonight", "ready", "again"};

// Each begins with a lower-case ASCII letter, which the capital in Name relies on.
constexpr std::array<std::string_view, 16> kSyllables = {"ka",  "ro", "vin", "el", "dra", "mo",
                                                         "th",  "sa", "lir", "go", "an",  "ve",
                                                         "ush", "ti", "nor", "ba"};

constexpr std::array<std::string_view, 4> kSeverities = {"debug", "info", "warning", "error"};

// Adds whole words until `length` is reached, so the text may run over but is never cut inside a
// word. A length of 0 gives an empty text and draws nothing.
std::string Sentence(Random& random, size_t length) {
  std::string text;
  // The most it can need: the last turn starts at length - 1 at the longest and adds a separator
  // of two characters and a word of up to seven, which makes length + 8.
  text.reserve(length + 8);
  while (text.size() < length) {
    if (!text.empty()) {
      text += random.Chance(0.08) ? ". " : " ";
    }
    text += random.Pick(kWords);
  }
  return text;
}

// Strings syllables together, so "ka" and "ro" make "Karo". Names may repeat; a caller that needs
// unique ones must add something.
std::string Name(Random& random) {
  std::string name;
  const int64_t parts = random.Between(2, 4);
  for (int64_t i = 0; i < parts; ++i) {
    name += random.Pick(kSyllables);
  }
  // Shifts a lower-case ASCII letter to its capital, 'k' to 'K'. The lower bound of 2 parts
  // ensures there is a first character.
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

constexpr int64_t kEpoch = 1'500'000'000;  // timestamps spread over the years after this

// Leaves the id to SQLite, which counts from 1 in a new table; the account_id values in
// FillCharacters depend on that.
void FillAccounts(SqliteFile& db, Random& random, int64_t rows) {
  SqliteStatement insert = db.Prepare(
      "INSERT INTO accounts (username, password_hash, email, created, last_login, banned, "
      "legacy_flags) VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (int64_t i = 1; i <= rows; ++i) {
    // The row number makes the name unique, as the UNIQUE column demands: the syllables hold no
    // digits, so two rows can never end in the same number.
    const std::string user = Name(random) + std::to_string(i);
    insert.BindText(1, user);
    insert.BindBlob(2, RandomBytes(random, 20));
    if (random.Chance(0.95)) {
      insert.BindText(3, user + "@" + std::string(random.Pick(kWords)) + ".example");
    }
    // Kept in a variable because last_login is counted from it, so no login comes before the
    // account's creation.
    const int64_t created = kEpoch + random.Between(0, 200'000'000);
    insert.BindInt(4, created);
    if (random.Chance(0.9)) {
      insert.BindInt(5, created + random.Between(0, 50'000'000));
    }
    insert.BindInt(6, random.Chance(0.02) ? 1 : 0);
    insert.BindInt(7, random.Between(0, 15));
    insert.Step();
    insert.Reset();
  }
}

// `accounts` must be the count given to FillAccounts, or account_id would point past the last
// account.
void FillCharacters(SqliteFile& db, Random& random, int64_t rows, int64_t accounts) {
  SqliteStatement insert = db.Prepare(
      "INSERT INTO characters (account_id, name, class, level, experience, gold, pos_x, pos_y, "
      "pos_z, biography, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (int64_t i = 1; i <= rows; ++i) {
    insert.BindInt(1, random.Between(1, accounts));
    insert.BindText(2, Name(random));
    insert.BindInt(3, random.Between(1, 9));
    const int64_t level = random.Between(1, 80);
    insert.BindInt(4, level);
    // Runs from 1 * 1 * 1000 = 1000 up to 80 * 80 * 100,000,000 = 640,000,000,000, so the values
    // reach beyond 32 bits.
    insert.BindInt(5, level * level * random.Between(1000, 100'000'000));
    insert.BindInt(6, random.Between(0, 2'000'000'000'000));
    // One draw decides for all three coordinates, so a position is given whole or not at all.
    if (random.Chance(0.97)) {
      // Centred on zero: a Unit of 0.75 gives (0.75 - 0.5) * 10000 = 2500. Each draw has its own
      // statement, because C++ does not fix the order in which the arguments of one call are
      // evaluated and the data would then depend on the compiler.
      insert.BindDouble(7, (random.Unit() - 0.5) * 10000.0);
      insert.BindDouble(8, (random.Unit() - 0.5) * 10000.0);
      insert.BindDouble(9, random.Unit() * 400.0);
    }
    if (random.Chance(0.4)) {
      insert.BindText(10, Sentence(random, static_cast<size_t>(random.Between(200, 2000))));
    }
    insert.BindInt(11, kEpoch + random.Between(0, 250'000'000));
    insert.Step();
    insert.Reset();
  }
}

// `characters` bounds the owner ids, so it must be the count that FillCharacters inserted.
void FillItems(SqliteFile& db, Random& random, int64_t rows, int64_t characters) {
  SqliteStatement insert = db.Prepare(
      "INSERT INTO items (owner_id, template_id, slot, stack, durability, enchantments, "
      "inscription) VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (int64_t i = 1; i <= rows; ++i) {
    insert.BindInt(1, random.Between(1, characters));
    insert.BindInt(2, random.Between(1, 40'000));
    if (random.Chance(0.6)) {
      insert.BindInt(3, random.Between(0, 119));
    }
    // The second draw happens only when the first fails, so rows use different numbers of draws;
    // the sequence still repeats exactly for the same seed and counts.
    insert.BindInt(4, random.Chance(0.7) ? 1 : random.Between(2, 200));
    if (random.Chance(0.5)) {
      insert.BindDouble(5, random.Unit() * 100.0);
    }
    if (random.Chance(0.3)) {
      insert.BindBlob(6, RandomBytes(random, static_cast<size_t>(random.Between(4, 24))));
    }
    if (random.Chance(0.05)) {
      insert.BindText(7, Sentence(random, static_cast<size_t>(random.Between(5, 40))));
    }
    insert.Step();
    insert.Reset();
  }
}

// Draws sender and recipient from the character ids and attachments from the item ids, so both
// counts must be those already inserted. The sender is optional, the recipient is not, in line
// with the NOT NULL in the schema.
void FillMail(SqliteFile& db, Random& random, int64_t rows, int64_t characters, int64_t items) {
  SqliteStatement insert = db.Prepare(
      "INSERT INTO mail (sender_id, recipient_id, subject, body, sent, is_read, attached_item) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (int64_t i = 1; i <= rows; ++i) {
    if (random.Chance(0.9)) {
      insert.BindInt(1, random.Between(1, characters));
    }
    insert.BindInt(2, random.Between(1, characters));
    insert.BindText(3, Sentence(random, static_cast<size_t>(random.Between(8, 48))));
    if (random.Chance(0.95)) {
      insert.BindText(4, Sentence(random, static_cast<size_t>(random.Between(40, 800))));
    }
    insert.BindInt(5, kEpoch + random.Between(0, 250'000'000));
    insert.BindInt(6, random.Chance(0.7) ? 1 : 0);
    if (random.Chance(0.2)) {
      insert.BindInt(7, random.Between(1, items));
    }
    insert.Step();
    insert.Reset();
  }
}

// Unlike the other tables' timestamps, these build on the row before.
void FillLogs(SqliteFile& db, Random& random, int64_t rows, int64_t characters) {
  SqliteStatement insert =
      db.Prepare("INSERT INTO logs (at, severity, character_id, message) VALUES (?, ?, ?, ?)");
  int64_t at = kEpoch;
  for (int64_t i = 1; i <= rows; ++i) {
    // The step is never negative, so times rise with the id and may repeat. Ten thousand rows span
    // at most 10,000 * 40 = 400,000 seconds.
    at += random.Between(0, 40);
    insert.BindInt(1, at);
    insert.BindText(2, random.Pick(kSeverities));
    if (random.Chance(0.8)) {
      insert.BindInt(3, random.Between(1, characters));
    }
    insert.BindText(4, Sentence(random, static_cast<size_t>(random.Between(30, 140))));
    insert.Step();
    insert.Reset();
  }
}

}  // namespace

// The divisions round down and items take what is left, so the parts always add up to the total.
// For 130 rows: 2 accounts, 7 characters, 10 mails, 18 logs and 130 - 37 = 93 items.
RowPlan PlanRows(int64_t total_rows) {
  // At 100 rows the smallest table, accounts, still gets 2. Below 50 it would get none, and the
  // draw of an account id between 1 and 0 would have no valid range.
  if (total_rows < 100) {
    throw std::invalid_argument("a game-server database needs at least 100 rows");
  }
  RowPlan plan;
  plan.accounts = total_rows * 2 / 100;
  plan.characters = total_rows * 6 / 100;
  plan.mail = total_rows * 8 / 100;
  plan.logs = total_rows * 14 / 100;
  plan.items = total_rows - plan.accounts - plan.characters - plan.mail - plan.logs;
  return plan;
}

// The order of the calls is part of the data, as each starts where the one before left the
// generator.
void FillGameServer(SqliteFile& db, int64_t total_rows) {
  const RowPlan plan = PlanRows(total_rows);
  Random random(kSeed);
  FillAccounts(db, random, plan.accounts);
  FillCharacters(db, random, plan.characters, plan.accounts);
  FillItems(db, random, plan.items, plan.characters);
  FillMail(db, random, plan.mail, plan.characters, plan.items);
  FillLogs(db, random, plan.logs, plan.characters);
}

}  // namespace bench
