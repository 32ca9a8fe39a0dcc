// A file layer under SQLite for tests: real files on disk through SQLite's own
// default layer, with syncs counted per file and syncs or writes made to fail
// on demand. While an object lives it is SQLite's default, so every connection
// opened meanwhile (the layer's own included) goes through it.

#ifndef VARNOK_TESTS_DATABASE_FAULT_VFS_H_
#define VARNOK_TESTS_DATABASE_FAULT_VFS_H_

#include <sqlite3.h>

#include <map>
#include <string>

class FaultVfs {
 public:
  FaultVfs();
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // The number of syncs (of any kind, of the full kind) of the file at
  // `path` since the counts were last reset.
  int Syncs(const std::string& path) const { return Count(syncs_, path); }
  int FullSyncs(const std::string& path) const { return Count(full_syncs_, path); }
  void ResetCounts() {
    syncs_.clear();
    full_syncs_.clear();
  }

  // From now on every sync (write) of any file returns `result_code`;
  // SQLITE_OK ends the fault.
  void FailSyncs(int result_code) { sync_result_ = result_code; }
  void FailWrites(int result_code) { write_result_ = result_code; }

 private:
  friend struct FaultFile;
  static int Count(const std::map<std::string, int>& counts, const std::string& path) {
    const auto found = counts.find(path);
    return found == counts.end() ? 0 : found->second;
  }

  sqlite3_vfs vfs_{};
  sqlite3_vfs* real_ = nullptr;
  std::map<std::string, int> syncs_;
  std::map<std::string, int> full_syncs_;
  int sync_result_ = SQLITE_OK;
  int write_result_ = SQLITE_OK;
};

#endif  // VARNOK_TESTS_DATABASE_FAULT_VFS_H_
