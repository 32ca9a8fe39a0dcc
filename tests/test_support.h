// Helpers for the converter's tests and the end-to-end tests: temporary
// folders, real database files, exact renderings of stored values, and the
// capture of a standard stream.

#ifndef VARNOK_TESTS_TEST_SUPPORT_H_
#define VARNOK_TESTS_TEST_SUPPORT_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/database.h"
#include "tests/temp_folder.h"

namespace test_support {

inline std::unique_ptr<Database> OpenDatabase(const std::string& file) {
  auto database = std::make_unique<Database>();
  database->Connect(Database::SQLite, file, 0, "", "", "");
  return database;
}

// Creates (or extends) a database file with an SQL text of any statements,
// those that damage it on purpose included (PRAGMA writable_schema, writes
// into a virtual table's shadow tables): the connection's defensive setting
// (database/defences.h) is lifted for them.
inline void MakeDatabase(const std::string& file, const std::string& sql) {
  const std::unique_ptr<Database> database = OpenDatabase(file);
  const Database_DefensiveLift fixture(*database);
  database->RawQuery(sql);
}

inline std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteFile(const std::string& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A value as SQL would write it, with its storage class beyond doubt: 7 is an
// integer, 7.0 a real (all 17 digits, so equal texts mean equal bits), '7' a
// text (its bytes unchanged, zero bytes included), X'07' a blob, NULL.
inline std::string DescribeValue(const Database_Statement& row, int column) {
  switch (row.ColumnType(column)) {
    case Database_Statement::Null:
      return "NULL";
    case Database_Statement::Integer:
      return std::to_string(row.ColumnInt64(column));
    case Database_Statement::Real: {
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.17g", row.ColumnDouble(column));
      std::string text = buffer;
      if (text.find_first_not_of("-0123456789") == std::string::npos) {
        text += ".0";
      }
      return text;
    }
    case Database_Statement::Text:
      return "'" + std::string(row.ColumnText(column)) + "'";
    case Database_Statement::Blob: {
      std::string text = "X'";
      for (const char byte : row.ColumnBlob(column)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        text += kHex[(static_cast<unsigned char>(byte) >> 4) & 0xF];
        text += kHex[static_cast<unsigned char>(byte) & 0xF];
      }
      return text + "'";
    }
  }
  return "?";
}

// Every row of a query, its values described and joined by ", ".
inline std::vector<std::string> Rows(Database& database, const std::string& sql) {
  Database_Statement query(database, sql);
  std::vector<std::string> rows;
  while (query.Step()) {
    std::string row;
    for (int column = 0; column < query.ColumnCount(); ++column) {
      row += (column == 0 ? "" : ", ") + DescribeValue(query, column);
    }
    rows.push_back(row);
  }
  return rows;
}

inline std::vector<std::string> Rows(const std::string& file, const std::string& sql) {
  return Rows(*OpenDatabase(file), sql);
}

// Sends what is written to `fd` (1 or 2) to a file until Release().
class CapturedStream {
 public:
  explicit CapturedStream(int fd) : fd_(fd) {
    std::fflush(nullptr);
    file_ = std::tmpfile();
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  ~CapturedStream() {
    Release();
    std::fclose(file_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  // Ends the capture (once) and returns everything written meanwhile.
  std::string Release() {
    if (saved_ >= 0) {
      std::fflush(nullptr);
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
      std::rewind(file_);
      std::ostringstream content;
      char buffer[4096];
      size_t count = 0;
      while ((count = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
        content.write(buffer, static_cast<std::streamsize>(count));
      }
      text_ = content.str();
    }
    return text_;
  }
  std::vector<std::string> ReleaseLines() { return SplitLines(Release()); }

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
};

}  // namespace test_support

#endif  // VARNOK_TESTS_TEST_SUPPORT_H_
