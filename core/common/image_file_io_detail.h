#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/common/file_turn.h"
#include "core/common/image_file_io.h"

// What the writer (image_file_io.cpp), its kept copies (kept_copies.cpp)
// and its turns (file_turn.cpp) share; nothing else calls it.
namespace image_file_io::detail {

// "NAME.tmp-TAG": a new file being written; "NAME.new-TAG": a whole new file
// that is being copied into NAME in place, with its note "NAME.was-TAG"
// beside it: what NAME was as that copy began, or how the copy left it where
// it was cut short. TAG is the writer's (own_tag).
inline constexpr char kTemporaryInfix[] = ".tmp-";
inline constexpr char kWholeInfix[] = ".new-";
inline constexpr char kNoteInfix[] = ".was-";
inline constexpr size_t kInfixSize = sizeof kTemporaryInfix - 1;
static_assert(sizeof kWholeInfix - 1 == kInfixSize && sizeof kNoteInfix - 1 == kInfixSize);

// "PID-N-TOKEN", this process's own for each use: its process id, a number
// drawn afresh for each name, so that no one can take a name ahead of it,
// and a token drawn once per process, so that two processes of one number
// (the first of each container) never name a file alike. What older builds
// wrote is "PID-N".
std::string own_tag();
// The TOKEN's length, in lower-case hex digits.
inline constexpr size_t kTokenDigits = 12;
// Whether the token of a tag is this process's.
bool own_token(const std::string& token);

// Opens a new file "TARGET.tmp-PID-N-TOKEN" next to `target` (in the open
// folder `dir`) that nobody else can have opened, locked (flock) for as long
// as it stays open; -1 with errno otherwise. The lock goes with the file
// when it is renamed, and goes when the process ends, however it ends: a
// file of this program's that no process holds is a dead writer's.
// Made in the target's turn where a target stands (FileTurn), so that no
// look at the leftovers finds it before its lock is taken.
int create_temporary(const std::string& target, std::string& temp_path, int dir = AT_FDCWD);

// Gives `to` in the open folder `dir` the file at `from`, only where nothing
// stands there: renamed without replacing, or where the file system cannot
// (no such rename, no hard links), by the means it has. False with errno
// (EEXIST where something stands).
bool publish_new(int dir, const std::string& from, const std::string& to);

// Keeps the whole new file open as `file` held (the stream it was written
// through, whose descriptor holds its lock) until release_held of that
// file: while this process lives, other processes see its writer lives. No
// other descriptor of it is ever opened here, so none is closed while it is
// held: where flock is played by record locks (NFS), any close would drop it.
void keep_held(std::FILE* file);
void release_held(const struct stat& file);

// Why the user may not write the file `name` in the open folder `dir` in
// place, or may not make and remove files beside it; null when they may.
// Mode bits count for root too, as for any write.
const char* in_place_refusal(int dir, const std::string& name);

// A descriptor of the file at `path` (in the open folder `dir`) when it is a
// regular file, else -1. A pipe is refused at once, never waited on.
int open_regular_at(int dir, const std::string& path, int flags);

// At most `limit` bytes from `offset` on of the open regular file, as
// read_at; the second closes it.
ReadResult read_range(int fd, uint64_t offset, size_t limit, std::vector<uint8_t>& out);
ReadResult read_open_file(int fd, uint64_t offset, size_t limit, std::vector<uint8_t>& out);

FileIdentity identity_from(const struct stat& st);

// The file a symbolic link names; the path itself otherwise.
std::string link_target(const std::string& path);

std::string os_reason();

void sync_folder_of(const std::string& target);

int at_folder(int dir);

// What install_in_place made of its target.
struct Installed {
    bool touched = false;  // the target's bytes changed, though the write failed
    bool changed = false;  // the target was not the file expected: nothing written
    bool held = false;     // a copy cut short: the temporary is its whole new file, to be held
    FileIdentity written;  // the target as written, or as a copy cut short left it
};

// Writes the finished temporary (open as `fd`) into the target itself,
// found as `old`, while the target's turn is held: the target keeps its
// inode, owner, mode and links. A copy cut short leaves the whole new file
// (for the caller to hold) and its note for the next start.
bool install_in_place(int fd, const std::string& temp, const std::string& target, const struct stat& old,
                      const FileIdentity& expected, Installed& done, std::string& reason);

// Why `target` may not be written now, though its turn is had: another
// run of the user's that still runs keeps a whole new file of it beside it
// (it is copying it in, or was cut short doing so), named in the cause;
// empty where none does. This process's own never count.
std::string live_copy_beside(const std::string& target);

// Removes the whole new files this process kept for `target` (with their
// notes) but `keep`: a later write of its changes got in, or kept them.
void drop_kept_copies(const std::string& target, const std::string& keep);

// True once per target and process: the first write of a target cleans
// up what killed writes of it left behind.
bool first_write_of(const std::string& target);

}  // namespace image_file_io::detail
