#include "database/maria_script.h"

#include <stdexcept>
#include <vector>

#include "database/exception.h"
#include "database/script_file.h"
#include "database/maria_connection.h"
#include "database/maria_splitter.h"

namespace {

std::string Where(const std::string& path, const Database_MariaScriptStatement& statement) {
  return "SQL script '" + path + "', line " + std::to_string(statement.line) + ": ";
}

// The database a USE statement names, unquoted.
std::string UsedDatabase(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\r\n");
  // Past the word USE (its letter case as written).
  at = text.find_first_not_of(" \t\r\n", at + 3);
  if (at == std::string::npos) {
    return "";
  }
  if (text[at] == '`') {
    std::string name;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == '`') {
        if (i + 1 < text.size() && text[i + 1] == '`') {
          name += '`';
          ++i;
          continue;
        }
        break;
      }
      name += text[i];
    }
    return name;
  }
  const std::size_t end = text.find_first_of(" \t\r\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

void RefuseWhatCannotRun(const Database_MariaConnection& connection, const std::string& path,
                         const std::vector<Database_MariaScriptStatement>& statements) {
  for (const Database_MariaScriptStatement& statement : statements) {
    if (statement.client_command) {
      throw Database_QueryFailed(Where(path, statement) + "the mysql client's command '" +
                                 statement.text +
                                 "' cannot run here: the script must be plain SQL");
    }
    if (!statement.leading_words.empty() && statement.leading_words.front() == "USE") {
      const std::string used = UsedDatabase(statement.text);
      if (used != connection.database()) {
        throw Database_QueryFailed(Where(path, statement) + "USE '" + used +
                                   "' would leave the database the script is run in");
      }
    }
  }
}

bool Starts(const std::vector<std::string>& words, std::initializer_list<const char*> prefix) {
  if (words.size() < prefix.size()) {
    return false;
  }
  std::size_t i = 0;
  for (const char* word : prefix) {
    if (words[i++] != word) {
      return false;
    }
  }
  return true;
}

// Whether the statement leaves an open transaction open.
bool StaysInTransaction(const std::vector<std::string>& w) {
  for (const char* plain : {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "WITH", "VALUES",
                            "DO", "SAVEPOINT"}) {
    if (Starts(w, {plain})) {
      return true;
    }
  }
  if (Starts(w, {"RELEASE", "SAVEPOINT"}) || Starts(w, {"ROLLBACK", "TO"})) {
    return true;
  }
  if (Starts(w, {"SET"})) {
    for (const std::string& word : w) {
      if (word == "AUTOCOMMIT" || word == "TRANSACTION") {
        return false;
      }
    }
    return true;
  }
  return false;
}

std::string FirstWords(const std::vector<std::string>& words) {
  std::string shown;
  for (std::size_t i = 0; i < words.size() && i < 2; ++i) {
    shown += (i == 0 ? "" : " ") + words[i];
  }
  return shown;
}

void RunEach(Database_MariaConnection& connection, const std::string& path,
             const std::vector<Database_MariaScriptStatement>& statements) {
  for (const Database_MariaScriptStatement& statement : statements) {
    try {
      connection.Run(statement.text);
    } catch (const Database_Exception& error) {
      throw Database_QueryFailed(Where(path, statement) + error.message(), error.extended_code());
    }
  }
}

}  // namespace

void ExecuteMariaScriptInTransaction(Database_MariaConnection& connection,
                                     const std::string& path) {
  const std::vector<Database_MariaScriptStatement> statements =
      SplitMariaScript(database_detail::ReadScriptFile(path));
  RefuseWhatCannotRun(connection, path, statements);
  for (const Database_MariaScriptStatement& statement : statements) {
    if (!StaysInTransaction(statement.leading_words)) {
      throw Database_QueryFailed(
          Where(path, statement) + "'" + FirstWords(statement.leading_words) +
          "' cannot run inside the conversion's transaction: the server would commit it on "
          "its own");
    }
  }
  RunEach(connection, path, statements);
}

void ExecuteMariaScript(Database_MariaConnection& connection, const std::string& path) {
  const std::vector<Database_MariaScriptStatement> statements =
      SplitMariaScript(database_detail::ReadScriptFile(path));
  RefuseWhatCannotRun(connection, path, statements);
  RunEach(connection, path, statements);
}
