/*
 * Reads every copy back and throws at the first difference. CheckCopies counts FROM's rows,
 * digests the expected copy once, then compares each copy's tables with both, and runs the
 * full-text and R*Tree checks on a copy only after its tables have passed. A digest is built from
 * the bottom up: each value is folded into its row's hash, and the finished row hash is added to
 * the table's two sums. The steps share no open file; each opens its own SqliteFile.
 */
#include "bench/copy_check.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "bench/random_data.h"
#include "bench/sqlite_file.h"

namespace bench {

namespace {

struct TableDigest {
  int64_t rows = 0;
  // Two sums of differently finalized row hashes: rows that cancel out in
  // one sum do not also cancel out in the other.
  uint64_t sum = 0;
  uint64_t mixed_sum = 0;

  bool operator==(const TableDigest&) const = default;
};

// The running hash goes through Mix before the next word is added, so the order of the words
// counts. The constant keeps a zero word on a zero hash from handing Mix a plain zero.
uint64_t Absorb(uint64_t hash, uint64_t word) {
  return Mix(hash + word + 0x9e3779b97f4a7c15ULL);
}

// The length goes in first because the tail is padded with zero bytes: without it, "ab" and "ab"
// followed by a zero byte would absorb the same word. For 20 bytes the loop takes the words at 0
// and 8, and the last 4 bytes form the tail.
uint64_t AbsorbBytes(uint64_t hash, std::string_view bytes) {
  hash = Absorb(hash, bytes.size());
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= bytes.size(); at += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    hash = Absorb(hash, word);
  }
  if (at == bytes.size()) {
    return hash;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  return Absorb(hash, tail);
}

// The type is absorbed before the content, so integer 0 and real 0.0, whose bits are all zero,
// hash apart, as do a text and a blob of the same bytes. NULL is its type alone.
uint64_t HashValue(uint64_t hash, const ColumnValue& value) {
  hash = Absorb(hash, static_cast<uint64_t>(value.type));
  switch (value.type) {
    case ColumnValue::Type::kInteger:
      return Absorb(hash, static_cast<uint64_t>(value.integer));
    case ColumnValue::Type::kReal: {
      uint64_t bits = 0;
      // Hashes the bit pattern, not the numeric value: 0.0 and -0.0 compare equal but count as
      // different here.
      std::memcpy(&bits, &value.real, sizeof bits);
      return Absorb(hash, bits);
    }
    case ColumnValue::Type::kText:
    case ColumnValue::Type::kBlob:
      return AbsorbBytes(hash, value.bytes);
    case ColumnValue::Type::kNull:
      break;
  }
  return hash;
}

TableDigest Digest(SqliteFile& file, const std::string& table) {
  SqliteStatement rows = file.Prepare("SELECT * FROM " + QuoteIdentifier(table));
  TableDigest digest;
  while (rows.Step()) {
    // Starts afresh for each row, and the columns follow in SELECT * order, so two values that
    // changed places within a row are noticed.
    uint64_t hash = 0;
    for (int column = 0; column < rows.ColumnCount(); ++column) {
      hash = HashValue(hash, rows.Column(column));
    }
    ++digest.rows;
    // Both sums wrap modulo 2^64, which is harmless for unsigned integers. Equal rows add up
    // rather than cancel as they would under XOR, so a duplicate still counts.
    digest.sum += hash;
    digest.mixed_sum += Mix(hash ^ 0x5bd1e9955bd1e995ULL);
  }
  return digest;
}

std::map<std::string, TableDigest> DigestFile(const std::string& path,
                                              const std::vector<std::string>& tables) {
  SqliteFile file(path, SqliteFile::Mode::kReadOnly);
  std::map<std::string, TableDigest> digests;
  for (const std::string& table : tables) {
    digests[table] = Digest(file, table);
  }
  return digests;
}

std::string Describe(const TableDigest& digest) {
  char text[96];
  std::snprintf(text, sizeof text, "%lld rows, digest %016llx%016llx",
                static_cast<long long>(digest.rows), static_cast<unsigned long long>(digest.sum),
                static_cast<unsigned long long>(digest.mixed_sum));
  return text;
}

[[noreturn]] void Differs(const std::string& shape, const std::string& table,
                          const std::string& side, const std::string& what) {
  throw std::runtime_error("result check, shape " + shape + ", table " + table + ", " + side +
                           ": " + what);
}

// FTS5's 'integrity-check' command compares the index with the rows and
// fails the statement when they disagree. It is an INSERT only in form: it
// writes nothing.
void CheckFullTextIndexes(const std::string& shape, const CopyToCheck& copy) {
  // Opened for writing because SQLite refuses an INSERT on a read-only connection, even this one.
  SqliteFile file(copy.path, SqliteFile::Mode::kReadWrite);
  for (const std::string& table : file.FullTextTables()) {
    const std::string name = QuoteIdentifier(table);
    try {
      // FTS5 takes its commands through a hidden column named after the table, hence the same name
      // twice.
      file.Exec("INSERT INTO " + name + " (" + name + ") VALUES ('integrity-check')");
    } catch (const std::exception& error) {
      Differs(shape, table, copy.side,
              std::string("the full-text index fails its check: ") + error.what());
    }
  }
}

// rtreecheck() compares an R*Tree's nodes with its rowid and parent tables
// and each node's box with its children's: "ok" when they agree.
void CheckRtrees(const std::string& shape, const CopyToCheck& copy) {
  SqliteFile file(copy.path, SqliteFile::Mode::kReadOnly);
  for (const std::string& table : file.RtreeTables()) {
    SqliteStatement check = file.Prepare("SELECT rtreecheck(?)");
    check.BindText(1, table);
    check.Step();
    const std::string found = check.ColumnText(0);
    if (found != "ok") {
      Differs(shape, table, copy.side, "the R*Tree fails its check: " + found);
    }
  }
}

}  // namespace

void CheckCopies(const std::string& shape, const std::string& from_path,
                 const std::vector<std::string>& tables, const CopyToCheck& expected,
                 const std::vector<CopyToCheck>& copies) {
  std::map<std::string, int64_t> from_rows;
  {
    SqliteFile from(from_path, SqliteFile::Mode::kReadOnly);
    for (const std::string& table : tables) {
      from_rows[table] = from.CountRows(table);
    }
  }
  const std::map<std::string, TableDigest> want = DigestFile(expected.path, tables);
  for (const CopyToCheck& copy : copies) {
    // The expected copy may itself be among `copies`. Its digest is then reused instead of read
    // again, so only its row count and its index checks can fail.
    const std::map<std::string, TableDigest> got =
        copy.path == expected.path ? want : DigestFile(copy.path, tables);
    for (const std::string& table : tables) {
      const TableDigest& digest = got.at(table);
      // FROM is compared by row count alone, since a changed schema gives its rows other columns
      // and so other digests. This test also catches an expected copy that lacks rows.
      if (digest.rows != from_rows.at(table)) {
        Differs(shape, table, copy.side,
                std::to_string(digest.rows) + " rows where FROM has " +
                    std::to_string(from_rows.at(table)));
      }
      if (!(digest == want.at(table))) {
        Differs(shape, table, copy.side,
                "its rows differ from " + expected.side + "'s (" + Describe(digest) + " against " +
                    Describe(want.at(table)) + ")");
      }
    }
    CheckFullTextIndexes(shape, copy);
    CheckRtrees(shape, copy);
  }
}

}  // namespace bench
