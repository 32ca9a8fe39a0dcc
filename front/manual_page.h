// The manual page varnok-convert.1, in roff with the man(7) macros. It is
// written at build time from the tables that --help is written from, so the
// two cannot tell different stories.

#ifndef VARNOK_FRONT_MANUAL_PAGE_H_
#define VARNOK_FRONT_MANUAL_PAGE_H_

#include <string>
#include <string_view>

// The whole page.
std::string ManualPage();

// `text` made safe as running roff text: backslashes and hyphens escaped (so
// that "--yes" renders as typed and copies back as typed), and a line that
// would start with '.' or '\'' guarded so that it is not read as a request.
std::string RoffText(std::string_view text);

#endif  // VARNOK_FRONT_MANUAL_PAGE_H_
