// The JSON form of a preference file: reading it in file order, and converting between its values
// and PropertyValue. Private to the preferences store (and its fuzz target).
#ifndef TAMSEL_PLATFORM_PREFERENCEJSON_H
#define TAMSEL_PLATFORM_PREFERENCEJSON_H

#include <tamsel/common/PropertyValue.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tamsel::platform {

using PreferenceJson = nlohmann::ordered_json;

// Bounds every recursion over a value; real preference files are a few levels deep. The file's
// top-level object counts as one level.
inline constexpr int kMaxPreferenceDepth = 64;

// Parses text, keeping every object's members in file order; a repeated key keeps its first place
// and its last value. Unlike ordered_json's own parser this finds a repeated key through an index,
// so an object of n members costs O(n), not O(n^2). nullopt when text is not one JSON value or is
// nested deeper than kMaxPreferenceDepth.
//
// RepeatedTopLevelKeys::Kept leaves repeated members of the top-level object in place, for a
// reader that merges them itself (PreferenceDomain does, with the same rule) and need not pay
// for a second index.
enum class RepeatedTopLevelKeys { Merged, Kept };
std::optional<PreferenceJson> parsePreferenceJson(std::string_view text,
                                                  RepeatedTopLevelKeys repeated = RepeatedTopLevelKeys::Merged);

// A JSON value as a PropertyValue (see Preferences.h for the kinds); null for JSON null.
PropertyValueRef preferenceValueFromJson(const PreferenceJson& json);

// A PropertyValue as JSON, `depth` being the level it will sit at; false when JSON cannot hold it
// (a non-finite number, nesting beyond kMaxPreferenceDepth).
bool preferenceJsonFromValue(const PropertyValue& value, PreferenceJson& out, int depth);

}  // namespace tamsel::platform

#endif
