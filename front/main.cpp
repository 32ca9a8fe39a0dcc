// varnok-convert: carries the rows of an old database into a database with a
// newer schema, in one console dialogue. Without arguments it asks for
// everything it needs; paths and options given on the command line answer
// the matching questions (see --help).

#include <clocale>
#include <optional>

#include "console/console.h"
#include "database/database.h"
#include "front/command_line.h"
#include "front/conversion.h"
#include "front/interruption.h"
#include "front/table_list.h"

int main(int argc, char** argv) {
  // Names are bytes to the tool, but the line editor needs the terminal's
  // character set to read, show and complete names beyond ASCII.
  std::setlocale(LC_ALL, "");
  CommandLine command_line;
  if (const std::optional<int> status = ReadCommandLine(argc, argv, command_line)) {
    return *status;
  }
  if (command_line.list_tables) {
    return ListTablesOf(*command_line.list_tables);
  }
  // Each connection is used by one thread at a time: their mutexes and
  // SQLite's memory statistics would only cost time. Only speed depends on
  // it, so a refusal changes nothing else.
  try {
    Database::ConfigureForThreadPerConnection();
  } catch (const Database_Exception&) {
  }
  Console::SetQuiet(command_line.quiet);
  if (command_line.quiet_twice) {
    Console::HoldWarnings();
  }
  Interruption::Install();
  return RunDialogue(command_line);
}
