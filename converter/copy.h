// The writing stages of one conversion: emptying TO and carrying the rows of
// FROM into it, as the plan says. Both run after the operator has confirmed.
//
// TO is written in one write transaction, from the first DELETE of the
// truncation to the commit at the end of the copy, so that a killed run
// leaves TO as it was before it, whole and consistent. The transaction takes
// TO's write lock when it begins, so that another program's lock is waited
// for (a read transaction that later wants to write could not wait: SQLite
// refuses that at once to avoid a deadlock). FROM is only read,
// inside one read transaction: every table is read from the same state of it.

#ifndef VARNOK_CONVERTER_COPY_H_
#define VARNOK_CONVERTER_COPY_H_

#include <memory>
#include <string>

#include "converter/plan.h"

class ConversionEngine;
class ConversionReporter;

// The two databases as the operator named them, for the messages.
struct ConversionPaths {
  std::string from;
  std::string to;
};

class ConversionWriter {
 public:
  // Writes nothing yet. `from`, `to` and `plan` outlive the writer. A stop
  // requested before the writer exists is forgotten.
  // Every line goes through `reporter`, which outlives the writer too.
  ConversionWriter(ConversionEngine& from, ConversionEngine& to, const ConversionPlan& plan,
                   ConversionPaths paths, ConversionReporter& reporter);
  // A writer destroyed after Truncate without a successful Copy rolls TO
  // back to what it held before Truncate.
  ~ConversionWriter();

  ConversionWriter(const ConversionWriter&) = delete;
  ConversionWriter& operator=(const ConversionWriter&) = delete;

  // Opens TO's write transaction and prints one line per plan.truncation
  // step, in order, as it empties the table or leaves it:
  //   "  Truncating table: %s..."              (emptied)
  //   "  Keeping table: %s (its rows stay)..." (keep_rows)
  // sqlite_sequence keeps the counters of the tables that keep their rows.
  // On failure TO is rolled back and the exception passes on.
  void Truncate();

  // Copies every plan.copies entry in order ("  Copying table: %s..." with
  // the TO name, a line per batch of 1000 rows before its writes, a blank
  // line after each table; on a terminal one status line per table), then
  // merges FROM's AUTOINCREMENT counters (plan.counters), rebuilds the
  // indexes it dropped, refreshes TO's statistics when TO keeps any, and
  // commits and syncs. Values keep their storage class and bytes.
  //
  // Every failure takes everything back: TO then holds exactly what it held
  // before Truncate.
  //
  // A row that TO's rules refuse (a constraint, a value of the wrong type)
  // does not end the copy at once: the row is skipped and the copy goes on,
  // through the rest of its table and the tables after it, until it has
  // found more than RefusedRows::kListed refused rows or reached the end;
  // a refusal that ends the transaction itself (a trigger's
  // RAISE(ROLLBACK)) ends the search there. Then Database_QueryFailed lists
  // the rows found (refused_rows.h), and nothing is committed.
  //
  // Other failures: a failure to read FROM ("Reading table 't' of the FROM
  // database '<from>' failed: ..."), any failure to write TO ("Writing the
  // TO database '<to>' failed: ..."), a damaged TO after the after-copy
  // scripts, and a stop, which throws Database_QueryFailed for an
  // interrupted operation. Truncate names a failure as a write failure too.
  // A commit whose outcome the engine could not find out throws the
  // engine's CommitOutcomeUnknown as it is.
  void Copy();

  // Whether TO holds a commit of this writer: after a successful Copy only.
  bool Committed() const;

  // Async-signal-safe: asks a running Truncate or Copy to stop (Ctrl-C).
  // Every running statement of both connections is interrupted.
  static void RequestStop() noexcept;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

// After a copy into a schema that declares foreign keys (SQLite does not
// check them while the rows are copied): one warning per TO table that holds
// rows whose foreign keys point at rows that do not exist, with their count,
// in name order. Only reads.
void ReportDanglingReferences(ConversionEngine& to, ConversionReporter& reporter);

#endif  // VARNOK_CONVERTER_COPY_H_
