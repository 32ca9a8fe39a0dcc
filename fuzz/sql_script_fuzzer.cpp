// Fuzzes SplitStatements, the cutting of an SQL script into the statements
// that ExecuteFile runs, with the whole input as the script.
//
// Checks that the statements are the script's own pieces in order (cut only
// at ';', only blank pieces dropped, nothing else added or lost), and, for
// scripts ExecuteFile accepts (no zero byte), that every cut is at the first
// ';' that completes a statement for SQLite.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "database/database.h"
#include "fuzz/fuzz_check.h"

namespace {

bool IsBlankByte(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool IsBlank(const std::string& text) {
  for (const char byte : text) {
    if (!IsBlankByte(byte)) {
      return false;
    }
  }
  return true;
}

// Whether the piece of the script that starts at `at` is `statement`: the
// statement's bytes, then a ';' or the end of the script.
bool PieceIs(const std::string& script, size_t at, const std::string& statement) {
  const size_t end = at + statement.size();
  return script.compare(at, statement.size(), statement) == 0 &&
         (end == script.size() || script[end] == ';');
}

// The length of the piece at `at`, which has to be blank to have been dropped.
size_t BlankPieceLength(const std::string& script, size_t at) {
  const size_t end = std::min(script.find(';', at), script.size());
  FUZZ_CHECK(IsBlank(script.substr(at, end - at)));
  return end - at;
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
    const bool is_statement = next < statements.size() && PieceIs(script, at, statements[next]);
    at += is_statement ? statements[next].size() : BlankPieceLength(script, at);
    const bool cut = at < script.size();
    if (is_statement) {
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
