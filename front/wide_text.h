// Text between the bytes of a name and the wide characters of the locale
// (LC_CTYPE). Names are bytes; the line editor works in wide characters, and
// a name must come back from it byte for byte, whatever the locale.

#ifndef VARNOK_FRONT_WIDE_TEXT_H_
#define VARNOK_FRONT_WIDE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

// A byte that starts no character of the locale, and a character cut short
// at the end, become one escaped byte each: the wide character U+DC00 + the
// byte's value (U+DC80..U+DCFF for bytes 0x80..0xFF), which no locale decodes
// to, so that BytesFromWide(WideFromBytes(b)) == b for any b. A wide
// character that the locale cannot encode and that is no escaped byte (the
// editor never makes one from what is typed) becomes '?'.
std::wstring WideFromBytes(std::string_view bytes);
std::string BytesFromWide(std::wstring_view text);

// Decodes the character at the start of `bytes` (not empty) into `character`
// and returns how many bytes it took; 0 when the bytes begin a character that
// the next ones may complete and `more_may_follow`. A byte that starts no
// character of the locale becomes one escaped byte, as in WideFromBytes.
// For a reader that gets its bytes one at a time.
std::size_t DecodeCharacter(std::string_view bytes, bool more_may_follow, wchar_t& character);

// `text` without a character cut short at its end: names that share only the
// first byte of "ä" and "ü" share no character.
std::string WholeCharacters(std::string text);

#endif  // VARNOK_FRONT_WIDE_TEXT_H_
