// The check of each case's result: not a timing, a guard of the benchmark
// itself. A side that "succeeds" while leaving out rows, or writing other
// values, would make its timing meaningless, so every copy is read back:
//
// - each copied table holds as many rows as in FROM;
// - each holds the same rows as the shell's copy: the same digest, computed
//   here the same way for every file;
// - each FTS5 table passes FTS5's own integrity check, and each R*Tree its
//   rtreecheck(), so an index carried over (rather than rebuilt) is an
//   index of the rows beside it.
//
// The digest is of the multiset of rows: every row of `SELECT *` is hashed
// over each value's type and bytes, and the row hashes are added up. Adding
// needs no order, so nothing is sorted (the blob shape alone holds 1.3 GB),
// and two copies agree whatever order their rows are stored in.

#ifndef VARNOK_BENCH_COPY_CHECK_H_
#define VARNOK_BENCH_COPY_CHECK_H_

#include <string>
#include <vector>

namespace bench {

// One file that a side of the case wrote.
struct CopyToCheck {
  std::string side;  // its label in messages, e.g. "the tool"
  std::string path;
};

// Checks every copy against FROM's row counts and against `expected`'s
// digests, for the tables in `tables`. Throws std::runtime_error naming the
// shape, the table and the side at the first difference.
void CheckCopies(const std::string& shape, const std::string& from_path,
                 const std::vector<std::string>& tables, const CopyToCheck& expected,
                 const std::vector<CopyToCheck>& copies);

}  // namespace bench

#endif  // VARNOK_BENCH_COPY_CHECK_H_
