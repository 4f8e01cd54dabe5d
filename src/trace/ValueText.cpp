#include "trace/ValueText.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tamsel::trace {
namespace {

template <class T>
T readAs(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

template <class Int>
std::string decimal(Int value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// "%f": six decimals; to_chars gives the same digits without consulting the locale.
std::string fixedSix(double value) {
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return {};
  return std::string(buffer, result.ptr);
}

std::string pointer(const void* value) {
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%p", value);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

std::string hexDump(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "<";
  text.reserve(2 + size * 2 + size / 4);
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0 && i % 4 == 0) text.push_back(' ');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0xF]);
  }
  text.push_back('>');
  return text;
}

namespace {

using Formatter = std::string (*)(const unsigned char*);

struct KnownType {
  std::string_view name;
  std::size_t width;
  Formatter format;
};

// Every type with a fixed width; "cstr" and unknown types are handled by size.
constexpr KnownType kKnownTypes[] = {
    {"int", 4, [](const unsigned char* b) { return decimal(readAs<int32_t>(b)); }},
    {"unsigned int", 4, [](const unsigned char* b) { return decimal(readAs<uint32_t>(b)); }},
    {"bool", 1, [](const unsigned char* b) { return decimal(static_cast<unsigned>(readAs<uint8_t>(b))); }},
    {"long", 8, [](const unsigned char* b) { return decimal(readAs<int64_t>(b)); }},
    {"unsigned long", 8, [](const unsigned char* b) { return decimal(readAs<uint64_t>(b)); }},
    {"long long", 8, [](const unsigned char* b) { return decimal(readAs<int64_t>(b)); }},
    {"unsigned long long", 8, [](const unsigned char* b) { return decimal(readAs<uint64_t>(b)); }},
    {"char", 1, [](const unsigned char* b) { return decimal(static_cast<int>(readAs<int8_t>(b))); }},
    {"unsigned char", 1, [](const unsigned char* b) { return decimal(static_cast<unsigned>(readAs<uint8_t>(b))); }},
    {"short", 2, [](const unsigned char* b) { return decimal(static_cast<int>(readAs<int16_t>(b))); }},
    {"unsigned short", 2, [](const unsigned char* b) { return decimal(static_cast<unsigned>(readAs<uint16_t>(b))); }},
    {"float", 4, [](const unsigned char* b) { return fixedSix(static_cast<double>(readAs<float>(b))); }},
    {"double", 8, [](const unsigned char* b) { return fixedSix(readAs<double>(b)); }},
    {"void*", sizeof(void*), [](const unsigned char* b) { return pointer(readAs<const void*>(b)); }},
};

const KnownType* knownType(const char* type) {
  if (type == nullptr) return nullptr;
  const std::string_view name(type);
  for (const KnownType& known : kKnownTypes) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

}  // namespace

std::size_t typeWidth(const char* type) {
  const KnownType* known = knownType(type);
  return known == nullptr ? 0 : known->width;
}

std::string variableValueText(const char* type, const unsigned char* bytes, std::size_t size) {
  if (const KnownType* known = knownType(type)) return known->format(bytes);
  if (type != nullptr && std::string_view(type) == "cstr") {
    // A NUL inside the bytes ends the text early.
    const void* nul = size == 0 ? nullptr : std::memchr(bytes, '\0', size);
    const std::size_t length =
        nul == nullptr ? size : static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
    return std::string(reinterpret_cast<const char*>(bytes), length);
  }
  return hexDump(bytes, size);
}

}  // namespace tamsel::trace
