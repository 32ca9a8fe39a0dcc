// The Debian package as an operator gets it: make deb in a build of its own,
// the package's files and fields, lintian's verdict, an install into a
// throwaway root and the removal from it, and apt's answer whether the
// package installs here. Nothing is installed into the system itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/shell.h"
#include "tests/test_support.h"

namespace {

using e2e::RunShell;
using e2e::ShellQuoted;
using e2e::ShellRun;
using test_support::ReadFile;
using test_support::SplitLines;
using test_support::TempFolder;

const std::string kSourceDir = std::filesystem::path(VARNOK_EXAMPLES_DIR).parent_path().string();

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// make deb once for the whole test program, in a build folder beside the
// suite's own that later runs reuse; the package lands in `out`.
class PackageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = new TempFolder();
    built_ = new ShellRun(RunShell(
        "make -s -C " + ShellQuoted(kSourceDir) + " deb JOBS=2 MAKEFLAGS= MAKELEVEL= DEB_DIR=" +
            ShellQuoted(std::string(VARNOK_BUILD_DIR) + "/package-build") +
            " DEB_OUT=" + ShellQuoted(out_->path()) + "\n",
        *out_));
  }
  static void TearDownTestSuite() {
    delete built_;
    delete out_;
  }

  void SetUp() override { ASSERT_EQ(built_->status, 0) << built_->out << built_->err; }

  static std::string Architecture() {
    TempFolder folder;
    return Trimmed(RunShell("dpkg --print-architecture\n", folder).out);
  }

  static std::string Package() { return *out_ / ("varnok-convert_1.0_" + Architecture() + ".deb"); }

  static ShellRun Run(const std::string& script) {
    TempFolder folder;
    return RunShell(script, folder);
  }

  static inline TempFolder* out_ = nullptr;
  static inline ShellRun* built_ = nullptr;
};

// The name says version and architecture; the files are the tool, its
// manual page and completion, and the copyright and changelog, each where
// Debian keeps them, owned by root.
TEST_F(PackageTest, HoldsTheToolItsManualPageAndCompletion) {
  ASSERT_TRUE(std::filesystem::exists(Package())) << Package();
  const ShellRun listed =
      Run("dpkg-deb -c " + ShellQuoted(Package()) + " | awk '{ print $1, $2, $6 }'\n");
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(SplitLines(listed.out), (std::vector<std::string>{
                                        "drwxr-xr-x root/root ./usr/",
                                        "drwxr-xr-x root/root ./usr/bin/",
                                        "-rwxr-xr-x root/root ./usr/bin/varnok-convert",
                                        "drwxr-xr-x root/root ./usr/share/",
                                        "drwxr-xr-x root/root ./usr/share/bash-completion/",
                                        "drwxr-xr-x root/root ./usr/share/bash-completion/completions/",
                                        "-rw-r--r-- root/root ./usr/share/bash-completion/completions/varnok-convert",
                                        "drwxr-xr-x root/root ./usr/share/doc/",
                                        "drwxr-xr-x root/root ./usr/share/doc/varnok-convert/",
                                        "-rw-r--r-- root/root ./usr/share/doc/varnok-convert/changelog.gz",
                                        "-rw-r--r-- root/root ./usr/share/doc/varnok-convert/copyright",
                                        "drwxr-xr-x root/root ./usr/share/man/",
                                        "drwxr-xr-x root/root ./usr/share/man/man1/",
                                        "-rw-r--r-- root/root ./usr/share/man/man1/varnok-convert.1.gz",
                                    }));
}

// The dependencies are those of the binary, computed from it: the C and C++
// run-time and the three client libraries.
TEST_F(PackageTest, NamesItsFieldsAndTheBinarysDependencies) {
  const auto field = [](const std::string& name) {
    return Trimmed(Run("dpkg-deb -f " + ShellQuoted(Package()) + " " + name + "\n").out);
  };
  EXPECT_EQ(field("Package"), "varnok-convert");
  EXPECT_EQ(field("Version"), "1.0");
  EXPECT_EQ(field("Architecture"), Architecture());
  EXPECT_EQ(field("Section"), "database");
  EXPECT_TRUE(field("Maintainer").ends_with(">")) << field("Maintainer");
  EXPECT_TRUE(field("Description").starts_with("carry the rows of an old SQLite database"))
      << field("Description");
  const std::string depends = field("Depends");
  for (const char* library : {"libc6 ", "libstdc++6 ", "libsqlite3-0 ", "libpq5 ", "libedit2 "}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  }
}

TEST_F(PackageTest, LintianFindsNoErrorAndNoWarning) {
  const ShellRun lintian = Run("lintian --fail-on error,warning " + ShellQuoted(Package()) + "\n");
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
  for (const std::string& line : SplitLines(lintian.out)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

// dpkg installs it into an empty root of its own (whose dpkg knows no other
// package, so the dependencies are only reported) and removes it again.
TEST_F(PackageTest, InstallsIntoAFreshRootAndIsRemovedWhole) {
  TempFolder root;
  const std::string dpkg = "dpkg --root=" + ShellQuoted(root.path()) +
                           " --force-depends --force-script-chrootless ";
  const ShellRun installed = RunShell(
      "mkdir -p var/lib/dpkg/info var/lib/dpkg/updates && : > var/lib/dpkg/status && " + dpkg +
          "-i " + ShellQuoted(Package()) + "\n",
      root);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_EQ(Trimmed(RunShell(dpkg + "-s varnok-convert | sed -n 's/^Status: //p'\n", root).out),
            "install ok installed");

  const ShellRun version = RunShell("usr/bin/varnok-convert --version\n", root);
  EXPECT_EQ(version.out, "varnok-convert 1.0\n");
  const ShellRun page = RunShell("gzip -dc usr/share/man/man1/varnok-convert.1.gz\n", root);
  EXPECT_EQ(page.out, ReadFile(std::string(VARNOK_BUILD_DIR) + "/varnok-convert.1"));
  EXPECT_EQ(ReadFile(root / "usr/share/bash-completion/completions/varnok-convert"),
            ReadFile(kSourceDir + "/completion/varnok-convert.bash"));
  const ShellRun changelog = RunShell("gzip -dc usr/share/doc/varnok-convert/changelog.gz\n", root);
  EXPECT_TRUE(changelog.out.starts_with("varnok-convert (1.0) ")) << changelog.out;

  const ShellRun removed = RunShell(dpkg + "-r varnok-convert\n", root);
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  const ShellRun left = RunShell("find usr -type f 2>/dev/null\n", root);
  EXPECT_EQ(left.out, "");
}

// apt, asked without changing anything, would install it here: every
// dependency is one this system can meet.
TEST_F(PackageTest, AptWouldInstallItHere) {
  const ShellRun apt = Run("apt-get --simulate install " + ShellQuoted(Package()) + "\n");
  EXPECT_EQ(apt.status, 0) << apt.out << apt.err;
  EXPECT_NE(apt.out.find("Inst varnok-convert (1.0"), std::string::npos) << apt.out;
}

}  // namespace
