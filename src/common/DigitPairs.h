// "00" to "99" one after the other: two decimal digits cost one lookup rather than a division and
// a remainder each.
#ifndef TAMSEL_COMMON_DIGITPAIRS_H
#define TAMSEL_COMMON_DIGITPAIRS_H

#include <cstddef>
#include <cstring>

namespace tamsel {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two digits of `value` (0 to 99) at `out`.
inline void twoDigits(char* out, std::size_t value) noexcept { std::memcpy(out, kDigitPairs + 2 * value, 2); }

}  // namespace tamsel

#endif
