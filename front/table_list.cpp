/*
 * Prints a database's table names in the form the command line takes them back. ListTables has the
 * schema read, TableListing filters and joins the names, and NameAsWritten quotes those that need
 * it. The text is complete before the first byte goes out, so a failed read leaves standard output
 * empty.
 */
#include "front/table_list.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "database/exception.h"
#include "front/command_line.h"

namespace {

bool HoldsControlCharacter(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char byte) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character without this cast.
    const auto code = static_cast<unsigned char>(byte);
    return code < 0x20 || code == 0x7f;
  });
}

void ReportFailure(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "%s: cannot list the tables of '%s': %s\n", kProgramName, path.c_str(),
               why.c_str());
}

}  // namespace

std::string NameAsWritten(const std::string& name) {
  if (name.find_first_of(".=\"") == std::string::npos) {
    return name;
  }
  std::string quoted = "\"";
  for (const char byte : name) {
    // A quote inside the name is doubled so that it does not end the identifier: a"b is written
    // "a""b".
    quoted += byte == '"' ? std::string("\"\"") : std::string(1, byte);
  }
  return quoted + "\"";
}

std::string TableListing(const SchemaMap& schema) {
  std::string listing;
  for (const auto& entry : schema) {
    // Neither can be given as a name option's value.
    if (!entry.first.empty() && !HoldsControlCharacter(entry.first)) {
      listing += NameAsWritten(entry.first) + "\n";
    }
  }
  return listing;
}

int ListTables(const std::string& path, const SchemaReader& read_schema) {
  std::string listing;
  try {
    listing = TableListing(read_schema(path));
  } catch (const Database_Exception& error) {
    ReportFailure(path, error.message());
    return kExitFailed;
  } catch (const std::exception& error) {
    ReportFailure(path, error.what());
    return kExitFailed;
  }
  std::fputs(listing.c_str(), stdout);
  // Output is buffered, so a full disk may show up only at the flush; ferror also catches an error
  // from the write before it.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    ReportFailure(path, "cannot write to standard output");
    return kExitFailed;
  }
  return kExitConverted;
}
