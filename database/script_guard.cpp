#include "database/script_guard.h"

#include <sqlite3.h>

#include <cstring>
#include <new>
#include <utility>

#include "database/defences.h"
#include "database/protected_file.h"

namespace database_detail {

ScriptGuard::ScriptGuard(sqlite3* handle) : handle_(handle) {
  sqlite3_set_authorizer(handle_, &ScriptGuard::Authorize, this);
}

ScriptGuard::~ScriptGuard() {
  sqlite3_set_authorizer(handle_, nullptr, nullptr);
}

ScriptGuard::Refusal ScriptGuard::TakeRefusal() {
  return std::exchange(refusal_, Refusal{});
}

// For SQLITE_ATTACH `first` is the file; for SQLITE_FUNCTION `second` is the
// function's name; for SQLITE_PRAGMA `first` is the pragma and `second` the
// value it is set to (null when it is only read).
int ScriptGuard::Authorize(void* self, int action, const char* first, const char* second,
                           const char*, const char*) noexcept {
  auto* guard = static_cast<ScriptGuard*>(self);
  try {
    if (action == SQLITE_ATTACH) {
      guard->refusal_ = {Refusal::Of::kAttach, RefusalOf(first)};
    } else if (action == SQLITE_FUNCTION && second != nullptr && IsRefusedFunction(second)) {
      guard->refusal_ = {Refusal::Of::kCall, std::string(second) + "()"};
    } else if (action == SQLITE_PRAGMA && first != nullptr && second != nullptr &&
               sqlite3_stricmp(first, "ignore_check_constraints") == 0) {
      guard->refusal_ = {Refusal::Of::kPragma, "PRAGMA ignore_check_constraints"};
    } else {
      return SQLITE_OK;
    }
  } catch (const std::bad_alloc&) {
    guard->refusal_ = {};
    return SQLITE_DENY;  // refused without a reason rather than allowed unchecked
  }
  if (guard->refusal_.text.empty()) {
    guard->refusal_ = {};
    return SQLITE_OK;
  }
  return SQLITE_DENY;
}

std::string ScriptGuard::RefusalOf(const char* file) {
  if (file == nullptr) {
    return "a file named by an expression: only a string literal may name it";
  }
  const std::string named = std::string("'") + file + "'";
  // Exactly the prefix that SQLite reads as a URI.
  if (std::strncmp(file, "file:", 5) == 0) {
    return named + ": a URI may choose another file layer or mode";
  }
  switch (ProtectionOf(file)) {
    case Protection::kDatabase:
      return named + ": it is a protected database, only read in this run";
    case Protection::kCompanion:
      return named + ": it belongs to a protected database, only read in this run";
    case Protection::kNone:
      break;
  }
  return {};
}

}  // namespace database_detail
