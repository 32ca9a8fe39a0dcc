/*
 * Converts names between bytes and wide characters without losing a byte the locale cannot decode.
 * DecodeCharacter takes one character off the front, or turns one byte into an escape;
 * WideFromBytes and WholeCharacters loop over it, and BytesFromWide turns the escapes back into
 * their bytes.
 */
#include "front/wide_text.h"

#include <algorithm>
#include <climits>
#include <cwchar>

namespace {

constexpr wchar_t kEscapeFirst = 0xDC00;
constexpr wchar_t kEscapeLast = 0xDCFF;
constexpr size_t kInvalid = static_cast<size_t>(-1);
constexpr size_t kIncomplete = static_cast<size_t>(-2);

bool IsEscapedByte(wchar_t character) {
  return character >= kEscapeFirst && character <= kEscapeLast;
}

wchar_t EscapedByte(char byte) {
  return static_cast<wchar_t>(kEscapeFirst + static_cast<unsigned char>(byte));
}

}  // namespace

// Each character is decoded from the initial shift state: right for UTF-8 and
// every single-byte character set.
size_t DecodeCharacter(std::string_view bytes, bool more_may_follow, wchar_t& character) {
  std::mbstate_t state{};
  wchar_t decoded = 0;
  const size_t length = std::mbrtowc(&decoded, bytes.data(), bytes.size(), &state);
  // The length limit ends the waiting: once MB_LEN_MAX bytes still make no character, the first is
  // escaped instead.
  if (length == kIncomplete && more_may_follow && bytes.size() < MB_LEN_MAX) {
    return 0;
  }
  // A decoded value inside the escape range is escaped too, or BytesFromWide would take it for a
  // single byte. One byte is used up, so decoding resumes at the next.
  if (length == kInvalid || length == kIncomplete || IsEscapedByte(decoded)) {
    character = EscapedByte(bytes.front());
    return 1;
  }
  character = decoded;
  return std::max<size_t>(length, 1);  // 0 stands for a NUL byte, which is one byte
}

std::string WholeCharacters(std::string text) {
  size_t whole = 0;
  wchar_t character = 0;
  while (whole < text.size()) {
    // Invalid bytes count as one each and are kept; a 0 marks a cut character. In UTF-8, "a"
    // followed by a lone 0xC3 comes back as "a".
    const size_t length = DecodeCharacter(std::string_view(text).substr(whole), true, character);
    if (length == 0) {
      break;
    }
    whole += length;
  }
  text.resize(whole);
  return text;
}

std::wstring WideFromBytes(std::string_view bytes) {
  std::wstring text;
  wchar_t character = 0;
  while (!bytes.empty()) {
    // With `false` the length is at least 1, so the loop always moves on.
    bytes.remove_prefix(DecodeCharacter(bytes, false, character));
    text += character;
  }
  return text;
}

std::string BytesFromWide(std::wstring_view text) {
  std::string bytes;
  char buffer[MB_LEN_MAX];
  for (const wchar_t character : text) {
    if (IsEscapedByte(character)) {
      bytes += static_cast<char>(character - kEscapeFirst);
      continue;
    }
    std::mbstate_t state{};
    const size_t length = std::wcrtomb(buffer, character, &state);
    if (length == kInvalid) {
      bytes += '?';
    } else {
      bytes.append(buffer, length);
    }
  }
  return bytes;
}
