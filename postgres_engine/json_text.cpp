/*
 * Checks a JSON text by recursive descent, without building a tree, and on request notes whether
 * an object repeats a key. ReadValue picks a method by the first character, and objects and arrays
 * call it again for what they hold. The methods share one position that never moves back, so a
 * false from one of them ends the whole read. Keys are gathered on a stack that all open objects
 * share, and each object checks and removes its own part when it closes.
 */
#include "postgres_engine/json_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "postgres_engine/text_chars.h"

using pg_text::IsDigit;
using pg_text::IsHex;
using pg_text::Lower;

namespace {

// Deeper JSON is the server's to judge.
constexpr int kDeepestJson = 1000;

// JSON's syntax as PostgreSQL reads it. A text this side is unsure of (a
// \u escape of a surrogate or of U+0000, deep nesting, a number beyond
// numeric's exponents) counts as unreadable, and goes to the server.
class JsonReader {
 public:
  JsonReader(std::string_view text, bool find_duplicate_keys)
      : text_(text), find_duplicates_(find_duplicate_keys) {}

  bool Read() {
    SkipBlanks();
    if (!ReadValue(0)) {
      return false;
    }
    SkipBlanks();
    // Anything left after the one top-level value makes the text unreadable, as in "1 2".
    return at_ == text_.size();
  }
  bool has_duplicate_keys() const { return duplicates_; }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool ReadWord(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }
  bool ReadValue(int depth) {
    // The limit also bounds the recursion, and so the call stack. The outermost value has depth 0,
    // so 1001 nested arrays are read and 1002 are not.
    if (at_ >= text_.size() || depth > kDeepestJson) {
      return false;
    }
    switch (text_[at_]) {
      case '{':
        return ReadObject(depth);
      case '[':
        return ReadArray(depth);
      case '"':
        return ReadString(nullptr);
      case 't':
        return ReadWord("true");
      case 'f':
        return ReadWord("false");
      case 'n':
        return ReadWord("null");
      default:
        // Any other character lands here too and fails for want of a digit. This is also how the
        // trailing comma in [1,] is caught: after the comma a value is due, and ']' is none.
        return ReadNumber();
    }
  }
  bool ReadObject(int depth) {
    ++at_;
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    // This object's keys are keys_[first...]; a nested object's come after
    // them and are gone again when it ends.
    const std::size_t first = keys_.size();
    while (true) {
      SkipBlanks();
      std::string* key = nullptr;
      if (find_duplicates_) {
        // The pointer holds only until keys_ grows again. ReadString is done with it before
        // ReadValue can reach a nested object that adds keys.
        key = &keys_.emplace_back();
      }
      if (at_ >= text_.size() || text_[at_] != '"' || !ReadString(key)) {
        return false;
      }
      SkipBlanks();
      if (at_ >= text_.size() || text_[at_] != ':') {
        return false;
      }
      ++at_;
      SkipBlanks();
      if (!ReadValue(depth + 1)) {
        return false;
      }
      SkipBlanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        if (find_duplicates_) {
          FindDuplicateKeys(first);
        }
        return true;
      }
      return false;
    }
  }
  // Sorting puts equal keys side by side, so comparing neighbours is enough. In
  // {"a":{"a":1},"b":2} the inner object starts at index 1 and checks only its own "a"; the resize
  // then leaves the outer "a" for the outer object, so nothing is reported. The flag, once set,
  // stays set.
  void FindDuplicateKeys(std::size_t first) {
    const auto begin = keys_.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(begin, keys_.end());
    duplicates_ = duplicates_ || std::adjacent_find(begin, keys_.end()) != keys_.end();
    keys_.resize(first);
  }
  bool ReadArray(int depth) {
    ++at_;
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    while (true) {
      SkipBlanks();
      if (!ReadValue(depth + 1)) {
        return false;
      }
      SkipBlanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return true;
      }
      return false;
    }
  }
  // A string; its decoded characters into `decoded` when it is given.
  bool ReadString(std::string* decoded) {
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      // Control characters must be escaped inside a JSON string. The cast keeps bytes of 0x80 and
      // above, parts of UTF-8 characters, from counting as negative where char is signed.
      if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      if (c != '\\') {
        if (decoded) {
          *decoded += c;
        }
        ++at_;
        continue;
      }
      if (at_ + 1 >= text_.size()) {
        return false;
      }
      const char escaped = text_[at_ + 1];
      at_ += 2;
      constexpr std::string_view kEscapes = "\"\\/bfnrt";
      constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
      // The two strings run in parallel: the letter at an index of kEscapes stands for the
      // character at the same index of kMeanings, so 'n' gives a line feed. Both must keep the
      // same order.
      if (const std::size_t which = kEscapes.find(escaped); which != std::string_view::npos) {
        if (decoded) {
          *decoded += kMeanings[which];
        }
        continue;
      }
      if (escaped != 'u' || at_ + 4 > text_.size()) {
        return false;
      }
      uint32_t code = 0;
      for (int k = 0; k < 4; ++k, ++at_) {
        const char h = text_[at_];
        if (!IsHex(h)) {
          return false;
        }
        // Each digit shifts the earlier ones by four bits: 00e9 runs through 0, 0, 14 and ends at
        // 233.
        code = code * 16 + static_cast<uint32_t>(IsDigit(h) ? h - '0' : Lower(h) - 'a' + 10);
      }
      if (code == 0 || (code >= 0xd800 && code <= 0xdfff)) {
        return false;
      }
      if (decoded) {
        AppendUtf8(*decoded, code);
      }
    }
    return false;
  }
  // Needs no four-byte form, as four hex digits reach at most U+FFFF. U+00E9 becomes the bytes c3
  // a9, U+20AC the bytes e2 82 ac.
  static void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  bool ReadDigits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && IsDigit(text_[at_])) {
      ++at_;
    }
    return at_ > start;
  }
  bool ReadNumber() {
    if (at_ < text_.size() && text_[at_] == '-') {
      ++at_;
    }
    // A leading zero stands alone, as JSON requires: in 012 the 1 is left over, and the check at
    // the end rejects it.
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!ReadDigits()) {
      return false;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!ReadDigits()) {
        return false;
      }
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
        ++at_;
      }
      const std::size_t start = at_;
      // Counts the digits as written, leading zeros included: 1e999 is read, while 1e1000 and
      // 1e0001 are left to the server.
      if (!ReadDigits() || at_ - start > 3) {
        return false;
      }
    }
    // A digit, letter or point right after the number makes one bad token.
    return at_ >= text_.size() || !(IsDigit(text_[at_]) || text_[at_] == '.' ||
                                    (Lower(text_[at_]) >= 'a' && Lower(text_[at_]) <= 'z'));
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool find_duplicates_;
  bool duplicates_ = false;
  std::vector<std::string> keys_;
};

}  // namespace

JsonReading ReadJsonText(std::string_view text, bool find_duplicate_keys) {
  JsonReader reader(text, find_duplicate_keys);
  JsonReading reading;
  reading.readable = reader.Read();
  // The flag may already be set by an inner object when a later error stops the read, so it counts
  // only for a text that was read to its end.
  reading.duplicate_keys = reading.readable && reader.has_duplicate_keys();
  return reading;
}
