// One conversion, from two sides to the outcome, for any engine on either
// side: read both schemas, install the new schema into a TO without tables,
// check the operator's choices, make the plan, review it (the core's review,
// then TO's side's), ask the operator, empty TO and copy every row in one
// write that either commits whole or leaves TO as it was, and report.
//
// The core asks the operator only through a ConversionDialogue and tells
// through a ConversionReporter; the front implements both, and the choice of
// the sides, the command line, signals and the exit status are the front's.

#ifndef VARNOK_CONVERTER_CONVERSION_H_
#define VARNOK_CONVERTER_CONVERSION_H_

#include <optional>
#include <string>

#include "converter/choices.h"
#include "converter/reporter.h"
#include "converter/side.h"
#include "converter/signal_watch.h"

// What the conversion asks of the operator, and its one line of success.
class ConversionDialogue {
 public:
  virtual ~ConversionDialogue() = default;

  // TO has no tables: the path of the script that creates them, checked to
  // be a readable regular file. Throws (std::runtime_error, ChoiceError) when
  // the operator gives none.
  virtual std::string ChooseInstallScript() = 0;
  // The operator has read the review: returns to go on, throws
  // std::runtime_error to cancel.
  virtual void Confirm() = 0;
  // The conversion is written.
  virtual void Succeeded() = 0;
};

struct ConversionRequest {
  ChoiceOptions choices;
  // A dry run: the whole conversion, and TO as it was afterwards.
  bool dry_run = false;
  // The install script the operator named in advance: told about, unused,
  // when TO already has tables.
  std::optional<std::string> named_script;
};

// Runs the conversion of `from` into `to`, which are not open yet, and
// returns when TO holds it (for a dry run: when it would). Every failure is
// thrown: a Database_Exception when a database failed, ChoiceError for a
// choice that does not fit the schemas, std::runtime_error otherwise.
// Whatever the outcome, both sides are closed, and TO cleaned up, before
// this returns or throws.
void RunConversion(SourceSide& from, TargetSide& to, const ConversionRequest& request,
                   ConversionDialogue& dialogue, ConversionReporter& reporter,
                   SignalWatch& signals);

#endif  // VARNOK_CONVERTER_CONVERSION_H_
