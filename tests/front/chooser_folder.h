// The folder the chooser's tests complete names in and pick files from: two
// databases that share a beginning, a text file, a hidden database and a
// subfolder with one database in it.

#ifndef VARNOK_TESTS_FRONT_CHOOSER_FOLDER_H_
#define VARNOK_TESTS_FRONT_CHOOSER_FOLDER_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "front/path_completion.h"
#include "tests/test_support.h"

namespace front_test {

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::WriteFile(folder_ / "alpha.sdb", "");
    test_support::WriteFile(folder_ / "alpine.SDB", "");
    test_support::WriteFile(folder_ / "notes.txt", "");
    test_support::WriteFile(folder_ / ".hidden.sdb", "");
    std::filesystem::create_directory(folder_ / "saves");
    test_support::WriteFile(folder_ / "saves/game.sdb", "");
  }

  Completion Complete(const std::string& typed, const char* pattern = "*.SDB") const {
    return CompletePath(typed, pattern, folder_.path(), folder_.path());
  }

  test_support::TempFolder folder_;
};

}  // namespace front_test

#endif  // VARNOK_TESTS_FRONT_CHOOSER_FOLDER_H_
