// Reading(side, shown, read): runs `read`, which only reads the database of
// `side` ("FROM" or "TO"), shown to the operator as `shown`. A database
// failure is thrown again as Database_QueryFailed "Cannot read the <side>
// database '<shown>': <message>", with its code, so that the operator learns
// which of the two databases failed; every other exception passes unchanged.
//
// FailToOpen(side, shown, error) throws the same for a database that could
// not be opened: the engine's own words say what is wrong, not with which
// database, and the operator has two.

#ifndef VARNOK_CONVERTER_DATABASE_READING_H_
#define VARNOK_CONVERTER_DATABASE_READING_H_

#include <string>

#include "database/exception.h"

// The two databases of a conversion, as the operator may read their names.
struct ReviewedPaths {
  const std::string& from;
  const std::string& to;
};

template <typename Read>
auto Reading(const char* side, const std::string& shown, const Read& read) {
  try {
    return read();
  } catch (const Database_Exception& error) {
    throw Database_QueryFailed(
        std::string("Cannot read the ") + side + " database '" + shown + "': " + error.message(),
        error.extended_code());
  }
}

[[noreturn]] inline void FailToOpen(const char* side, const std::string& shown,
                                    const Database_Exception& error) {
  throw Database_OpenFailed(
      std::string("Cannot open the ") + side + " database '" + shown + "': " + error.message(),
      error.extended_code());
}

#endif  // VARNOK_CONVERTER_DATABASE_READING_H_
