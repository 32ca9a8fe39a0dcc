/*
 * Fills strings from a caller's generator and writes integers as fixed-width hexadecimal, so each
 * result depends only on the arguments and the generator's state.
 */
#include "bench/random_data.h"

#include <cstdio>
#include <cstring>

namespace bench {

std::string RandomBytes(Random& random, size_t length) {
  std::string bytes(length, '\0');
  size_t at = 0;
  // Eight bytes per draw: the blob shape makes more than a gigabyte of these.
  for (; at + sizeof(uint64_t) <= length; at += sizeof(uint64_t)) {
    const uint64_t word = random.Next();
    std::memcpy(bytes.data() + at, &word, sizeof word);
  }
  // At most seven bytes remain, each taking a whole draw: length 13 uses one word and five single
  // bytes.
  for (; at < length; ++at) {
    bytes[at] = static_cast<char>(random.Next() & 0xff);
  }
  return bytes;
}

std::string RandomLetters(Random& random, size_t length) {
  std::string letters(length, 'a');
  for (char& letter : letters) {
    letter = static_cast<char>('a' + random.Next() % 26);
  }
  return letters;
}

std::string Hex(uint64_t value) {
  // Sixteen digits and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace bench
