// Variant: a dynamically typed value (32-bit integer, double, text or boolean)
// that converts itself on request to any of the four types.
//
// Every conversion is computed at most once per stored value: the result is
// cached until the next store (constructor, setter or assignment), which is why
// the Get* conversions are not const.
//
// Text is a byte string; nothing here knows about encodings.

#ifndef VARNOK_UTIL_VARIANT_H_
#define VARNOK_UTIL_VARIANT_H_

#include <cstdint>
#include <string>

class Variant {
 public:
  enum Type : int32_t { Int = 0, Float = 1, String = 2, Bool = 3 };

  Variant();  // integer 0
  Variant(int32_t value);
  Variant(double value);
  Variant(bool value);
  Variant(const char* value);
  Variant(const std::string& value);

  Variant& SetInt(int32_t value);
  Variant& SetFloat(double value);
  Variant& SetString(const std::string& value);
  Variant& SetBool(bool value);

  Variant& operator=(int32_t value) { return SetInt(value); }
  Variant& operator=(double value) { return SetFloat(value); }
  Variant& operator=(bool value) { return SetBool(value); }
  Variant& operator=(const char* value) { return SetString(std::string(value)); }
  Variant& operator=(const std::string& value) { return SetString(value); }

  // Integer form. Doubles and parsed texts are truncated toward zero and
  // saturate at the 32-bit limits; NaN gives 0. A boolean gives 1 or 0.
  int32_t GetInt();
  // Floating-point form. Texts go through ParseNumber (util/parse_number.h);
  // a boolean gives 1.0 or 0.0.
  double GetFloat();
  // Text form: "%i" for integers, "%lf" for doubles ("inf", "-inf", "nan" for
  // the special values), "yes" / "no" for booleans.
  std::string GetString();
  // Boolean form: numbers are true when non-zero (NaN is false); texts are true
  // when they read "yes", "true" or "enabled" in any letter case, or start with
  // a non-zero decimal integer.
  bool GetBool();

  Type GetType() const { return type_; }

 private:
  // Marks `type` as the stored type and only its representation as current.
  void MarkStored(Type type);

  int32_t int_value_ = 0;
  double float_value_ = 0.0;
  std::string text_value_;
  bool bool_value_ = false;
  bool has_int_ = true;
  bool has_float_ = false;
  bool has_text_ = false;
  bool has_bool_ = false;
  Type type_ = Int;
};

// Conversions through a temporary Variant.
std::string ToString(int32_t value);
std::string ToString(double value);
int32_t ToInt(const std::string& text);
double ToFloat(const std::string& text);

#endif  // VARNOK_UTIL_VARIANT_H_
