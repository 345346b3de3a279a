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

// What the loader reads of a manifest.
struct Rp9Manifest {
    std::string system;
    std::vector<std::string> floppies;
    std::vector<std::string> tapes;
    std::vector<std::string> snapshots;
    // Program to start from a disk, used when `auto_start` is set.
    std::string load_name;
    bool auto_start = false;
};

Rp9Manifest read_rp9_manifest(const std::string& xml);
// No system named, or one naming a C64 or C128.
bool rp9_system_supported(const Rp9Manifest& manifest);
// The program the fake load should start from the medium: the manifest's
// load name for a disk medium with auto start on, else empty.
std::string rp9_start_program(const Rp9Manifest& manifest, const std::string& medium_name);
