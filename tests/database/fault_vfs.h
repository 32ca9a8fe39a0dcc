// A file layer under SQLite for tests: real files on disk through SQLite's own
// default layer, with writes made to fail on demand. While an object lives it is SQLite's default,
// so every connection opened meanwhile (the layer's own included) goes through it.

#ifndef VARNOK_TESTS_DATABASE_FAULT_VFS_H_
#define VARNOK_TESTS_DATABASE_FAULT_VFS_H_

#include <sqlite3.h>

class FaultVfs {
 public:
  FaultVfs();
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // From now on every write of any file returns `result_code`; SQLITE_OK
  // ends the fault.
  void FailWrites(int result_code) { write_result_ = result_code; }

 private:
  friend struct FaultFile;

  sqlite3_vfs vfs_{};
  sqlite3_vfs* real_ = nullptr;
  int write_result_ = SQLITE_OK;
};

#endif  // VARNOK_TESTS_DATABASE_FAULT_VFS_H_
