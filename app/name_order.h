#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

// The name in lower case, code point by code point (ASCII only when the
// name is not valid UTF-8).
std::string lowercasedName(std::string_view name);

// The lower-cased name in canonical composed form (NFC): names that differ
// only in case or in how an accented letter is encoded get the same key.
// Keys compare by code point when compared as strings (UTF-8 byte order).
std::string nameSortKey(std::string_view name);

// Sorts paths by the key of their last component, stably: equal keys keep
// their order. No locale and no numeric rules, so "disk10" comes before "disk2".
void sortByName(std::vector<std::string>& paths);

// The extension after the last "." of the last component, without the dot;
// empty for none and for a name whose only "." is its first character.
std::string pathExtension(const std::string& path);
// The last component of a path ("/" separated, trailing slashes ignored).
std::string lastPathComponent(const std::string& path);

}  // namespace vantrel::app
