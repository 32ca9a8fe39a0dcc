// One conversion as one console dialogue: the banner, the FROM and TO files,
// the install step for a TO without tables, the report, the operator's
// confirmation, the truncation and the copy, and the closing prompt.
//
// Paths given on the command line answer their prompts; the other prompts
// are asked. Every failure ends in one of the two error banners; nothing of
// TO is deleted before the operator confirms with an empty line.

#ifndef VARNOK_FRONT_CONVERSION_H_
#define VARNOK_FRONT_CONVERSION_H_

#include "front/command_line.h"

// Runs the dialogue and returns the exit status: kExitConverted,
// kExitFailed (a failure or a cancel), kExitUsage (an option that does not fit
// the schemas) or kExitInterrupted.
int RunDialogue(const CommandLine& command_line);

#endif  // VARNOK_FRONT_CONVERSION_H_
