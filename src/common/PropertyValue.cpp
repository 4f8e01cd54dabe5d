/*
 * Builds property values that are shared and const, converts them between types, compares them and
 * turns them into text. The factories go through one helper that fixes the stored type, and the
 * accessors dispatch on that type, answering with an empty result when no conversion applies.
 * Dictionaries are vectors of entries searched from the front, so their order survives into the
 * text. Printing and comparing recurse through arrays and dictionaries and dereference elements
 * unchecked, which works because nulls are dropped when those are built or changed.
 */
#include <tamsel/common/PropertyValue.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tamsel {

namespace {

using Storage = PropertyValue::Storage;

// kind() reads the kind off the variant's index, so the two orders must agree.
template <PropertyValue::Kind kind, typename T>
constexpr bool kStoredAs = std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(kind), Storage>, T>;
// Together with the eleven checks below, this leaves no alternative unverified: adding one to the
// variant stops the build until its kind is listed too.
static_assert(std::variant_size_v<Storage> == 11);
static_assert(kStoredAs<PropertyValue::Kind::U8, uint8_t> && kStoredAs<PropertyValue::Kind::U16, uint16_t> &&
              kStoredAs<PropertyValue::Kind::U32, uint32_t> && kStoredAs<PropertyValue::Kind::I32, int32_t> &&
              kStoredAs<PropertyValue::Kind::I64, int64_t> && kStoredAs<PropertyValue::Kind::Bool, bool> &&
              kStoredAs<PropertyValue::Kind::Float, float> && kStoredAs<PropertyValue::Kind::Double, double> &&
              kStoredAs<PropertyValue::Kind::String, std::string> &&
              kStoredAs<PropertyValue::Kind::Array, PropertyArray> &&
              kStoredAs<PropertyValue::Kind::Dictionary, PropertyDictionaryRef>);

// Toward zero, saturated at the limits of int64_t; NaN gives 0. A plain cast of NaN or of a value
// out of range is undefined behaviour.
int64_t saturatedInt64(double value) noexcept {
  // The largest int64_t, 2^63 - 1, has no exact double, so the upper test is >= against 2^63. The
  // lower limit -2^63 is exact and converts, hence the strict < there. Between them the cast
  // truncates: -3.9 gives -3.
  constexpr double kTwoPow63 = 9223372036854775808.0;  // exact in double
  if (std::isnan(value)) return 0;
  if (value >= kTwoPow63) return std::numeric_limits<int64_t>::max();
  if (value < -kTwoPow63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// T alone selects the alternative, and so the kind. Naming it with in_place_type keeps the variant
// from choosing by conversion; a caller must therefore pass exactly the stored type, as the
// factories do through their parameter types.
template <typename T>
PropertyValueRef makeValue(T value) {
  return std::make_shared<const PropertyValue>(Storage(std::in_place_type<T>, std::move(value)));
}

// bool is an integral type in C++, so it is excluded here and gets its own branch in the
// accessors.
template <typename T>
constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <typename T>
constexpr bool kIsFloating = std::is_floating_point_v<T>;

// ---- description ----

// std::to_chars is locale-independent and gives the shortest form that reads back exactly.
template <typename T>
void appendNumber(std::string& out, T value) {
  // to_chars may add a sign or a payload to a NaN; handling these values first gives them one
  // spelling.
  if constexpr (kIsFloating<T>) {
    if (std::isnan(value)) {
      out += "nan";
      return;
    }
    if (std::isinf(value)) {
      out += value < 0 ? "-inf" : "inf";
      return;
    }
  }
  // Large enough that the error code needs no check: an int64_t takes at most 20 characters and
  // the shortest form of a double at most 24.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Declared ahead because dictionaries and values describe each other recursively; the stack depth
// follows the nesting.
void appendDescription(std::string& out, const PropertyValue& value, bool nested);

void appendDictionary(std::string& out, const PropertyDictionary& dictionary) {
  out += '{';
  // Empty before the first entry only, so an empty dictionary gives {} and two entries give {"a":
  // 1, "b": 2}.
  const char* separator = "";
  for (const auto& [key, value] : dictionary) {
    out += separator;
    appendQuoted(out, key);
    out += ": ";
    appendDescription(out, *value, true);
    separator = ", ";
  }
  out += '}';
}

// A string stands as itself at the top level and is quoted inside a listing.
void appendDescription(std::string& out, const PropertyValue& value, bool nested) {
  using Kind = PropertyValue::Kind;
  // A Float is read through doubleValue and narrowed again before printing: 0.1f left as a double
  // would print as 0.10000000149011612 instead of 0.1.
  switch (value.kind()) {
    case Kind::String:
      if (nested) {
        appendQuoted(out, *value.stringValue());
      } else {
        out += *value.stringValue();
      }
      break;
    case Kind::Array: {
      out += '[';
      const char* separator = "";
      for (const auto& element : *value.arrayValue()) {
        out += separator;
        appendDescription(out, *element, true);
        separator = ", ";
      }
      out += ']';
      break;
    }
    case Kind::Dictionary: appendDictionary(out, *value.dictionaryValue()); break;
    case Kind::Bool: out += *value.boolValue() ? '1' : '0'; break;
    // Each number is written at the width it was made with.
    case Kind::Float: appendNumber(out, static_cast<float>(*value.doubleValue())); break;
    case Kind::Double: appendNumber(out, *value.doubleValue()); break;
    // The integer kinds can share int64_t because the widest unsigned one, U32, fits in it without
    // loss.
    case Kind::U8:
    case Kind::U16:
    case Kind::U32:
    case Kind::I32:
    case Kind::I64: appendNumber(out, *value.integerValue()); break;
  }
}

// ---- equality ----

template <typename T>
bool equalValues(const T& a, const T& b) {
  // For floating values this is the IEEE comparison: a NaN differs even from itself, so a value
  // holding one is not equal to itself, and 0.0 equals -0.0.
  return a == b;
}

// The template would compare the element pointers; this compares what they point to. The
// four-iterator form also makes arrays of different lengths unequal instead of reading past the
// shorter one.
bool equalValues(const PropertyArray& a, const PropertyArray& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const PropertyValueRef& x, const PropertyValueRef& y) { return *x == *y; });
}

// Compares contents, so that two dictionaries built separately can be equal; the template would
// only compare their addresses.
bool equalValues(const PropertyDictionaryRef& a, const PropertyDictionaryRef& b) {
  return *a == *b;
}

}  // namespace

// ---- PropertyValue ----

PropertyValueRef PropertyValue::u8(uint8_t value) { return makeValue(value); }
PropertyValueRef PropertyValue::u16(uint16_t value) { return makeValue(value); }
PropertyValueRef PropertyValue::u32(uint32_t value) { return makeValue(value); }
PropertyValueRef PropertyValue::i32(int32_t value) { return makeValue(value); }
PropertyValueRef PropertyValue::i64(int64_t value) { return makeValue(value); }
PropertyValueRef PropertyValue::boolean(bool value) { return makeValue(value); }
PropertyValueRef PropertyValue::f32(float value) { return makeValue(value); }
PropertyValueRef PropertyValue::f64(double value) { return makeValue(value); }
PropertyValueRef PropertyValue::string(std::string value) { return makeValue(std::move(value)); }

PropertyValueRef PropertyValue::array(PropertyArray values) {
  // Printing and comparing dereference elements without a check, so nulls must go here. The array
  // may come out shorter than it was given: one null among three elements leaves two, and later
  // indexes shift.
  std::erase(values, nullptr);
  return makeValue(std::move(values));
}

// A null reference becomes an empty dictionary, so that a value of this kind has one to
// dereference. The dictionary is shared with the caller, not copied.
PropertyValueRef PropertyValue::dictionary(PropertyDictionaryRef value) {
  return makeValue(value ? std::move(value) : PropertyDictionary::make());
}

PropertyValue::Kind PropertyValue::kind() const noexcept { return static_cast<Kind>(storage_.index()); }

// Compares positions in the enum: a kind declared at or before Double counts as a number, so where
// a new kind is placed decides its answer.
bool PropertyValue::isNumber() const noexcept { return kind() <= Kind::Double; }

// Floating values are truncated and saturated: 2.9 gives 2, 1e30 the largest int64_t. Strings are
// not parsed; "12" gives nothing.
std::optional<int64_t> PropertyValue::integerValue() const noexcept {
  return std::visit(
      [](const auto& value) -> std::optional<int64_t> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (kIsInteger<T>) {
          return static_cast<int64_t>(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          return value ? 1 : 0;
        } else if constexpr (kIsFloating<T>) {
          return saturatedInt64(static_cast<double>(value));
        } else {
          return std::nullopt;
        }
      },
      storage_);
}

// An I64 beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
std::optional<double> PropertyValue::doubleValue() const noexcept {
  return std::visit(
      [](const auto& value) -> std::optional<double> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (kIsInteger<T> || kIsFloating<T>) {
          return static_cast<double>(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          return value ? 1.0 : 0.0;
        } else {
          return std::nullopt;
        }
      },
      storage_);
}

std::optional<bool> PropertyValue::boolValue() const noexcept {
  return std::visit(
      [](const auto& value) -> std::optional<bool> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>) {
          return value;
        } else if constexpr (kIsInteger<T> || kIsFloating<T>) {
          // Tested at the value's own type, not after truncation: 0.5 is true although
          // integerValue gives 0 for it. NaN is true as well, since it compares unequal to 0.
          return value != 0;
        } else {
          return std::nullopt;
        }
      },
      storage_);
}

const std::string* PropertyValue::stringValue() const noexcept { return std::get_if<std::string>(&storage_); }

const PropertyArray* PropertyValue::arrayValue() const noexcept { return std::get_if<PropertyArray>(&storage_); }

// The pointer is borrowed and lasts only as long as something owns the dictionary; dictionaryRef
// shares ownership, for callers that outlive this value.
const PropertyDictionary* PropertyValue::dictionaryValue() const noexcept {
  const auto* ref = std::get_if<PropertyDictionaryRef>(&storage_);
  return ref ? ref->get() : nullptr;
}

PropertyDictionaryRef PropertyValue::dictionaryRef() const noexcept {
  const auto* ref = std::get_if<PropertyDictionaryRef>(&storage_);
  return ref ? *ref : nullptr;
}

std::string PropertyValue::description() const {
  std::string out;
  appendDescription(out, *this, false);
  return out;
}

bool PropertyValue::operator==(const PropertyValue& other) const {
  // Equality is strict about kind: a U8 of 5 and an I32 of 5 differ. The test also guarantees that
  // std::get below finds the same alternative and cannot throw.
  if (storage_.index() != other.storage_.index()) return false;
  return std::visit(
      [&other](const auto& mine) {
        using T = std::decay_t<decltype(mine)>;
        return equalValues(mine, std::get<T>(other.storage_));
      },
      storage_);
}

// ---- PropertyDictionary ----

PropertyDictionary::PropertyDictionary(std::vector<Entry> entries) {
  // Payloads are built with unique keys and no null values: keep their vector as it is.
  bool plain = true;
  // Compares each key with those before it, which is quadratic but allocates nothing, and stops at
  // the first null value or repeated key.
  for (std::size_t i = 0; plain && i < entries.size(); ++i) {
    plain = entries[i].second != nullptr;
    for (std::size_t j = 0; plain && j < i; ++j) plain = entries[j].first != entries[i].first;
  }
  if (plain) {
    entries_ = std::move(entries);
    return;
  }
  entries_.reserve(entries.size());
  // Replays the entries in order, so a later duplicate wins but keeps the first one's place, and a
  // null removes what came before it: a=1, b=2, a=3, b=null leaves only a=3.
  for (auto& [key, value] : entries) insertOrAssign(key, std::move(value));
}

PropertyDictionaryRef PropertyDictionary::make(std::vector<Entry> entries) {
  return std::make_shared<const PropertyDictionary>(std::move(entries));
}

// The pointer is borrowed from the entry, so replacing or removing that key in a mutable
// dictionary may end it; get returns a reference that keeps the value alive. Null can only mean an
// absent key, as null values are not stored.
const PropertyValue* PropertyDictionary::find(std::string_view key) const noexcept {
  for (const auto& [entryKey, value] : entries_) {
    if (entryKey == key) return value.get();
  }
  return nullptr;
}

PropertyValueRef PropertyDictionary::get(std::string_view key) const noexcept {
  for (const auto& [entryKey, value] : entries_) {
    if (entryKey == key) return value;
  }
  return nullptr;
}

// Order does not count: dictionaries with the same entries in another order are equal, though
// their descriptions differ.
bool PropertyDictionary::operator==(const PropertyDictionary& other) const {
  if (size() != other.size()) return false;
  // Keys are unique on both sides, so equal sizes and every key found mean equal key sets.
  return std::all_of(entries_.begin(), entries_.end(), [&other](const Entry& entry) {
    const PropertyValue* theirs = other.find(entry.first);
    return theirs != nullptr && *theirs == *entry.second;
  });
}

std::string PropertyDictionary::description() const {
  std::string out;
  appendDictionary(out, *this);
  return out;
}

// Keeps keys unique and values non-null, which find and the comparison rely on. A null value
// removes the key, or does nothing if it is absent; a replaced value keeps its place, and a new
// key goes last.
void PropertyDictionary::insertOrAssign(std::string_view key, PropertyValueRef value) {
  const auto existing = std::find_if(entries_.begin(), entries_.end(),
                                     [key](const Entry& entry) { return entry.first == key; });
  if (!value) {
    if (existing != entries_.end()) entries_.erase(existing);
  } else if (existing != entries_.end()) {
    existing->second = std::move(value);
  } else {
    entries_.emplace_back(std::string(key), std::move(value));
  }
}

// ---- MutablePropertyDictionary ----

MutablePropertyDictionaryRef MutablePropertyDictionary::make() { return std::make_shared<MutablePropertyDictionary>(); }

void MutablePropertyDictionary::set(std::string_view key, PropertyValueRef value) { insertOrAssign(key, std::move(value)); }

void MutablePropertyDictionary::remove(std::string_view key) { insertOrAssign(key, nullptr); }

// Copies the keys and the references to the values, not the values themselves. Later calls to set
// or remove here do not change the snapshot's entries.
PropertyDictionaryRef MutablePropertyDictionary::snapshot() const {
  return std::make_shared<const PropertyDictionary>(static_cast<const PropertyDictionary&>(*this));
}

}  // namespace tamsel
