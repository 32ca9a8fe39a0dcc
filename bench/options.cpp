/*
 * Turns the command line into an Options, starting from defaults that the flags override.
 * ParseOptions walks the arguments in pairs of flag and value; numbers go through ParseCount, a
 * list of sizes through ParseSizes, which hands each item to ParseCount, and shape names through
 * SelectShapes. A bad number or flag ends in std::invalid_argument, while a request for help
 * prints the usage and ends the process.
 */
#include "bench/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

// One usage line for each of AllShapes, so a new shape shows up in the help without an edit here.
// The name is padded to 18 characters to line up the descriptions.
std::string ShapeList() {
  std::string list;
  for (const Shape& shape : AllShapes()) {
    char line[256];
    std::snprintf(line, sizeof line, "    %-18s%s\n", shape.name.c_str(),
                  shape.description.c_str());
    list += line;
  }
  return list;
}

std::string Usage() {
  return "usage: conversion_bench [--shapes NAME[,NAME...]] [--sizes SIZE[,SIZE...]]\n"
         "                        [--runs N] [--cache-kib N] [--tool PATH]\n"
         "                        [--reference PATH] [--work-dir DIR] [--tool-before PATH]\n"
         "  --shapes     the shapes of data to convert (default: all):\n" +
         ShapeList() +
         "               A shape of a natural size has it at every size from 500000 up\n"
         "               and runs once there; below that it shrinks in proportion.\n"
         "  --sizes      rows of each old database (default 500000,5000000; 20000000 and\n"
         "               50000000 by choice)\n"
         "  --runs       runs per case; the median is reported (default 3)\n"
         "  --cache-kib  TO page cache of the same-cache reference; must equal the tool's\n"
         "               (default " +
         std::to_string(kToolCacheKib) +
         ")\n"
         "  --tool       the converter to time (default: the one of this build)\n"
         "  --tool-before  another build of the converter, timed beside --tool in the\n"
         "               postgres shape (a change measured before and after)\n"
         "  --reference  the SQLite shell (default: sqlite3 on PATH)\n"
         "  --work-dir   where the generated databases are kept (default: in the build\n"
         "               folder)\n"
         "`--sizes 2000 --runs 1` is a smoke run of the harness: seconds.\n";
}

// Accepts the text as a whole or throws: "5e6" stops the conversion at the 'e' and is refused, as
// is an empty text, where nothing is converted. `what` names the option in the message.
int64_t ParseCount(const std::string& text, int64_t minimum, const char* what) {
  // strtoll reports overflow through errno but does not clear it on success, so a value left by an
  // earlier call would make a good number fail.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < minimum) {
    throw std::invalid_argument(std::string(what) + " must be a whole number of at least " +
                                std::to_string(minimum) + ", not '" + text + "'");
  }
  return value;
}

std::vector<int64_t> ParseSizes(const std::string& list) {
  std::vector<int64_t> sizes;
  std::stringstream items(list);
  std::string item;
  // An empty item, as in "2000,,5000", reaches ParseCount and throws. An empty list gives no items
  // at all, which the check after the loop catches.
  while (std::getline(items, item, ',')) {
    sizes.push_back(ParseCount(item, 100, "--sizes"));
  }
  if (sizes.empty()) {
    throw std::invalid_argument("--sizes needs at least one size");
  }
  return sizes;
}

}  // namespace

Options ParseOptions(int argc, char** argv, const std::string& tool, const std::string& work_dir) {
  Options options;
  options.tool = tool;
  options.work_dir = work_dir;
  options.shapes = SelectShapes("");
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Looked for before the test for a value, since help takes none and may be the last argument.
    if (flag == "--help" || flag == "-h") {
      std::fputs(Usage().c_str(), stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      throw std::invalid_argument("unknown option or missing value: " + flag);
    }
    const std::string value = argv[++i];
    if (flag == "--runs") {
      options.runs = static_cast<int>(ParseCount(value, 1, "--runs"));
    } else if (flag == "--sizes") {
      options.sizes = ParseSizes(value);
    } else if (flag == "--shapes") {
      options.shapes = SelectShapes(value);
    } else if (flag == "--cache-kib") {
      options.cache_kib = ParseCount(value, 1, "--cache-kib");
    } else if (flag == "--tool") {
      options.tool = value;
    } else if (flag == "--tool-before") {
      options.tool_before = value;
    } else if (flag == "--reference") {
      options.reference = value;
    } else if (flag == "--work-dir") {
      options.work_dir = value;
    } else {
      throw std::invalid_argument("unknown option: " + flag);
    }
  }
  return options;
}

}  // namespace bench
