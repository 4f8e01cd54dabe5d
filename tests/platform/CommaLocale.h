// A locale whose decimal point is a comma and whose thousands are grouped, to show that
// formatting ignores the caller's locale.
#ifndef TAMSEL_TESTS_PLATFORM_COMMALOCALE_H
#define TAMSEL_TESTS_PLATFORM_COMMALOCALE_H

#include <locale.h>

namespace tamsel::testing {

// German numbers ("2,5", "1.234.567"), compiled once per process from the system's locale
// sources with localedef. Null when it cannot be made.
locale_t commaDecimalLocale();

// Makes the calling thread use `locale` for the scope's lifetime.
class ThreadLocaleScope {
 public:
  explicit ThreadLocaleScope(locale_t locale) : previous_(uselocale(locale)) {}
  ~ThreadLocaleScope() { uselocale(previous_); }
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

 private:
  locale_t previous_;
};

}  // namespace tamsel::testing

#endif
