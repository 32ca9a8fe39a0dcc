/*
 * Refuses, through SQLite's authorizer callback, to attach files that a script must not reach.
 * SQLite calls Authorize for each action of a statement it compiles; for an attach, RefusalOf
 * returns a reason or an empty string, and a reason becomes SQLITE_DENY and waits in refusal_ for
 * TakeRefusal.
 */
#include "database/attach_guard.h"

#include <sqlite3.h>

#include <cstring>
#include <new>

#include "database/protected_file.h"

namespace database_detail {

AttachGuard::AttachGuard(sqlite3* handle) : handle_(handle) {
  // SQLite keeps this pointer, so the guard must stay at its address and be destroyed before the
  // connection closes.
  sqlite3_set_authorizer(handle_, &AttachGuard::Authorize, this);
}

AttachGuard::~AttachGuard() {
  sqlite3_set_authorizer(handle_, nullptr, nullptr);
}

std::string AttachGuard::TakeRefusal() {
  std::string refusal;
  // The swap leaves refusal_ empty, so one refusal is not reported twice.
  refusal.swap(refusal_);
  return refusal;
}

int AttachGuard::Authorize(void* self, int action, const char* file, const char*, const char*,
                           const char*) noexcept {
  if (action != SQLITE_ATTACH) {
    return SQLITE_OK;
  }
  auto* guard = static_cast<AttachGuard*>(self);
  try {
    guard->refusal_ = RefusalOf(file);
  } catch (const std::bad_alloc&) {
    guard->refusal_.clear();
    return SQLITE_DENY;  // refused without a reason rather than allowed unchecked
  }
  return guard->refusal_.empty() ? SQLITE_OK : SQLITE_DENY;
}

std::string AttachGuard::RefusalOf(const char* file) {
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
