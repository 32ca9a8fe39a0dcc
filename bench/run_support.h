// What every case's runner shares: the median of its rounds, and keeping the
// benchmark itself small and FROM in the page cache before it forks the
// programs it times.

#ifndef VARNOK_BENCH_RUN_SUPPORT_H_
#define VARNOK_BENCH_RUN_SUPPORT_H_

#include <string>
#include <vector>

namespace bench {

double Median(std::vector<double> values);

// Reads the file once, so that the first timed run is not the only one that
// pays for reading the disk.
void WarmPageCache(const std::string& path);

// Gives freed memory back to the system, so that the next child does not
// start out with it (see RunChild).
void ReleaseFreedMemory();

// Resident set of this process now, in KiB.
long OwnRssKib();

}  // namespace bench

#endif  // VARNOK_BENCH_RUN_SUPPORT_H_
