#include "database/sql_script.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "database/connection.h"
#include "database/sql_lexer.h"
#include "database/transaction.h"
#include "util/text.h"

using database_detail::QuoteTracker;
using database_detail::TokenReader;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

[[noreturn]] void ThrowUnreadable(const std::string& filename, int error) {
  throw std::runtime_error("Cannot read SQL script '" + filename + "': " + std::strerror(error));
}

std::string ReadWholeFile(const std::string& filename) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(filename.c_str(), "rb"));
  if (!file) {
    ThrowUnreadable(filename, errno);
  }
  std::string text;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
  }
  if (std::ferror(file.get())) {
    ThrowUnreadable(filename, errno);
  }
  return text;
}

// BEGIN [DEFERRED|IMMEDIATE|EXCLUSIVE] [TRANSACTION [name]], COMMIT and END
// [TRANSACTION [name]]: statements that would open or close a transaction of
// their own inside the script's one transaction.
bool IsTransactionControl(std::string_view statement) {
  TokenReader tokens(statement);
  if (tokens.Keyword("BEGIN")) {
    if (!tokens.Keyword("DEFERRED") && !tokens.Keyword("IMMEDIATE")) {
      tokens.Keyword("EXCLUSIVE");
    }
  } else if (!tokens.Keyword("COMMIT") && !tokens.Keyword("END")) {
    return false;
  }
  if (tokens.Keyword("TRANSACTION")) {
    tokens.Name();
  }
  return tokens.AtEnd();
}

}  // namespace

std::vector<std::string> SplitStatements(const std::string& script) {
  std::vector<std::string> statements;
  std::string current;
  auto finish = [&statements, &current] {
    if (!StripBoth(current).empty()) {
      statements.push_back(std::move(current));
    }
    current.clear();
  };
  QuoteTracker tracker;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    const char next = i + 1 < script.size() ? script[i + 1] : '\0';
    current.push_back(c);
    if (tracker.Outside(c, next) && c == ';' && sqlite3_complete(current.c_str())) {
      current.pop_back();
      finish();
    }
  }
  finish();
  return statements;
}

void Database::ExecuteFile(std::string filename) {
  const std::string script = ReadWholeFile(filename);
  if (script.find('\0') != std::string::npos) {
    throw std::runtime_error("SQL script '" + filename + "' contains a zero byte");
  }
  const std::vector<std::string> statements = SplitStatements(script);

  Database_Transaction transaction(*this);
  for (const std::string& statement : statements) {
    if (IsTransactionControl(statement)) {
      continue;
    }
    transaction.RawQuery(statement);
    // A script's own ROLLBACK (or another unforeseen end of the transaction)
    // would let the statements after it commit one by one.
    if (!InTransaction()) {
      throw Database_QueryFailed("SQL script ended its transaction early");
    }
  }
  transaction.Commit();
}
