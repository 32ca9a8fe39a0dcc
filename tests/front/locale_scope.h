// The character set of the process for one test; the one before it after.

#ifndef VARNOK_TESTS_FRONT_LOCALE_SCOPE_H_
#define VARNOK_TESTS_FRONT_LOCALE_SCOPE_H_

#include <clocale>
#include <string>

namespace front_test {

class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

}  // namespace front_test

#endif  // VARNOK_TESTS_FRONT_LOCALE_SCOPE_H_
