// Reading(side, path, read): runs `read`, which only reads the database of
// `side` ("FROM" or "TO") at `path`. A database failure is thrown again as
// Database_QueryFailed "Cannot read the <side> database '<path>': <message>",
// with its code, so that the operator learns which of the two databases
// failed; every other exception passes unchanged.

#ifndef VARNOK_FRONT_DATABASE_READING_H_
#define VARNOK_FRONT_DATABASE_READING_H_

#include <string>

#include "database/exception.h"

template <typename Read>
auto Reading(const char* side, const std::string& path, const Read& read) {
  try {
    return read();
  } catch (const Database_Exception& error) {
    throw Database_QueryFailed(
        std::string("Cannot read the ") + side + " database '" + path + "': " + error.message(),
        error.extended_code());
  }
}

#endif  // VARNOK_FRONT_DATABASE_READING_H_
