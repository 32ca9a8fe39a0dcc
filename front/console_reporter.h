// ConsoleReporter: the conversion's lines as the transcript shows them. A
// step is a "[DBG] " line on standard output, a warning a "[WRN] " line on
// standard error, the end of a group a blank line; the copy's progress is a
// line per batch off a terminal and a status line on one (progress.h).

#ifndef VARNOK_FRONT_CONSOLE_REPORTER_H_
#define VARNOK_FRONT_CONSOLE_REPORTER_H_

#include <optional>
#include <string>

#include "converter/reporter.h"
#include "front/progress.h"

class ConsoleReporter final : public ConversionReporter {
 public:
  void Step(const std::string& text) override;
  void Warning(const std::string& text) override;
  void EndOfGroup() override;

  void StartCopy() override;
  void StartTable(int64_t total, Content content) override;
  void StartBatch(int64_t first, int64_t end) override;
  void FinishBatch(int64_t copied) override;
  void FinishTable() override;
  void StartCompletion() override;
  void FinishCopy() override;
  void EndCopy() noexcept override;

 private:
  std::optional<CopyProgress> progress_;
};

#endif  // VARNOK_FRONT_CONSOLE_REPORTER_H_
