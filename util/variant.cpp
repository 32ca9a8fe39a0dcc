/*
 * Holds one stored value and caches its conversions to the other types. A setter writes its own
 * representation and then calls MarkStored, which invalidates the other three; a getter whose flag
 * is unset converts from the representation named by type_, keeps the result and sets the flag.
 * Each conversion thus starts from the stored value, not from another cached one. Since getters
 * write to the object, threads that share a Variant need locking even for reading.
 */
#include "util/variant.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "util/numeric.h"
#include "util/parse_number.h"
#include "util/text.h"

namespace {

// Large enough for any value of "%i" or "%lf" (the widest double needs 316).
constexpr size_t kFormatBufferSize = 1024;

std::string FormatInt(int32_t value) {
  std::array<char, kFormatBufferSize> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%i", value);
  return std::string(buffer.data());
}

// "%lf" writes six decimals, so the text can lose precision: 0.1234567 becomes "0.123457" and 1e-9
// becomes "0.000000". The decimal separator follows the C locale in force.
std::string FormatFloat(double value) {
  // Spelled out rather than left to the C library, which may write "-nan".
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  std::array<char, kFormatBufferSize> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%lf", value);
  return std::string(buffer.data());
}

// Whether the text opens with a non-zero decimal integer, read the way "%d"
// reads one. Only zero against non-zero matters, so the digits are never
// summed and no length of digits can overflow.
bool StartsWithNonZeroInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsAsciiSpace(text[i])) {
    ++i;
  }
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') {
      return true;
    }
  }
  return false;
}

// The words must make up the whole text, so " yes" is false, while the integer test skips leading
// whitespace and ignores what follows the digits.
bool TextReadsTrue(const std::string& text) {
  const std::string lower = ToLower(text);
  if (lower == "yes" || lower == "true" || lower == "enabled") {
    return true;
  }
  return StartsWithNonZeroInteger(text);
}

}  // namespace

Variant::Variant() {
  SetInt(0);
}
Variant::Variant(int32_t value) {
  SetInt(value);
}
Variant::Variant(double value) {
  SetFloat(value);
}
Variant::Variant(bool value) {
  SetBool(value);
}
// A null pointer (a database NULL, say) reads as the empty text.
Variant::Variant(const char* value) {
  SetString(value != nullptr ? value : "");
}
Variant::Variant(const std::string& value) {
  SetString(value);
}

// Leaves exactly one flag set. The other fields keep their old contents, which the getters
// overwrite before returning them. Setters rely on this call to discard conversions of the
// previous value.
void Variant::MarkStored(Type type) {
  type_ = type;
  has_int_ = type == Int;
  has_float_ = type == Float;
  has_text_ = type == String;
  has_bool_ = type == Bool;
}

Variant& Variant::SetInt(int32_t value) {
  int_value_ = value;
  MarkStored(Int);
  return *this;
}

Variant& Variant::SetFloat(double value) {
  float_value_ = value;
  MarkStored(Float);
  return *this;
}

Variant& Variant::SetString(const std::string& value) {
  text_value_ = value;
  MarkStored(String);
  return *this;
}

Variant& Variant::SetBool(bool value) {
  bool_value_ = value;
  MarkStored(Bool);
  return *this;
}

int32_t Variant::GetInt() {
  if (!has_int_) {
    has_int_ = true;
    switch (type_) {
      case Float:
        int_value_ = TruncateToInt32(float_value_);
        break;
      case String:
        int_value_ = TruncateToInt32(ParseNumber(text_value_));
        break;
      case Bool:
        int_value_ = bool_value_ ? 1 : 0;
        break;
      // Not reached, since a stored integer has has_int_ set; the case keeps the switch complete
      // over Type. The other getters have a matching case.
      case Int:
        break;
    }
  }
  return int_value_;
}

double Variant::GetFloat() {
  if (!has_float_) {
    has_float_ = true;
    switch (type_) {
      case Int:
        // Exact, as a double represents each 32-bit integer without rounding.
        float_value_ = static_cast<double>(int_value_);
        break;
      case String:
        float_value_ = ParseNumber(text_value_);
        break;
      case Bool:
        float_value_ = bool_value_ ? 1.0 : 0.0;
        break;
      case Float:
        break;
    }
  }
  return float_value_;
}

// Returns a copy, so the caller's string is unaffected by a later store.
std::string Variant::GetString() {
  if (!has_text_) {
    has_text_ = true;
    switch (type_) {
      case Int:
        text_value_ = FormatInt(int_value_);
        break;
      case Float:
        text_value_ = FormatFloat(float_value_);
        break;
      case Bool:
        // TextReadsTrue accepts "yes" and rejects "no", so a boolean survives a round trip through
        // text.
        text_value_ = bool_value_ ? "yes" : "no";
        break;
      case String:
        break;
    }
  }
  return text_value_;
}

bool Variant::GetBool() {
  if (!has_bool_) {
    has_bool_ = true;
    switch (type_) {
      case Int:
        bool_value_ = int_value_ != 0;
        break;
      case Float:
        // NaN compares unequal to 0.0 and would count as true without the second test.
        bool_value_ = float_value_ != 0.0 && !std::isnan(float_value_);
        break;
      case String:
        bool_value_ = TextReadsTrue(text_value_);
        break;
      case Bool:
        break;
    }
  }
  return bool_value_;
}

// The temporary lives until the end of the full expression, and GetString returns by value, so the
// result does not depend on it.
std::string ToString(int32_t value) {
  return Variant(value).GetString();
}
std::string ToString(double value) {
  return Variant(value).GetString();
}
int32_t ToInt(const std::string& text) {
  return Variant(text).GetInt();
}
double ToFloat(const std::string& text) {
  return Variant(text).GetFloat();
}
