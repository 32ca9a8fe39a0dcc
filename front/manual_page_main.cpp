// Writes the manual page to the file named by its one argument (a build step).

#include <cstdio>
#include <fstream>
#include <string>

#include "front/manual_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: manual_page_writer OUTPUT\n");
    return 2;
  }
  const std::string page = ManualPage();
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << page;
  file.close();
  if (!file) {
    std::fprintf(stderr, "manual_page_writer: cannot write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
