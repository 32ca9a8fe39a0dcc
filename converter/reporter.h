// ConversionReporter: how the conversion speaks to the operator. The stages
// say what happens; the front that implements this decides how it shows:
// the transcript's levels and colours, the terminal's status line, quiet
// mode. The stages know no terminal and read nothing.

#ifndef VARNOK_CONVERTER_REPORTER_H_
#define VARNOK_CONVERTER_REPORTER_H_

#include <cstdint>
#include <string>

class ConversionReporter {
 public:
  virtual ~ConversionReporter() = default;

  // A step under way ("  Copying table: accounts...").
  virtual void Step(const std::string& text) = 0;
  // Something the operator must read before going on, or after the copy.
  virtual void Warning(const std::string& text) = 0;
  // The end of a group of lines (the blank line after a table's copy).
  virtual void EndOfGroup() = 0;

  // The copy, from its first table to its commit. Every Start*/Finish* of
  // one copy falls between StartCopy and FinishCopy, or EndCopy when the
  // copy fails (what shows of it stays).
  enum class Content { kRecords, kCounters };  // counters are no records
  virtual void StartCopy() = 0;
  // A table of `total` rows begins (after its Step line).
  virtual void StartTable(int64_t total, Content content) = 0;
  // The batch of rows `first` to `end` - 1 (counted from 1) is about to be
  // written.
  virtual void StartBatch(int64_t first, int64_t end) = 0;
  // `copied` rows of the table are written.
  virtual void FinishBatch(int64_t copied) = 0;
  virtual void FinishTable() = 0;
  // Every table is done; the counters, indexes and commit follow.
  virtual void StartCompletion() = 0;
  virtual void FinishCopy() = 0;
  virtual void EndCopy() noexcept = 0;

  // Step and Warning with the text made as printf makes it. Names and other
  // outside text are always arguments of "%s".
  void StepF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WarningF(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

#endif  // VARNOK_CONVERTER_REPORTER_H_
