#include "front/progress.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"

namespace {

// Often enough to look alive, rarely enough to cost nothing.
constexpr auto kStatusInterval = std::chrono::milliseconds(250);

double Seconds(CopyProgress::Clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

// One part of a status line, formatted as by printf; the parts are short.
std::string Formatted(const char* format, ...) VARNOK_PRINTF_FORMAT(1, 2);

std::string Formatted(const char* format, ...) {
  char text[128];
  va_list arguments;
  va_start(arguments, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
#pragma GCC diagnostic pop
  va_end(arguments);
  return length > 0 ? std::string(text, std::min(static_cast<size_t>(length), sizeof text - 1))
                    : std::string();
}

// "1 row", "2 rows": a count with its noun.
std::string Counted(int64_t count, const char* one, const char* many) {
  return Formatted("%lld %s", static_cast<long long>(count), count == 1 ? one : many);
}

// Shows the first of `forms` (the most complete first) that fits the
// terminal's width. When none does, the line shows its prefix alone: a
// number cut short would tell a wrong one.
void ShowFirstThatFits(const std::vector<std::string>& forms) {
  const size_t width = Console::StatusTextWidth();
  const auto fitting = std::find_if(forms.begin(), forms.end(), [width](const std::string& form) {
    return form.size() <= width;
  });
  Console::Status("%s", fitting != forms.end() ? fitting->c_str() : "");
}

}  // namespace

CopyProgress::CopyProgress()
    : on_terminal_(Console::IsTerminal(Console::STREAM_OUT)), copy_started_(Clock::now()) {}

CopyProgress::~CopyProgress() {
  Console::EndStatus();
}

void CopyProgress::StartTable(int64_t total, Content content) {
  counted_ = content == Content::kRecords;
  tables_ += counted_ ? 1 : 0;
  total_ = total;
  copied_ = 0;
  table_started_ = Clock::now();
  if (on_terminal_ && total_ > 0) {
    ShowStatus(table_started_);
  }
}

void CopyProgress::StartBatch(int64_t first, int64_t end) {
  if (!on_terminal_) {
    Console::Dbg("    Copying rows %lld to %lld...", static_cast<long long>(first),
                 static_cast<long long>(end));
  }
}

void CopyProgress::FinishBatch(int64_t copied) {
  rows_ += counted_ ? copied - copied_ : 0;
  copied_ = copied;
  if (!on_terminal_) {
    return;
  }
  const Clock::time_point now = Clock::now();
  if (now - last_shown_ >= kStatusInterval) {
    ShowStatus(now);
  }
}

void CopyProgress::FinishTable() {
  if (!on_terminal_ || total_ == 0) {
    return;
  }
  const std::string rows = Counted(copied_, "row", "rows");
  ShowFirstThatFits(
      {"    Copied " + rows + Formatted(" in %.1f s", Seconds(Clock::now() - table_started_)),
       "    Copied " + rows, "Copied " + rows, rows, Formatted("%lld", static_cast<long long>(copied_))});
  Console::EndStatus();
}

void CopyProgress::StartCompletion() {
  if (on_terminal_) {
    ShowFirstThatFits(
        {"Building indexes and committing...", "Building indexes, committing...", "Committing...",
         "Commit..."});
  }
}

void CopyProgress::FinishCopy() {
  if (on_terminal_) {
    const std::string rows = Counted(rows_, "row", "rows");
    const std::string tables = "Copied " + Counted(tables_, "table", "tables") + ", " + rows;
    ShowFirstThatFits({tables + Formatted(" in %.1f s", Seconds(Clock::now() - copy_started_)),
                       tables, "Copied " + rows, rows,
                       Formatted("%lld", static_cast<long long>(rows_))});
    Console::EndStatus();
  }
}

// The parts of the line in the order they are given up when the terminal is
// too narrow for all: time left first, then the rate, then the percentage;
// then the label gets shorter and takes back what fits of them; then the
// label goes, then the total, then the count itself, so that down to 20
// columns the line shows whole numbers only.
void CopyProgress::ShowStatus(Clock::time_point now) {
  last_shown_ = now;
  const double elapsed = Seconds(now - table_started_);
  const double rate = elapsed > 0 ? static_cast<double>(copied_) / elapsed : 0;
  const int64_t percent = total_ > 0 ? copied_ * 100 / total_ : 100;
  const std::string count =
      Formatted("%lld of %lld", static_cast<long long>(copied_), static_cast<long long>(total_));
  std::vector<std::string> optional_parts = {
      Formatted(" (%lld%%)", static_cast<long long>(percent))};
  if (rate > 0) {
    const double left = static_cast<double>(std::max<int64_t>(total_ - copied_, 0)) / rate;
    optional_parts.push_back(Formatted(", %.0f rows/s", rate));
    optional_parts.push_back(Formatted(", %.0f s left", left));
  }
  std::vector<std::string> forms;
  for (const char* label : {"    Copying rows: ", "    Rows: "}) {
    for (size_t kept = optional_parts.size() + 1; kept-- > 0;) {
      std::string form = label + count;
      for (size_t part = 0; part < kept; ++part) {
        form += optional_parts[part];
      }
      forms.push_back(std::move(form));
    }
  }
  forms.push_back("Rows: " + count);
  forms.push_back(count);
  forms.push_back(Formatted("%lld", static_cast<long long>(copied_)) + optional_parts.front());
  forms.push_back(Formatted("%lld", static_cast<long long>(copied_)));
  forms.push_back(Formatted("%lld%%", static_cast<long long>(percent)));
  ShowFirstThatFits(forms);
}
