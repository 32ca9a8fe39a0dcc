/*
 * Builds the exceptions whose messages tell the operator which database failed and that TO is
 * unchanged. ThrowCutShort raises a bare SourceFailure without table or path, details that
 * ThrowSourceFailure adds to such an error. The other methods produce a WriteFailure, and each
 * result carries a result code beside its text.
 */
#include "converter/copy_failures.h"

#include <cstdint>
#include <string>

namespace copy_detail {

namespace {

// Starts with the full stop that ends the reason, so reasons are passed in without one.
constexpr char kToAsBefore[] = ". The TO database holds what it held before the run.";

}  // namespace

void ThrowCutShort(int64_t read, int64_t total) {
  throw SourceFailure("it ended after " + std::to_string(read) + " of its " +
                          std::to_string(total) + " rows; the file is damaged",
                      Database_ResultCode::Corrupt);
}

// The result is a SourceFailure again: passing it through here twice would repeat the prefix and
// the closing sentence.
void CopyFailures::ThrowSourceFailure(const std::string& table, const SourceFailure& error) const {
  throw SourceFailure("Reading table '" + table + "' of the FROM database '" + paths_.from +
                          "' failed: " + error.message() + kToAsBefore,
                      error.extended_code());
}

void CopyFailures::ThrowWriteFailure(const Database_Exception& error) const {
  if (CopyStopRequested()) {
    // Rethrows the exception being handled with its own type, so an interruption is not reported
    // as a write failure.
    throw;
  }
  throw WriteFailure(
      "Writing the TO database '" + paths_.to + "' failed: " + error.message() + kToAsBefore,
      error.extended_code());
}

void CopyFailures::ThrowScriptFailure(const std::string& reason, int code) const {
  throw WriteFailure("The after-copy script failed on the TO database '" + paths_.to +
                         "': " + reason + kToAsBefore,
                     code);
}

void CopyFailures::ThrowDamageAfterScripts(const std::string& scripts,
                                           const std::string& damage) const {
  throw WriteFailure("After the after-copy scripts " + scripts + ", the TO database '" + paths_.to +
                         "' fails its check: " + damage + kToAsBefore,
                     Database_ResultCode::Corrupt);
}

}  // namespace copy_detail
