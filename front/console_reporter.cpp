/*
 * Sends steps and warnings straight to the console, and copy progress to a CopyProgress that lives
 * from StartCopy until FinishCopy or EndCopy; the calls between dereference it unchecked.
 */
#include "front/console_reporter.h"

#include "console/console.h"

void ConsoleReporter::Step(const std::string& text) {
  // Passed as an argument because a '%' in the text would otherwise be read as a format.
  Console::Dbg("%s", text.c_str());
}

void ConsoleReporter::Warning(const std::string& text) {
  Console::Wrn("%s", text.c_str());
}

void ConsoleReporter::EndOfGroup() {
  Console::PlainLine("");
}

void ConsoleReporter::StartCopy() {
  progress_.emplace();
}

void ConsoleReporter::StartTable(int64_t total, Content content) {
  progress_->StartTable(total, content == Content::kCounters ? CopyProgress::Content::kCounters
                                                             : CopyProgress::Content::kRecords);
}

void ConsoleReporter::StartBatch(int64_t first, int64_t end) {
  progress_->StartBatch(first, end);
}

void ConsoleReporter::FinishBatch(int64_t copied) {
  progress_->FinishBatch(copied);
}

void ConsoleReporter::FinishTable() {
  progress_->FinishTable();
}

void ConsoleReporter::StartCompletion() {
  progress_->StartCompletion();
}

void ConsoleReporter::FinishCopy() {
  progress_->FinishCopy();
  progress_.reset();
}

// What shows of a failed copy stays on screen (CopyProgress's destructor).
void ConsoleReporter::EndCopy() noexcept {
  // Resetting an empty optional does nothing, so this may also follow FinishCopy.
  progress_.reset();
}
