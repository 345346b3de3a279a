// RP9 packages: a ZIP holding one program's media and an XML manifest that
// names them and the program to start.
#include "core/loader/loader_rp9.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>

#include "core/loader/archive_helper.h"
#include "core/loader/loader.h"
#include "core/loader/loader_archive.h"
#include "core/loader/loader_temp_files.h"
#include "core/loader/loader_text.h"

namespace {

// Manifests are a few kilobytes; more is not read.
constexpr size_t kMaxManifestBytes = 1024 * 1024;
// References of one kind tried against the members. A package names a few
// media; each reference is matched against every member, and a manifest of
// thousands in a package of thousands took seconds.
constexpr size_t kMaxReferencesTried = 64;

// Extensions that count as a medium when no manifest reference resolves; they are lower case
// because `extension_of` lowers what it returns.
constexpr std::string_view kKnownMedia[] = {"prg", "p00", "t64", "tap", "crt", "d64", "d71",
                                            "d81", "g64", "g71", "bin", "bas", "tcrt"};
// A disk medium is attached and fake-loaded instead of being handed to `load_file`, and it is the
// only kind for which the manifest's auto start applies.
constexpr std::string_view kDiskMedia[] = {"d64", "d71", "d81", "g64", "g71"};

// Exact comparison, so an empty extension (a name without a dot) is never listed.
template <size_t N>
bool listed(const std::string_view (&table)[N], const std::string& ext) {
    return std::find(std::begin(table), std::end(table), ext) != std::end(table);
}

// Lower-cased extension of the file-name part.
std::string extension_of(const std::string& name) {
    const std::string file = path_file_name(name);
    // The last dot wins, so "game.prg.d64" gives "d64"; only the file-name part is searched, so a
    // dot in a folder name yields no extension.
    const size_t dot = file.rfind('.');
    return dot == std::string::npos ? std::string() : lower_ascii(file.substr(dot + 1));
}

// Position of the next start tag of `name` at or after `from`.
size_t find_start_tag(const std::string& text, const std::string& name, size_t from) {
    const std::string open = "<" + name;
    // Each hit must be followed by whitespace, '/' or '>': searching "load" skips "<loader>", and
    // a hit at the very end of the text is skipped too.
    for (size_t at = text.find(open, from); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t after = at + open.size();
        if (after < text.size() && std::string_view(" \t\n\r/>").find(text[after]) != std::string_view::npos) {
            return at;
        }
    }
    return std::string::npos;
}

// Media reference to a package entry: the exact name, else the same name in
// any case, else the same file name (a reference may use '\').
std::optional<size_t> resolve_reference(const std::vector<ArchiveEntry>& entries, const std::string& ref) {
    // An exact name is tried over all members first, so it wins over a case-insensitive match that
    // comes earlier in the list.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_directory && entries[i].name == ref) return i;
    }
    const std::string wanted = lower_ascii(ref);
    // Folders are cut at either separator; when several members share the file name, the first in
    // archive order is taken.
    const size_t sep = wanted.find_last_of("/\\");
    const std::string wanted_file = sep == std::string::npos ? wanted : wanted.substr(sep + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].is_directory) continue;
        const std::string name = lower_ascii(entries[i].name);
        if (name == wanted || path_file_name(name) == wanted_file) return i;
    }
    return std::nullopt;
}

// The first non-directory member in archive order whose extension is in `kKnownMedia`.
std::optional<size_t> first_known_medium(const std::vector<ArchiveEntry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_directory && listed(kKnownMedia, extension_of(entries[i].name))) return i;
    }
    return std::nullopt;
}

// At most `limit` bytes are read: a longer file is cut, not refused, and false comes only from a
// failed open or a bad read.
bool read_prefix(const std::string& path, size_t limit, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(limit);
    in.read(out.data(), std::streamsize(limit));
    if (in.bad()) return false;
    out.resize(size_t(in.gcount()));
    return true;
}

}  // namespace

std::string xml_tag_content(const std::string& text, const std::string& name, size_t from) {
    const size_t tag = find_start_tag(text, name, from);
    if (tag == std::string::npos) return {};
    const size_t close = text.find('>', tag);
    // A start tag ending in "/>" is self-closing and has no content; `close` is past `tag`, so
    // `close - 1` is in range.
    if (close == std::string::npos || text[close - 1] == '/') return {};
    // The first literal "</name>" ends the content, which is returned untrimmed and undecoded; a
    // closing tag written with spaces is not found.
    const size_t end = text.find("</" + name + ">", close + 1);
    if (end == std::string::npos) return {};
    return text.substr(close + 1, end - close - 1);
}

std::string xml_attr(const std::string& text, const std::string& name, const std::string& attr, size_t from) {
    const size_t tag = find_start_tag(text, name, from);
    if (tag == std::string::npos) return {};
    const size_t close = text.find('>', tag);
    if (close == std::string::npos) return {};
    // Only this start tag is searched, and only a double-quoted value is read.
    const std::string start_tag = text.substr(tag, close - tag + 1);
    const std::string key = attr + "=\"";
    const size_t at = start_tag.find(key);
    if (at == std::string::npos) return {};
    const size_t value = at + key.size();
    const size_t quote = start_tag.find('"', value);
    if (quote == std::string::npos) return {};
    return start_tag.substr(value, quote - value);
}

std::vector<std::string> xml_collect_file_refs(const std::string& text, const std::string& name) {
    std::vector<std::string> refs;
    for (size_t tag = find_start_tag(text, name, 0); tag != std::string::npos;) {
        const size_t close = text.find('>', tag);
        if (close == std::string::npos) break;
        // Starting at `tag` makes both helpers find this same element.
        std::string ref = xml_attr(text, name, "file", tag);
        if (ref.empty()) ref = xml_tag_content(text, name, tag);
        if (!ref.empty()) refs.push_back(std::move(ref));
        // The search resumes after this start tag's '>', so an element is never read twice.
        tag = find_start_tag(text, name, close + 1);
    }
    return refs;
}

Rp9Manifest read_rp9_manifest(const std::string& xml) {
    Rp9Manifest m;
    m.system = xml_tag_content(xml, "system", 0);
    // The media lists come only from inside the first <media> element; without one, all three
    // lists stay empty.
    const std::string media = xml_tag_content(xml, "media", 0);
    m.floppies = xml_collect_file_refs(media, "floppy");
    m.tapes = xml_collect_file_refs(media, "tape");
    m.snapshots = xml_collect_file_refs(media, "snapshot");
    const std::string startup = xml_tag_content(xml, "startup", 0);
    m.load_name = xml_tag_content(startup, "load", 0);
    const std::string flag = xml_attr(startup, "load", "auto", 0);
    // Case-sensitive: only "1" or "true" turn auto start on.
    m.auto_start = flag == "1" || flag == "true";
    return m;
}

bool rp9_system_supported(const Rp9Manifest& manifest) {
    // A substring match on the lower-cased name, so "Commodore C64" passes; an unnamed system is
    // accepted.
    const std::string system = lower_ascii(manifest.system);
    if (system.empty()) return true;
    for (const char* name : {"c-64", "c64", "c-128", "c128"}) {
        if (system.find(name) != std::string::npos) return true;
    }
    return false;
}

std::string rp9_start_program(const Rp9Manifest& manifest, const std::string& medium_name) {
    if (!manifest.auto_start || !listed(kDiskMedia, extension_of(medium_name))) return {};
    return manifest.load_name;
}

bool Loader::load_rp9(const char* path) {
    if (path == nullptr) return false;
    // Each refusal names the package and why.
    const auto refuse = [&](const std::string& why) {
        last_error = named_refusal(path, why);
        return false;
    };
    std::string why;
    // Directories are dropped, so the empty check counts files only; `why` carries the listing's
    // own cause when it has one.
    std::vector<ArchiveEntry> entries = ZipHelper::list_files(path, &why);
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const ArchiveEntry& e) { return e.is_directory; }),
                  entries.end());
    if (entries.empty()) return refuse(why.empty() ? "the package holds no files" : why);

    // The member that could not be unpacked, with the cause of a copy that
    // could not be written.
    std::string failed_member;
    // Returns the path of the unpacked copy, or empty after recording the member and its cause in
    // `failed_member` for the refusal text.
    const auto extract = [&](const ArchiveEntry& entry, const std::string& file_name) -> std::string {
        std::string cause;
        const std::string temp = make_rp9_temp_path("tmp_rp9_", file_name, &cause);
        if (temp.empty() || !ZipHelper::extract_file(path, entry.name, temp, &cause)) {
            failed_member = entry.name + (cause.empty() ? "" : " (" + cause + ")");
            return {};
        }
        return temp;
    };
    constexpr const char* kNoMedium = "the package holds no disk, tape, cartridge or program";

    // The manifest is found by file name in any folder and in any case; if several match, the
    // first is used.
    const auto manifest_entry = std::find_if(entries.begin(), entries.end(), [](const ArchiveEntry& e) {
        return lower_ascii(path_file_name(e.name)) == "rp9-manifest.xml";
    });
    // Without a manifest, the first known medium is unpacked under its own file name and handed to
    // `load_file`.
    if (manifest_entry == entries.end()) {
        const std::optional<size_t> medium = first_known_medium(entries);
        if (!medium) return refuse(kNoMedium);
        const std::string temp = extract(entries[*medium], path_file_name(entries[*medium].name));
        if (temp.empty()) return refuse("cannot unpack " + failed_member);
        return load_file(temp.c_str());
    }

    const std::string manifest_path = extract(*manifest_entry, "manifest.xml");
    std::string manifest;
    if (manifest_path.empty()) return refuse("cannot unpack " + failed_member);
    // A manifest larger than `kMaxManifestBytes` is parsed from its first megabyte only.
    if (!read_prefix(manifest_path, kMaxManifestBytes, manifest)) {
        return refuse("cannot read its manifest " + manifest_entry->name);
    }

    const Rp9Manifest info = read_rp9_manifest(manifest);
    if (!rp9_system_supported(info)) return refuse("made for another computer (" + info.system + ")");

    std::optional<size_t> chosen;
    // Floppies are tried first, then tapes, then snapshots; the first reference that resolves
    // wins, and at most `kMaxReferencesTried` are tried per kind.
    for (const auto* refs : {&info.floppies, &info.tapes, &info.snapshots}) {
        for (size_t i = 0; i < refs->size() && i < kMaxReferencesTried && !chosen; ++i) {
            chosen = resolve_reference(entries, (*refs)[i]);
        }
        if (chosen) break;
    }
    // When no reference resolves, the first known medium is used whatever the manifest lists.
    if (!chosen) chosen = first_known_medium(entries);
    if (!chosen) return refuse(kNoMedium);

    const ArchiveEntry& medium = entries[*chosen];
    const std::string temp = extract(medium, path_file_name(medium.name));
    if (temp.empty()) return refuse("cannot unpack " + failed_member);
    // Only disks take the path below; any other medium is loaded through `load_file`, and the
    // manifest's start program plays no part.
    if (!listed(kDiskMedia, extension_of(medium.name))) return load_file(temp.c_str());

    const std::string start = rp9_start_program(info, medium.name);
    // The name is set before the attach and the fake load run.
    if (!start.empty()) pending_program_name = start;
    const bool ok = attach_disk_image(temp.c_str(), false) && fake_load_from_attached_disk();
    // The name is cleared whenever the manifest names a load program, even when auto start was off
    // and it was not set here.
    if (!info.load_name.empty()) pending_program_name.clear();
    return ok;
}
