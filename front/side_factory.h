// The one place that turns what the operator typed into the side of a
// conversion (converter/side.h), and so the one file of the front that knows
// the engines: a path is an SQLite file, a URI or connection string names a
// server database of the engine its scheme says. A new engine is a line
// here.

#ifndef VARNOK_FRONT_SIDE_FACTORY_H_
#define VARNOK_FRONT_SIDE_FACTORY_H_

#include <memory>
#include <string>
#include <string_view>

#include "converter/side.h"
#include "converter/signal_watch.h"
#include "engine/schema.h"

// What every side of one run is made with.
struct SideSettings {
  bool dry_run = false;
  SignalWatch& signals;
};

// Whether `text` names a database server rather than a file: a URI or a
// connection string of one of the server engines. The file chooser takes
// such a text as it is written.
bool NamesAServer(std::string_view text);

// FROM: an SQLite file (the only engine FROM may be yet).
std::unique_ptr<SourceSide> MakeSourceSide(const std::string& text, const SideSettings& settings);
// TO: the server database `text` names, or else the SQLite file at `text`.
std::unique_ptr<TargetSide> MakeTargetSide(const std::string& text, const SideSettings& settings);

// The tables of the SQLite file at `path`, read as the conversion reads
// FROM (for --list-tables).
SchemaMap ReadTablesOfFile(const std::string& path);

#endif  // VARNOK_FRONT_SIDE_FACTORY_H_
