// Which files a script may be read from: regular files only, each other kind
// named, and none of them waited on.

#include "database/script_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/database/database_fixture.h"

namespace {

using ScriptFileTest = DatabaseFixture;

// Holds the script path check to its exact answers: an empty problem means that the path may be
// read, and other text says why not. Real files, links, a FIFO and a socket are made in the
// fixture's folder, so the answers come from the file system. The last test repeats the check in a
// child process that has no right to read the file.
TEST_F(ScriptFileTest, OnlyARegularFileIsAScript) {
  WriteFile("fix.sql", "SELECT 1;");
  WriteFile("empty.sql", "");
  std::filesystem::create_directory(Path("folder"));
  std::filesystem::create_symlink(Path("fix.sql"), Path("link.sql"));
  std::filesystem::create_symlink(Path("folder"), Path("folder-link"));
  std::filesystem::create_symlink(Path("gone.sql"), Path("dangling.sql"));
  ASSERT_EQ(mkfifo(Path("fifo.sql").c_str(), 0600), 0);
  // A socket gets its entry in the folder only through bind, so it must be bound before the cases
  // run.
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Path("socket.sql");
  // strcpy checks no length; the strict comparison leaves room for the closing zero.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const struct {
    std::string path;
    std::string problem;
  } cases[] = {
      {Path("fix.sql"), ""},
      {Path("empty.sql"), ""},
      {Path("link.sql"), ""},
      {Path("missing.sql"), "No such file or directory"},
      {Path("dangling.sql"), "No such file or directory"},
      {Path("fix.sql/inner.sql"), "Not a directory"},
      {Path("folder"), "it is a folder"},
      {Path("folder-link"), "it is a folder"},
      {Path("fifo.sql"), "it is not a regular file"},
      {socket_path, "it is not a regular file"},
      {"/dev/null", "it is not a regular file"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ScriptFileProblem(c.path), c.problem);
  }
  close(listening);
}

TEST_F(ScriptFileTest, AScriptOpensAtItsStart) {
  WriteFile("fix.sql", "SELECT 1;");
  // The old text shows that a successful open clears the problem.
  std::string problem = "left from before";
  const database_detail::ScriptFile file =
      database_detail::OpenScriptFile(Path("fix.sql"), problem);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(problem, "");
  // Nine bytes are read into sixteen zeroed ones, so the text ends in a zero.
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, file.get()), 9u);
  EXPECT_STREQ(text, "SELECT 1;");
}

// Modes bind only an account other than root: the check runs as one.
TEST_F(ScriptFileTest, AFileTheAccountMayNotReadIsNamedSo) {
  WriteFile("secret.sql", "SELECT 1;");
  ASSERT_EQ(chmod(Path("secret.sql").c_str(), 0200), 0);
  // The folder lets the account reach the file: only the file's mode refuses.
  ASSERT_EQ(chmod(folder_.path().c_str(), 0711), 0);
  // Dropping root cannot be undone, so only a child does it.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: after setuid the process may no longer change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(2);
    }
    _exit(ScriptFileProblem(Path("secret.sql")) == "Permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 1 means another answer, 2 that root could not be dropped.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
