/*
 * Helpers used around the timed runs: they reduce samples to a median, pull a file through the
 * page cache, and shrink or measure this process's own memory.
 */
#include "bench/run_support.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace bench {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  // An even count averages the two middle values, so 1, 2, 4, 9 gives 3; values must not be empty.
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void WarmPageCache(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
}

void ReleaseFreedMemory() {
  malloc_trim(0);
}

// From /proc/self/statm, in pages.
long OwnRssKib() {
  std::ifstream statm("/proc/self/statm");
  long size_pages = 0;
  long resident_pages = 0;
  statm >> size_pages >> resident_pages;
  return resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace bench
