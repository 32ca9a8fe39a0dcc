// Internal to converter/: a part of ConversionWriter's copy (copy.h).
//
// How the copy's failures reach the banner. Every failure takes the whole
// conversion back; the copy tells them apart by what the banner says: rows
// that TO's rules refuse are searched for and listed (refusal_search.h), a
// failure to read FROM names FROM, any other failure to write names TO.

#ifndef VARNOK_CONVERTER_COPY_FAILURES_H_
#define VARNOK_CONVERTER_COPY_FAILURES_H_

#include <cstdint>
#include <string>
#include <utility>

#include "converter/copy.h"
#include "converter/copy_stop.h"
#include "database/exception.h"
#include "engine/failures.h"

namespace copy_detail {

// The refused rows, found and listed: its message is the banner's.
class RowRefused : public Database_QueryFailed {
 public:
  using Database_QueryFailed::Database_QueryFailed;
};

// Writing TO failed and TO is as before the run: its message is the banner's.
class WriteFailure : public Database_QueryFailed {
 public:
  using Database_QueryFailed::Database_QueryFailed;
};

// A reader that ends before the count it was given: within one read
// transaction that only happens in a damaged file, and the copy must not pass
// for complete. Throws SourceFailure.
[[noreturn]] void ThrowCutShort(int64_t read, int64_t total);

// Runs `read`, a step that only reads FROM; its failure is FROM's (a stop is
// a stop). Inline: the copy reads every row through it.
template <typename Read>
auto ReadingSource(const Read& read) {
  try {
    return read();
  } catch (const Database_Exception& error) {
    if (CopyStopRequested()) {
      throw;
    }
    throw SourceFailure(error.message(), error.extended_code());
  }
}

// The banner's words for a failure, which name the databases as the
// operator named them; each says that TO holds what it held before the run.
class CopyFailures {
 public:
  explicit CopyFailures(ConversionPaths paths) : paths_(std::move(paths)) {}

  const ConversionPaths& paths() const { return paths_; }

  // "Reading table '<table>' of the FROM database '<from>' failed: ...".
  [[noreturn]] void ThrowSourceFailure(const std::string& table, const SourceFailure& error) const;

  // "Writing the TO database '<to>' failed: ...", as WriteFailure. Called
  // only while `error` is being handled: after a stop it passes on as it is.
  [[noreturn]] void ThrowWriteFailure(const Database_Exception& error) const;

  // "The after-copy script failed on the TO database '<to>': <reason>", as
  // WriteFailure with `code`.
  [[noreturn]] void ThrowScriptFailure(const std::string& reason, int code) const;

  // "After the after-copy scripts <scripts>, the TO database '<to>' fails
  // its check: <damage>", as WriteFailure.
  [[noreturn]] void ThrowDamageAfterScripts(const std::string& scripts,
                                            const std::string& damage) const;

 private:
  const ConversionPaths paths_;
};

}  // namespace copy_detail

#endif  // VARNOK_CONVERTER_COPY_FAILURES_H_
