// Fuzzes SplitStatements, the cutting of an SQL script into the statements
// that ExecuteFile runs, with the whole input as the script.
//
// Checks that the statements are the script's own pieces in order (cut only
// at ';', only blank pieces dropped, only the '#' lines that SQLite's shell
// skips left out, nothing else added or lost), and, for scripts ExecuteFile
// accepts (no zero byte), that every cut is at the first ';' that completes a
// statement for SQLite. Whether a '#' line lies between statements is judged
// by SQLite's own tokenizer, not by the splitter's lexer.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "database/database.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr size_t kNoMatch = std::string::npos;

bool IsBlankByte(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), IsBlankByte);
}

// True when SQLite prepares no statement from `text`: it holds only blanks,
// comments (a comment left open runs to its end) and empty statements.
bool PreparesNothing(const std::string& text) {
  static sqlite3* const reader = [] {
    sqlite3* opened = nullptr;
    FUZZ_CHECK(sqlite3_open(":memory:", &opened) == SQLITE_OK);
    return opened;
  }();
  sqlite3_stmt* statement = nullptr;
  const int result =
      sqlite3_prepare_v2(reader, text.data(), static_cast<int>(text.size()), &statement, nullptr);
  sqlite3_finalize(statement);
  return result == SQLITE_OK && statement == nullptr;
}

// No statement is in progress after `piece`: it is blanks and comments only,
// no comment is left open (a word on the next line would be SQL), and it
// holds no ';' (one that did not end a statement, as in a script whose zero
// byte hides the rest of the piece from SQLite, is SQL all the same).
bool BetweenStatements(std::string piece) {
  // SQLite stops at a zero byte; the splitter reads one as a byte of SQL, as
  // SQLite reads this illegal byte.
  std::replace(piece.begin(), piece.end(), '\0', '\x01');
  if (!PreparesNothing(piece) || PreparesNothing(piece + "\nX")) {
    return false;
  }
  // A ';' that completes what came before it is one, whatever follows: a
  // vertical tab after it is whitespace to SQLite's tokenizer but SQL to
  // sqlite3_complete, which then calls the whole piece incomplete.
  for (size_t at = piece.find(';'); at != std::string::npos; at = piece.find(';', at + 1)) {
    if (sqlite3_complete(piece.substr(0, at + 1).c_str()) != 0) {
      return false;
    }
  }
  return true;
}

// Skips the '#' lines that start at `at` while `piece` (the piece's bytes
// kept so far) is between statements; returns the position after them.
size_t SkipHashLines(const std::string& script, size_t at, const std::string& piece) {
  while (at < script.size() && script[at] == '#' && (at == 0 || script[at - 1] == '\n') &&
         BetweenStatements(piece)) {
    const size_t end = script.find('\n', at);
    at = end == std::string::npos ? script.size() : end + 1;
  }
  return at;
}

// Where the piece that starts at `at` ends if it is `statement` (its bytes
// with skipped '#' lines between them, then a ';' or the end), or kNoMatch.
size_t MatchStatement(const std::string& script, size_t at, const std::string& statement) {
  for (size_t i = 0;; ++i, ++at) {
    at = SkipHashLines(script, at, statement.substr(0, i));
    if (i == statement.size()) {
      return at == script.size() || script[at] == ';' ? at : kNoMatch;
    }
    if (at == script.size() || script[at] != statement[i]) {
      return kNoMatch;
    }
  }
}

// Where the piece at `at` ends; it has to be blank (but for skipped '#'
// lines) to have been dropped.
size_t BlankPieceEnd(const std::string& script, size_t at) {
  std::string kept;
  for (;; ++at) {
    at = SkipHashLines(script, at, kept);
    if (at == script.size() || script[at] == ';') {
      return at;
    }
    FUZZ_CHECK(IsBlankByte(script[at]));
    kept.push_back(script[at]);
  }
}

// The script must be its pieces joined with ';', each piece either the next
// statement or a blank piece that was dropped. A statement never starts with
// blanks and a ';' (that ';' would have been a cut), so the two cannot be
// confused. Returns, per statement, whether a cut ';' followed it.
std::vector<bool> CheckPieces(const std::string& script,
                              const std::vector<std::string>& statements) {
  std::vector<bool> cut_after(statements.size(), false);
  size_t next = 0;
  for (size_t at = 0;; ++at) {
    const size_t statement_end =
        next < statements.size() ? MatchStatement(script, at, statements[next]) : kNoMatch;
    at = statement_end != kNoMatch ? statement_end : BlankPieceEnd(script, at);
    const bool cut = at < script.size();
    if (statement_end != kNoMatch) {
      cut_after[next] = cut;
      ++next;
    }
    if (!cut) {
      break;
    }
    FUZZ_CHECK(script[at] == ';');
  }
  FUZZ_CHECK(next == statements.size());
  return cut_after;
}

bool Complete(const std::string& sql) {
  return sqlite3_complete(sql.c_str()) != 0;
}

// SQLite must see a complete statement at the cut and at no ';' before it.
void CheckCuts(const std::vector<std::string>& statements, const std::vector<bool>& cut_after) {
  for (size_t i = 0; i < statements.size(); ++i) {
    const std::string& statement = statements[i];
    for (size_t at = statement.find(';'); at != std::string::npos;
         at = statement.find(';', at + 1)) {
      FUZZ_CHECK(!Complete(statement.substr(0, at + 1)));
    }
    if (cut_after[i]) {
      FUZZ_CHECK(Complete(statement + ";"));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> statements = SplitStatements(script);
  for (const std::string& statement : statements) {
    FUZZ_CHECK(!IsBlank(statement));
  }
  const std::vector<bool> cut_after = CheckPieces(script, statements);
  // SQLite reads a statement only up to a zero byte; ExecuteFile refuses such
  // scripts before cutting them, so only their pieces are checked.
  if (script.find('\0') == std::string::npos) {
    CheckCuts(statements, cut_after);
  }
  return 0;
}
