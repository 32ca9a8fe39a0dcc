#include "database/protecting_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "database/protected_file.h"

namespace database_detail {

namespace {

struct Shim {
  sqlite3_vfs vfs;  // what SQLite calls; its pAppData is this Shim
  sqlite3_vfs* base;
  std::string base_name;
  std::string name;
};

sqlite3_vfs* BaseOf(sqlite3_vfs* vfs) {
  return static_cast<Shim*>(vfs->pAppData)->base;
}

// Whether SQLite must not write `name`. A check that cannot be made counts
// as a protected file: it is better to refuse a file than to write the
// operator's only copy.
bool MustNotWrite(const char* name, int* failure) {
  try {
    return ProtectionOf(name) != Protection::kNone;
  } catch (const std::bad_alloc&) {
    *failure = SQLITE_NOMEM;
  } catch (...) {
    *failure = SQLITE_CANTOPEN;
  }
  return true;
}

// A WAL database that its last connection closed has no -wal, and SQLite
// reads such a database only through one: as any of SQLite's readers does,
// the missing log is made, empty, with the database's own permissions. An
// empty log holds no change, so the database reads exactly as its main file.
void MakeEmptyLogIfMissing(const char* name) {
  const std::string_view log(name);
  if (!log.ends_with("-wal")) {
    return;
  }
  const std::string database(log.substr(0, log.size() - 4));
  struct stat info {};
  if (stat(database.c_str(), &info) != 0) {
    return;
  }
  const int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0666);
  if (descriptor >= 0) {
    close(descriptor);
  }
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* base = BaseOf(vfs);
  int failure = SQLITE_OK;
  if (name != nullptr && (flags & SQLITE_OPEN_READWRITE) != 0 && MustNotWrite(name, &failure)) {
    if (failure != SQLITE_OK) {
      file->pMethods = nullptr;  // nothing for SQLite to close
      return failure;
    }
    if ((flags & SQLITE_OPEN_WAL) != 0) {
      MakeEmptyLogIfMissing(name);
    }
    // Read-only and otherwise never created: a missing protected file fails
    // to open.
    flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE |
               SQLITE_OPEN_DELETEONCLOSE);
    flags |= SQLITE_OPEN_READONLY;
  }
  return base->xOpen(base, name, file, flags, out_flags);
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_folder) {
  sqlite3_vfs* base = BaseOf(vfs);
  int failure = SQLITE_OK;
  if (MustNotWrite(name, &failure)) {
    return SQLITE_IOERR_DELETE;
  }
  return base->xDelete(base, name, sync_folder);
}

// ---------------------------------------------------------------- forwarded

int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xAccess(base, name, flags, result);
}

int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xFullPathname(base, name, size, out);
}

void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xDlOpen(base, name);
}

void DlError(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* base = BaseOf(vfs);
  base->xDlError(base, size, out);
}

using Symbol = void (*)();

Symbol DlSym(sqlite3_vfs* vfs, void* library, const char* name) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xDlSym(base, library, name);
}

void DlClose(sqlite3_vfs* vfs, void* library) {
  sqlite3_vfs* base = BaseOf(vfs);
  base->xDlClose(base, library);
}

int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xRandomness(base, size, out);
}

int Sleep(sqlite3_vfs* vfs, int microseconds) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xSleep(base, microseconds);
}

int CurrentTime(sqlite3_vfs* vfs, double* days) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xCurrentTime(base, days);
}

int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xGetLastError(base, size, out);
}

int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* milliseconds) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xCurrentTimeInt64(base, milliseconds);
}

int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xSetSystemCall(base, name, call);
}

sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xGetSystemCall(base, name);
}

const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* base = BaseOf(vfs);
  return base->xNextSystemCall(base, name);
}

// ---------------------------------------------------------------- registration

// A shim offers what its base offers, and no more.
void Fill(Shim& shim) {
  const sqlite3_vfs& base = *shim.base;
  sqlite3_vfs& vfs = shim.vfs;
  vfs.iVersion = base.iVersion;
  vfs.szOsFile = base.szOsFile;  // the files are the base's own
  vfs.mxPathname = base.mxPathname;
  vfs.pNext = nullptr;
  vfs.zName = shim.name.c_str();
  vfs.pAppData = &shim;
  vfs.xOpen = &Open;
  vfs.xDelete = &Delete;
  vfs.xAccess = &Access;
  vfs.xFullPathname = &FullPathname;
  vfs.xDlOpen = base.xDlOpen != nullptr ? &DlOpen : nullptr;
  vfs.xDlError = base.xDlError != nullptr ? &DlError : nullptr;
  vfs.xDlSym = base.xDlSym != nullptr ? &DlSym : nullptr;
  vfs.xDlClose = base.xDlClose != nullptr ? &DlClose : nullptr;
  vfs.xRandomness = &Randomness;
  vfs.xSleep = &Sleep;
  vfs.xCurrentTime = &CurrentTime;
  vfs.xGetLastError = base.xGetLastError != nullptr ? &GetLastError : nullptr;
  if (base.iVersion >= 2) {
    vfs.xCurrentTimeInt64 = base.xCurrentTimeInt64 != nullptr ? &CurrentTimeInt64 : nullptr;
  }
  if (base.iVersion >= 3) {
    vfs.xSetSystemCall = base.xSetSystemCall != nullptr ? &SetSystemCall : nullptr;
    vfs.xGetSystemCall = base.xGetSystemCall != nullptr ? &GetSystemCall : nullptr;
    vfs.xNextSystemCall = base.xNextSystemCall != nullptr ? &NextSystemCall : nullptr;
  }
}

}  // namespace

const char* ProtectingVfsName() {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  if (base == nullptr) {
    return nullptr;
  }
  if (base->xOpen == &Open) {
    return base->zName;  // a shim made the default: it protects already
  }
  // Never destroyed: SQLite keeps pointers to the shims until the end.
  static std::mutex* const mutex = new std::mutex;
  static std::list<Shim>* const shims = new std::list<Shim>;
  const std::lock_guard<std::mutex> lock(*mutex);
  for (const Shim& shim : *shims) {
    // A base unregistered and another registered at its address is another
    // base unless it looks the same.
    if (shim.base == base && shim.base_name == base->zName && shim.vfs.szOsFile == base->szOsFile) {
      return shim.name.c_str();
    }
  }
  Shim& shim = shims->emplace_back();
  shim.base = base;
  shim.base_name = base->zName;
  shim.name = "varnok-protecting-" + std::to_string(shims->size());
  Fill(shim);
  if (sqlite3_vfs_register(&shim.vfs, 0) != SQLITE_OK) {
    shims->pop_back();
    return nullptr;
  }
  return shim.name.c_str();
}

}  // namespace database_detail
