// The text of a traced variable's value, by its type name.
#ifndef TAMSEL_TRACE_VALUETEXT_H
#define TAMSEL_TRACE_VALUETEXT_H

#include <cstddef>
#include <string>

namespace tamsel::trace {

// The value is read from `bytes` at its type's width, whatever `size` says; "cstr" and unknown
// types use `size` bytes (unknown types as a hex dump).
std::string variableValueText(const char* type, const unsigned char* bytes, std::size_t size);
// The width at which a known type's value is read; 0 for "cstr" and unknown types.
std::size_t typeWidth(const char* type);
// "<", each byte as "%02X" with a blank before every fourth byte after the first, ">".
std::string hexDump(const unsigned char* bytes, std::size_t size);

}  // namespace tamsel::trace

#endif
