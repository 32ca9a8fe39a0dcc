// The real binary's command line: help, version and usage errors answer
// before anything starts; the manual page renders; an install into a staging
// folder places the binary and the page.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/program.h"
#include "tests/test_support.h"

namespace {

using test_support::ReadFile;
using test_support::SplitLines;
using test_support::TempFolder;

// Runs a program as a child process and compares its exit status, standard output and standard
// error with exact or partial expectations. RunWith does the launching, and RunConverter and
// RunMake call it with the converter or with make; each result comes back as a Finished that holds
// its own copies of the output. The command line tests look at help, version and usage errors, and
// the manual page is rendered through man. The install test runs make install into a staging
// folder, reads the section names of the placed binary, runs it, then uninstalls twice, so its
// steps depend on their order.
struct Finished {
  int status = -1;  // -1: killed at the deadline or never started
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` in `folder`, standard input a file holding
// `input`, each output stream in a file of its own and `environment`
// ("NAME=value") added to the test's. A program that does
// not end within e2e::Program::kDeadline is killed.
Finished RunWith(const std::string& program, const std::vector<std::string>& arguments,
                 const TempFolder& folder, const std::string& input = "\n\n\n",
                 const std::vector<std::string>& environment = {}) {
  // The stream files lie in the working folder itself and are truncated by each run. A test may
  // run several programs in one folder, but a folder whose contents are to be listed must not be
  // the one passed here.
  const std::string out_file = folder / ".stdout";
  const std::string err_file = folder / ".stderr";
  const std::string in_file = folder / ".stdin";
  test_support::WriteFile(in_file, input);
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers lead into the strings of `words`, so `words` must be complete before this loop
  // and stay untouched until execv. They are taken from non-const strings because execv wants
  // plain char pointers.
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);

  Finished finished;
  const pid_t child = fork();
  if (child == 0) {
    // The streams are opened before the chdir, so their paths are resolved from the test's own
    // directory. The execv below comes after it, so a relative `program` would be looked up from
    // `folder`.
    const int in = open(in_file.c_str(), O_RDONLY);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 ||
        dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
        chdir(folder.path().c_str()) != 0) {
      // _exit skips the exit handlers and the stdio buffers that the child inherited from the test
      // process, which would otherwise run or be flushed a second time. A failed setup shows up as
      // status 127, not as -1.
      _exit(127);
    }
    for (const std::string& setting : environment) {
      // The split is at the first '=', so a value may hold more of them, and "MAKEFLAGS=" sets an
      // empty value. An entry needs its '=': without one, find gives npos, npos + 1 wraps to 0,
      // and the whole text becomes both name and value.
      const size_t equals = setting.find('=');
      setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with status
  // -1 and empty output.
  if (child < 0) {
    ADD_FAILURE() << "cannot start " << program;
    return finished;
  }
  const auto deadline = std::chrono::steady_clock::now() + e2e::Program::kDeadline;
  int wait_status = 0;
  // With WNOHANG, waitpid returns 0 as long as the child is still running, which lets the loop
  // check the deadline between polls.
  while (waitpid(child, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // This wait blocks until the killed child is reaped, so no zombie remains and wait_status
      // records the signal.
      waitpid(child, &wait_status, 0);
      ADD_FAILURE() << program << " did not end";
      break;
    }
    usleep(10000);
  }
  // Death by any signal gives -1, a crash of the program as well as the kill at the deadline.
  finished.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  // Read only after the child has ended, when everything it wrote itself is in the files. After a
  // kill they hold what was written up to then.
  finished.out = ReadFile(out_file);
  finished.err = ReadFile(err_file);
  return finished;
}

// Standard input is the default of three empty lines, so a dialogue started by mistake reads those
// and then the end of the input, and does not wait for a terminal.
Finished RunConverter(const std::vector<std::string>& arguments, const TempFolder& folder) {
  return RunWith(VARNOK_CONVERTER_BINARY, arguments, folder);
}

const char kUsageLine[] = "Usage: varnok-convert [OPTION]... [FROM [TO [INSTALL_SQL]]]\n";

TEST(CommandLine, HelpPrintsTheUsageToStandardOutputAndStartsNothing) {
  TempFolder folder;
  const Finished help = RunConverter({"--help"}, folder);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(kUsageLine)) << help.out;
  for (const char* expected :
       {"-y, --yes", "-n, --dry-run", "-q, --quiet", "--rename-table", "--rename-column",
        "--keep-table", "-h, --help", "-V, --version", "Exit status:", "  130  interrupted"}) {
    EXPECT_NE(help.out.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(help.out.find("~ VARNOK"), std::string::npos) << "the dialogue started";
  EXPECT_EQ(help.err, "");

  const Finished short_help = RunConverter({"-h"}, folder);
  EXPECT_EQ(short_help.status, 0);
  EXPECT_EQ(short_help.out, help.out);
  EXPECT_EQ(short_help.err, "");
}

TEST(CommandLine, VersionPrintsTheNameAndVersion) {
  TempFolder folder;
  for (const char* option : {"--version", "-V"}) {
    const Finished version = RunConverter({option}, folder);
    EXPECT_EQ(version.status, 0) << option;
    EXPECT_EQ(version.out, "varnok-convert 1.0\n") << option;
    EXPECT_EQ(version.err, "") << option;
  }
}

// Each mistake is reported in two lines on stderr with status 2, before the
// banner and before any file is opened: the paths given are not created.
TEST(CommandLine, AUsageErrorExitsWith2BeforeAnythingStarts) {
  // In '-yx' the message names only the x: short options may be joined, and the known y before it
  // is no mistake.
  const struct {
    std::vector<std::string> arguments;
    std::string first_line;
  } cases[] = {
      {{"--frobnicate", "from.sdb", "to.sdb"}, "varnok-convert: unknown option '--frobnicate'"},
      {{"from.sdb", "to.sdb", "-yx"}, "varnok-convert: unknown option '-x'"},
      {{"from.sdb", "to.sdb", "--rename-table"},
       "varnok-convert: option '--rename-table' needs a value: OLD=NEW"},
      {{"--keep-table", "main.version", "from.sdb", "to.sdb"},
       "varnok-convert: '--keep-table main.version': unexpected '.' (a name holding '.', '=' "
       "or '\"' is written in double quotes)"},
      {{"from.sdb", "to.sdb", "install.sql", "extra.sdb"},
       "varnok-convert: too many paths: 'extra.sdb' would be a fourth (FROM, TO and "
       "INSTALL_SQL at most)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.arguments));
    // A new folder for each case, so that a database created by one case cannot show up in the
    // checks of the next.
    TempFolder folder;
    const Finished finished = RunConverter(test.arguments, folder);
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(SplitLines(finished.err),
              (std::vector<std::string>{test.first_line, "Try 'varnok-convert --help'."}));
    // The paths are relative and the child runs in `folder`, so this is where the converter would
    // have created them.
    EXPECT_FALSE(std::filesystem::exists(folder / "from.sdb"));
    EXPECT_FALSE(std::filesystem::exists(folder / "to.sdb"));
  }
}

// ---------------------------------------------------------------- manual page and install

const char* ManProgram() {
  // execv does not search PATH, so a full path is needed. The candidates are string literals, so
  // the returned pointer stays valid.
  for (const char* candidate : {"/usr/bin/man", "/bin/man"}) {
    if (access(candidate, X_OK) == 0) {
      return candidate;
    }
  }
  return nullptr;
}

TEST(ManualPage, RendersWithEveryOptionAndExitStatus) {
  const char* man = ManProgram();
  ASSERT_NE(man, nullptr) << "man is missing: scripts/setup.sh test installs man-db";
  TempFolder folder;
  // Plain ASCII at a known width; --warnings makes groff report any macro or
  // escape it does not understand.
  const Finished rendered = RunWith(man, {"--warnings", "-l", VARNOK_MANUAL_PAGE}, folder, "",
                                    {"MANWIDTH=80", "LC_ALL=C", "MANPAGER=cat", "PAGER=cat"});
  EXPECT_EQ(rendered.status, 0);
  // Warnings go to standard error and need not change the exit status, so this check is what makes
  // --warnings count.
  EXPECT_EQ(rendered.err, "");
  const std::string& page = rendered.out;
  for (const char* expected : {"NAME",
                               "varnok-convert - carry the rows",
                               "SYNOPSIS",
                               "varnok-convert [OPTION]... [FROM [TO [INSTALL_SQL]]]",
                               "DESCRIPTION",
                               "OPTIONS",
                               "-y, --yes",
                               "-n, --dry-run",
                               "-q, --quiet",
                               "--rename-table OLD=NEW",
                               "--rename-column TABLE.OLD=NEW",
                               "--keep-table NAME",
                               "-h, --help",
                               "-V, --version",
                               "EXIT STATUS",
                               "ENVIRONMENT",
                               "NO_COLOR",
                               "TERM",
                               "EXAMPLES",
                               "varnok-convert --yes old.sdb new.sdb install.sql",
                               "varnok-convert --dry-run old.sdb new.sdb",
                               "varnok-convert --rename-table items=inventory",
                               "SEE ALSO",
                               "sqlite3(1)"}) {
    EXPECT_NE(page.find(expected), std::string::npos) << expected << " in:\n" << page;
  }
  for (const char* status : {"0", "1", "2", "130"}) {
    // The line break and indentation before the number and the space after it tie the match to a
    // whole entry: "1" is not found in the line of "130".
    EXPECT_NE(page.find("\n       " + std::string(status) + " "), std::string::npos) << status;
  }
}

// The names of the sections of the ELF file `path`: a stripped binary has no
// symbol table and no debugging information.
std::vector<std::string> SectionNames(const std::string& path) {
  const std::string image = ReadFile(path);
  std::vector<std::string> names;
  Elf64_Ehdr header{};
  // A file too short for an ELF header gives an empty list, in which HasSection finds nothing.
  if (image.size() < sizeof header) {
    return names;
  }
  std::memcpy(&header, image.data(), sizeof header);
  const auto section = [&](size_t index) {
    Elf64_Shdr entry{};
    // The section headers form an array that starts at e_shoff, so entry 2 begins two header sizes
    // after it. An entry that would reach past the end of the file comes back zeroed.
    const size_t at = header.e_shoff + index * sizeof entry;
    if (at + sizeof entry <= image.size()) {
      std::memcpy(&entry, image.data() + at, sizeof entry);
    }
    return entry;
  };
  // Section names are not in the headers: sh_name is an offset into the string table section whose
  // index is e_shstrndx.
  const Elf64_Shdr strings = section(header.e_shstrndx);
  for (size_t index = 0; index < header.e_shnum; ++index) {
    const size_t at = strings.sh_offset + section(index).sh_name;
    if (at < image.size()) {
      // The name runs to its null byte; c_str ends the image with one, so even an unterminated
      // last name stops there.
      names.emplace_back(image.c_str() + at);
    }
  }
  return names;
}

bool HasSection(const std::vector<std::string>& sections, const std::string& name) {
  return std::find(sections.begin(), sections.end(), name) != sections.end();
}

// The project's Makefile, run as an operator runs it: a make of our own, not
// a part of any make that runs the tests.
Finished RunMake(const std::vector<std::string>& arguments, const TempFolder& work) {
  // -s keeps make from echoing its commands, so the output can be compared exactly with what the
  // recipes print.
  std::vector<std::string> words = {
      "-s", "-C", std::filesystem::path(VARNOK_EXAMPLES_DIR).parent_path().string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // Without these empty values, a make that runs the tests would hand its own flags and nesting
  // level down to this one.
  return RunWith("/usr/bin/make", words, work, "", {"MAKEFLAGS=", "MAKELEVEL="});
}

std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) {
      files.push_back(entry.path().string());
    }
  }
  // Directory iteration has no fixed order; sorting lets the result be compared with a list
  // written in path order.
  std::sort(files.begin(), files.end());
  return files;
}

// make install into a temporary DESTDIR, then make uninstall without the
// build (as after make clean): the list of what was placed lives beside it.
TEST(Install, PlacesAStrippedBinaryAndTheManualPageAndUninstallsWithoutTheBuild) {
  TempFolder stage;
  // The stream files of each run go here, so that `stage` holds nothing but what make placed.
  TempFolder work;
  const std::string destdir = "DESTDIR=" + stage.path();
  const Finished installed =
      RunMake({"install", destdir, "PREFIX=/usr/local", "BUILD_DIR=" VARNOK_BUILD_DIR}, work);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  const std::string binary = stage / "usr/local/bin/varnok-convert";
  const std::string completion = stage / "usr/local/share/bash-completion/completions/varnok-convert";
  const std::string page = stage / "usr/local/share/man/man1/varnok-convert.1";
  const std::string list = stage / "usr/local/share/varnok-convert/installed-files.txt";
  ASSERT_EQ(FilesUnder(stage.path()), (std::vector<std::string>{binary, completion, page, list}));
  EXPECT_EQ(ReadFile(page), ReadFile(VARNOK_MANUAL_PAGE));
  EXPECT_EQ(ReadFile(completion),
            ReadFile(std::filesystem::path(VARNOK_EXAMPLES_DIR).parent_path() /
                     "completion/varnok-convert.bash"));
  // The list names each file where it is once the staging folder is gone.
  EXPECT_EQ(SplitLines(ReadFile(list)),
            (std::vector<std::string>{"/usr/local/bin/varnok-convert",
                                      "/usr/local/share/bash-completion/completions/varnok-convert",
                                      "/usr/local/share/man/man1/varnok-convert.1",
                                      "/usr/local/share/varnok-convert/installed-files.txt"}));

  const std::vector<std::string> built = SectionNames(VARNOK_CONVERTER_BINARY);
  const std::vector<std::string> stripped = SectionNames(binary);
  // Finding .text in both shows that the section names were really read. Otherwise an empty list
  // would pass the checks for absent sections below.
  ASSERT_TRUE(HasSection(built, ".text") && HasSection(stripped, ".text"));
  // The built binary still has its symbol table, so its absence from the installed one is the work
  // of the install.
  EXPECT_TRUE(HasSection(built, ".symtab"));
  EXPECT_FALSE(HasSection(stripped, ".symtab"));
  EXPECT_FALSE(HasSection(stripped, ".debug_info"));
  const Finished version = RunWith(binary, {"--version"}, work);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "varnok-convert 1.0\n");

  // Nothing creates this folder, so the uninstall has no build to draw on.
  const std::string no_build = "BUILD_DIR=" + (work / "cleaned-build");
  const Finished uninstalled = RunMake({"uninstall", destdir, "PREFIX=/usr/local", no_build}, work);
  EXPECT_EQ(uninstalled.status, 0) << uninstalled.err;
  EXPECT_EQ(SplitLines(uninstalled.out),
            (std::vector<std::string>{"Removed " + binary, "Removed " + completion,
                                      "Removed " + page, "Removed " + list}));
  EXPECT_EQ(FilesUnder(stage.path()), std::vector<std::string>{});
  // FilesUnder leaves out directories, so an empty one left behind has to be looked for by name.
  EXPECT_FALSE(std::filesystem::exists(stage / "usr/local/share/varnok-convert"));

  // The first uninstall removed the list as well, so a repeat finds nothing to do, says so and
  // still succeeds.
  const Finished again = RunMake({"uninstall", destdir, "PREFIX=/usr/local", no_build}, work);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Nothing to uninstall: there is no " + list + ".\n");
}

}  // namespace
