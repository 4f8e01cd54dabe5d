// Runs a scope of the calling thread in the POSIX locale, whatever locale the thread or the
// process uses, so that formatted numbers read the same everywhere (a decimal point is ".").
//
// Any thread; no allocation after the first use. If the POSIX locale cannot be made, the scope
// leaves the thread's locale as it is.
#ifndef TAMSEL_COMMON_POSIXLOCALE_H
#define TAMSEL_COMMON_POSIXLOCALE_H

#include <locale.h>

namespace tamsel {

inline locale_t posixLocale() noexcept {
  // Made once and never freed: threads may still format while statics are torn down.
  static const locale_t locale = newlocale(LC_ALL_MASK, "POSIX", static_cast<locale_t>(nullptr));
  return locale;
}

class PosixLocaleScope {
 public:
  PosixLocaleScope() noexcept {
    if (posixLocale() != static_cast<locale_t>(nullptr)) previous_ = uselocale(posixLocale());
  }
  ~PosixLocaleScope() {
    if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
  }
  PosixLocaleScope(const PosixLocaleScope&) = delete;
  PosixLocaleScope& operator=(const PosixLocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace tamsel

#endif
