// Dynamically typed, immutable values and insertion-ordered dictionaries of them: the payload of
// every message and every report.
//
// Thread safety: a PropertyValue and a PropertyDictionary reached through a const reference are
// immutable and may be read from any thread at once. A MutablePropertyDictionary is not
// synchronised; it belongs to one thread at a time.
//
// Ownership: dictionaries are shared by reference. A dictionary handed to the library (a message
// payload, a report) must not be changed by the caller afterwards: the library keeps the
// reference, never a copy.
#ifndef TAMSEL_COMMON_PROPERTYVALUE_H
#define TAMSEL_COMMON_PROPERTYVALUE_H

#include <tamsel/common/Export.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tamsel {

class PropertyValue;
class PropertyDictionary;
class MutablePropertyDictionary;

using PropertyValueRef = std::shared_ptr<const PropertyValue>;
using PropertyArray = std::vector<PropertyValueRef>;
using PropertyDictionaryRef = std::shared_ptr<const PropertyDictionary>;
using MutablePropertyDictionaryRef = std::shared_ptr<MutablePropertyDictionary>;

class TAMSEL_EXPORT PropertyValue {
 public:
  // The kind a value was made with; readers see its width and signedness.
  enum class Kind : uint8_t { U8, U16, U32, I32, I64, Bool, Float, Double, String, Array, Dictionary };

  static PropertyValueRef u8(uint8_t value);
  static PropertyValueRef u16(uint16_t value);
  static PropertyValueRef u32(uint32_t value);
  static PropertyValueRef i32(int32_t value);
  static PropertyValueRef i64(int64_t value);
  static PropertyValueRef boolean(bool value);
  static PropertyValueRef f32(float value);
  static PropertyValueRef f64(double value);
  static PropertyValueRef string(std::string value);
  // Null elements are dropped.
  static PropertyValueRef array(PropertyArray values);
  // A null dictionary is stored as an empty one.
  static PropertyValueRef dictionary(PropertyDictionaryRef value);

  Kind kind() const noexcept;
  // True for every numeric kind, Bool included.
  bool isNumber() const noexcept;

  // Conversions used by readers. Numeric kinds (Bool included) convert; every other kind gives
  // nullopt. integerValue truncates a floating-point value toward zero and saturates at the
  // limits of int64_t (infinities included); NaN gives 0.
  std::optional<int64_t> integerValue() const noexcept;
  std::optional<double> doubleValue() const noexcept;
  // Non-zero numbers are true; so is NaN.
  std::optional<bool> boolValue() const noexcept;

  // Non-null only for the matching kind.
  const std::string* stringValue() const noexcept;
  const PropertyArray* arrayValue() const noexcept;
  const PropertyDictionary* dictionaryValue() const noexcept;
  PropertyDictionaryRef dictionaryRef() const noexcept;

  // Textual description, POSIX locale: integers in decimal, Bool as "1" or "0", floating point
  // in the shortest form that reads back exactly, a string as itself, arrays and dictionaries
  // as a JSON-like listing: [1, 2] and {"key": "text"}, strings inside quoted and escaped as in
  // JSON, non-finite numbers as nan, inf and -inf.
  std::string description() const;

  // Equal when the kinds are equal and so are the values: numbers as C++ compares them (NaN equals
  // nothing), arrays element by element, dictionaries as PropertyDictionary compares them. Values
  // of different kinds are never equal: u8(1) != i32(1).
  bool operator==(const PropertyValue& other) const;

  using Storage = std::variant<uint8_t, uint16_t, uint32_t, int32_t, int64_t, bool, float, double,
                               std::string, PropertyArray, PropertyDictionaryRef>;
  explicit PropertyValue(Storage storage) : storage_(std::move(storage)) {}

 private:
  Storage storage_;
};

// String keys to values, in insertion order. Lookups are linear: payloads are small.
// Keys are unique and no entry holds a null value.
class TAMSEL_EXPORT PropertyDictionary {
 public:
  using Entry = std::pair<std::string, PropertyValueRef>;

  PropertyDictionary() = default;
  // Entries are taken in order as MutablePropertyDictionary::set takes them: a repeated key
  // replaces the earlier value in its place, a null value removes the key.
  explicit PropertyDictionary(std::vector<Entry> entries);
  PropertyDictionary(const PropertyDictionary&) = default;
  PropertyDictionary(PropertyDictionary&&) noexcept = default;
  PropertyDictionary& operator=(const PropertyDictionary&) = default;
  PropertyDictionary& operator=(PropertyDictionary&&) noexcept = default;
  virtual ~PropertyDictionary() = default;

  static PropertyDictionaryRef make(std::vector<Entry> entries = {});

  // The value under key, or null.
  const PropertyValue* find(std::string_view key) const noexcept;
  PropertyValueRef get(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

  // Same keys with equal values; the order of the entries is not compared.
  bool operator==(const PropertyDictionary& other) const;

  // {"key": value, ...} in insertion order, values as PropertyValue::description lists them.
  std::string description() const;

 protected:
  void insertOrAssign(std::string_view key, PropertyValueRef value);

  std::vector<Entry> entries_;
};

// The mutable form, handed to periodic-task callbacks and used to build payloads.
class TAMSEL_EXPORT MutablePropertyDictionary : public PropertyDictionary {
 public:
  using PropertyDictionary::PropertyDictionary;

  static MutablePropertyDictionaryRef make();

  // Replaces an existing entry in place (it keeps its position) or appends a new one. A null
  // value removes the key.
  void set(std::string_view key, PropertyValueRef value);
  void remove(std::string_view key);
  void clear() noexcept { entries_.clear(); }
  // An immutable copy of the current entries.
  PropertyDictionaryRef snapshot() const;
};

}  // namespace tamsel

#endif
