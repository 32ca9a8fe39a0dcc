// Reading what a child process writes to a pipe or a pseudo-terminal while it
// runs, for the tests that watch a real program or a forked child.
//
// Every wait has a generous deadline, so a child that hangs or never prints
// what is expected fails the test instead of blocking it; how long anything
// takes is never checked.

#ifndef VARNOK_TESTS_CHILD_OUTPUT_H_
#define VARNOK_TESTS_CHILD_OUTPUT_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace test_support {

// Appends to `output` what `fd` (a pipe or a terminal) delivers within
// `wait_ms`. False once the other end is closed; true after a quiet wait.
inline bool ReadAvailable(int fd, int wait_ms, std::string& output) {
  pollfd ready{fd, POLLIN, 0};
  const int polled = poll(&ready, 1, wait_ms);
  if (polled < 0) {
    return errno == EINTR;
  }
  if (polled == 0) {
    return true;
  }
  char buffer[65536];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  if (count <= 0) {
    return false;
  }
  output.append(buffer, static_cast<size_t>(count));
  return true;
}

// Calls `read_some` (which appends to `output` and returns false once its
// source is closed) until `text` appears in `output` at or after `seen`, then
// moves `seen` past the match. Fails, with what came instead, when the source
// closes or `limit` passes first.
template <typename ReadSome>
testing::AssertionResult WaitForText(const std::string& text, const std::string& output,
                                     size_t& seen, std::chrono::steady_clock::duration limit,
                                     const char* shown_as, ReadSome read_some) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const size_t at = output.find(text, seen);
    if (at != std::string::npos) {
      seen = at + text.size();
      return testing::AssertionSuccess();
    }
    if (std::chrono::steady_clock::now() > deadline || !read_some()) {
      return testing::AssertionFailure() << "never showed \"" << text << "\"; " << shown_as << ":\n"
                                         << output.substr(seen);
    }
  }
}

// Appends to `output` everything `fd` delivers until its other end is closed
// (for a terminal: until the child that holds it ends). Fails, with what came,
// when `limit` passes first.
inline testing::AssertionResult ReadUntilClosed(int fd, std::chrono::steady_clock::duration limit,
                                                std::string& output) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (ReadAvailable(fd, 100, output)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return testing::AssertionFailure() << "never closed; it delivered:\n" << output;
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace test_support

#endif  // VARNOK_TESTS_CHILD_OUTPUT_H_
