#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The manifest of an RP9 package is read by plain text search: the few
// elements it needs are flat, and a text search cannot be led astray by
// entities or nesting it does not know.

// Content of the first element `name` starting at or after `from`; empty for
// an empty element or one without its closing tag.
std::string xml_tag_content(const std::string& text, const std::string& name, size_t from);
// Value of attribute `attr` (written attr="value") on the first start tag of
// `name` at or after `from`; empty when missing.
std::string xml_attr(const std::string& text, const std::string& name, const std::string& attr, size_t from);
// For every element `name`: its "file" attribute, else its content; empty
// references are left out.
std::vector<std::string> xml_collect_file_refs(const std::string& text, const std::string& name);
