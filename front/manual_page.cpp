/*
 * Builds a whole manual page as one string of roff source, appended section by section in the
 * order a reader meets them. Plain text goes through RoffText first, and the font changes and
 * macros are put around the result, so that only the markup keeps live backslashes. The option,
 * exit status and description sections are loops over tables declared elsewhere, while the
 * environment notes and the examples are written here. Each fragment ends with a line end, because
 * a roff request counts only at the start of a line.
 */
#include "front/manual_page.h"

#include "front/command_line.h"

namespace {

// The text is escaped before it is wrapped: the other way round, the backslash of the font change
// would be printed. "--yes" becomes \fB\-\-yes\fR.
std::string Bold(std::string_view text) {
  return "\\fB" + RoffText(text) + "\\fR";
}

std::string Italic(std::string_view text) {
  return "\\fI" + RoffText(text) + "\\fR";
}

// The tag must stay on one line, since .TP takes just the next input line as its tag. Short name y
// and long name yes give "-y, --yes", both names bold and the comma in roman.
std::string OptionTag(const OptionInfo& option) {
  std::string tag;
  // A null character marks an option without a short name; its tag starts at the long one.
  if (option.short_name != '\0') {
    tag = Bold(std::string("-") + option.short_name) + ", ";
  }
  tag += Bold(std::string("--") + option.long_name);
  if (option.value_name != nullptr) {
    tag.append(" ").append(Italic(option.value_name));
  }
  return tag;
}

// An example: what it is for, then the command as it is typed.
std::string Example(std::string_view purpose, std::string_view command) {
  // Between .nf and .fi the line breaks are kept, so a command of several lines appears as typed.
  // The command comes without a final line end, which is added here so that .fi starts its own
  // line.
  return ".PP\n" + RoffText(purpose) + "\n.PP\n.RS\n.nf\n" + RoffText(command) + "\n.fi\n.RE\n";
}

std::string Synopsis() {
  // .B makes the rest of its own line bold, so the brackets start on the next one. They nest
  // because each operand can be given only after the one before it.
  return ".B " + RoffText(kProgramName) + "\n[" + Italic("OPTION") + "]... [" + Italic("FROM") +
         " [" + Italic("TO") + " [" + Italic("INSTALL_SQL") + "]]]\n";
}

}  // namespace

std::string RoffText(std::string_view text) {
  std::string roff;
  // The start of the text counts as the start of a line, since callers put it right after a line
  // end. After a font change the guard is needless but harmless, because \& prints with no width.
  bool line_start = true;
  for (const char byte : text) {
    if (line_start && (byte == '.' || byte == '\'')) {
      roff += "\\&";
    }
    if (byte == '\\') {
      roff += "\\e";
    } else if (byte == '-') {
      roff += "\\-";
    } else {
      roff += byte;
    }
    line_start = byte == '\n';
  }
  return roff;
}

std::string ManualPage() {
  std::string page;
  // The empty argument holds the place of the date, so that the name and version, quoted together
  // as one argument, land in the field after it.
  page += ".TH VARNOK\\-CONVERT 1 \"\" \"" + RoffText(kProgramName) + " " + kProgramVersion +
          "\" \"User Commands\"\n";
  // Option names must not be hyphenated or stretched: they are copied as typed.
  page += ".nh\n.ad l\n";
  // The name, an escaped hyphen and a short description on a single line is the form that whatis
  // and apropos index.
  page += ".SH NAME\n" + RoffText(kProgramName) +
          " \\- carry the rows of an old SQLite database into a newer schema\n";
  page += ".SH SYNOPSIS\n" + Synopsis();

  page += ".SH DESCRIPTION\n";
  for (const char* paragraph : DescriptionParagraphs()) {
    page += ".PP\n" + RoffText(paragraph) + "\n";
  }

  page += ".SH OPTIONS\n";
  for (const OptionInfo& option : Options()) {
    page += ".TP\n" + OptionTag(option) + "\n" + RoffText(option.meaning) + "\n";
  }
  page += ".PP\n" + RoffText(kNamesParagraph) + "\n";

  page += ".SH EXIT STATUS\n";
  for (const ExitStatusInfo& exit_status : ExitStatuses()) {
    page += ".TP\n.B " + std::to_string(exit_status.status) + "\n" + RoffText(exit_status.meaning) +
            "\n";
  }

  page += ".SH ENVIRONMENT\n";
  page += ".TP\n.B NO_COLOR\n" +
          RoffText("When set to anything but the empty text, the lines carry no colour.") + "\n";
  page += ".TP\n.B TERM\n" +
          RoffText(
              "When it is \"dumb\", the lines carry no colour. Colour is used only on a "
              "terminal in any case: a log or a pipe gets the plain text.") +
          "\n";

  page += ".SH EXAMPLES\n";
  page += Example(
      "A scripted upgrade, for a deployment script or cron: the schema comes from "
      "install.sql when new.sdb has no tables, and nothing is read from standard input.",
      "varnok-convert --yes old.sdb new.sdb install.sql < /dev/null");
  page += Example(
      "The same from cron, silent when it succeeds: a run that fails prints the warnings "
      "it held back, then the error, so that cron mails the whole story. What a successful "
      "run warned about (the columns FROM has and TO lacks, the rows deleted) is hidden; "
      "--dry-run shows it.",
      "varnok-convert -y -qq old.sdb new.sdb install.sql < /dev/null");
  page += Example(
      "A look before the leap: the whole conversion runs into a temporary copy beside "
      "new.sdb, and both files stay as they are.",
      "varnok-convert --dry-run old.sdb new.sdb");
  // The C++ literal yields a backslash and a line end, which RoffText turns into \e and a line
  // end. A bare backslash there would make roff join the two lines.
  page += Example(
      "The new schema calls items inventory and email contact: carry both, and keep the "
      "version table that install.sql filled.",
      "varnok-convert --rename-table items=inventory \\\n"
      "    --rename-column accounts.email=contact \\\n"
      "    --keep-table version old.sdb new.sdb install.sql");
  page += Example(
      "The new schema adds a NOT NULL column and stores a URL in a new form: fill the one "
      "with a constant and compute the other from the old column, on the command line ...",
      "varnok-convert --set-column \"archive.server_host='example.org'\" \\\n"
      "    --set-column \"bundles.storage_uri=replace(file_url, 'https://cdn/', 'r2://')\" \\\n"
      "    old.sdb new.sdb install.sql");
  page += Example(
      "... or in a map file that the application ships beside its install.sql, one option a "
      "line, values as they are (no shell quoting); the data step runs after the copy, in the "
      "same transaction, from a path relative to the map file:",
      "# upgrade-15-to-16.map\n"
      "--set-column archive.server_host='example.org'\n"
      "--set-column bundles.storage_uri=replace(file_url, 'https://cdn/', 'r2://')\n"
      "--after-copy upgrade-15-to-16.sql\n"
      "\n"
      "varnok-convert -y --map upgrade-15-to-16.map old.sdb new.sdb install.sql");
  // The shell removes the single quotes, so the program receives the name with its double quotes
  // still on.
  page += Example("A table whose name holds a dot, written in double quotes:",
                  "varnok-convert --keep-table '\"app.version\"' old.sdb new.sdb");

  page += ".SH SEE ALSO\n.BR sqlite3 (1)\n";
  return page;
}
