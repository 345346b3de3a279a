#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/loader/archive_helper.h"

// Choosing one member of an archive the user opened: by name, or by ranking
// the members that can be loaded. Collections hold a game with its disks,
// intros, cracked and trainer variants and readme files; the ranking prefers
// the media that starts best, first disks and sides, boot and loader files,
// and plain releases.

// Where a name stands in a numbered set of disks, sides or parts: members
// with the same valid root form one set, the lower index first.
struct MediaSequenceKey {
    std::string root;
    int index = 0;
    bool valid = false;
};

// The part after the last '/' (the whole text when there is none).
std::string path_file_name(const std::string& path);

// The lower-cased extension of a member that a loader can take ("prg",
// "d64", ...); empty for artefacts, names without a dot and other kinds.
std::string loadable_member_extension(const std::string& name);

// Rank of a loadable extension, lower preferred: crt 0, prg/p00 1, disks 2,
// tap/t64 3, SID tunes 4, bin 5, bas 6, tcrt 7, rp9 8, saved states 9.
int archive_member_class(const std::string& extension);

// 0 boot or loader names, 1 first disk, side or part, 3 second one, 2 others.
int archive_member_order(const std::string& name);
// The file name without extension and without "(...)" or "[...]" tags, as
// lower-case words joined by '_'.
std::string archive_title_root(const std::string& name);
// Count of '+' and ',' plus 4 for each trainer, cheat or crack word.
int archive_variant_penalty(const std::string& name);

std::string normalize_media_sequence_root(const std::string& text);
MediaSequenceKey make_media_sequence_key(const std::string& root, int index);
MediaSequenceKey infer_media_sequence_key_impl(const std::string& name);

// The member to load: the one named `inner` (full path first, then the file
// name when exactly one member has it), or with `inner` empty the best by
// ranking. Indexes into `entries`; nothing when no member fits.
std::optional<size_t> choose_archive_member(const std::vector<ArchiveEntry>& entries, const std::string& inner);
