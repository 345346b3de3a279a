#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// Whole-file reading of media files and crash-safe writing of every file
// the program makes.
namespace image_file_io {

enum class ReadResult { Ok, OpenFailed, ReadFailed };

// What tells a file from another, and from itself changed: the file system
// object (device and inode) with its size and last modification. A file
// replaced by another, or written by someone else, no longer matches what
// was noted when it was read.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;

    // Nothing noted: no regular file stood there.
    bool known() const { return inode != 0; }
    // The same file, whatever was written to it since.
    bool same_file(const FileIdentity& other) const {
        return known() && device == other.device && inode == other.inode;
    }
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path`, through links; unknown where
// none stands.
FileIdentity identity_of(const std::string& path);

// What stands at a path, learnt without opening it: a pipe is never opened,
// so asking never blocks.
struct FileProbe {
    enum class Kind { Regular, Missing, Unreadable, Folder, Special };
    Kind kind = Kind::Missing;
    uint64_t size = 0;  // of a regular file
    bool regular() const { return kind == Kind::Regular; }
};
FileProbe probe(const std::string& path);

// Why a probed path cannot be read as a file, worded to follow "NAME: ";
// empty for a readable regular file.
std::string unreadable_reason(const FileProbe& probe);

// The reason a file of `size` bytes is refused as larger than any `what`.
std::string too_large_reason(uint64_t size, const char* what, uint64_t max_size);

// The file name of a path (the last part), for messages that name a file.
std::string file_name(const std::string& path);

// "NAME: reason" for the file at `path`: one line that says which file and why.
std::string named(const std::string& path, const std::string& reason);

// Empty when the path is a readable regular file of at most `max_size`
// bytes; else the reason, as above.
std::string refusal(const std::string& path, uint64_t max_size, const char* what);

// Reads a regular file whole. Anything else (a folder, a pipe, a device) does
// not open, so a stray path can never block or read without end.
ReadResult read_whole(const std::string& path, std::vector<uint8_t>& out);
// The same for at most the first `limit` bytes, so an outsized file costs no
// more than the limit.
ReadResult read_up_to(const std::string& path, size_t limit, std::vector<uint8_t>& out);
// At most `limit` bytes from `offset` on (none when the file ends before
// it), from a regular file opened as above. `out` is left as it was on
// failure; an empty `out` lends its capacity to the bytes read.
ReadResult read_at(const std::string& path, uint64_t offset, size_t limit, std::vector<uint8_t>& out);

// A file of the data folder that the program opens of its own accord (a
// slot's picture, a settings file): taken only when a regular file stands
// at the name, opened without waiting (a pipe never blocks) and without
// following a link there; a link on the way to it is followed. -1 with
// `reason` ("NAME: a symbolic link, never followed") otherwise, or with
// `reason` left as it was when nothing stands there.
int open_own_regular(const std::string& path, int flags, std::string* reason);
// Reads at most `limit` bytes of such a file; `reason` says why not.
ReadResult read_own(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string* reason = nullptr);

// Whether the user may change the file at `path` (through a symbolic link,
// the file it names): the file must be writable for the user, and its
// folder must take the new file that an atomic write renames over it. Mode
// bits count for root too: root passes every permission check, but a file
// or folder that no one may write was made read-only on purpose.
bool user_may_write(const std::string& path);

// Why nothing may be written at `path`: empty when the path holds nothing
// or a regular file the user may write (through a symbolic link, the file
// it names). A folder, a pipe, a device or a socket is never replaced; a
// file the user may not write is "not writable (permission denied)", or
// "(read-only file system)" where that is why.
std::string output_refusal(const std::string& path);

// The same for a file of the program's own (write_own_file): "NAME: reason"
// when what stands at `path` itself, never followed, may not be replaced (a
// link, a folder, a pipe, a read-only file); empty for nothing or a
// regular file it may replace.
std::string own_file_refusal(const std::string& path);

// A file written whole before it takes its target's place: it is made
// beside the target (O_EXCL, O_NOFOLLOW, mode 0600) and put in place by
// commit(); until then the target is untouched. A target that is not a
// regular file is refused. The new file keeps the old one's owner, group
// and mode; one that is hard-linked, or whose owner this user cannot give
// the new file, is overwritten in place once the new file is whole on disk,
// so every link sees the new content: the file is opened first and written
// only while it is the file looked at (and expected). The new file is made,
// and the look at the target and its going in are one step, in the
// target's turn (FileTurn, waited for a few seconds at most): no other
// write, repair or look at what writes left comes between. Dropped or
// failed, nothing of it is left but the whole new file of a copy in place
// cut short ("NAME.new-TAG", with a note of what the copy left,
// "NAME.was-TAG"), for remove_stale_temporaries.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards

    // False with the reason when the target is refused or nothing can be
    // made beside it.
    bool open(const std::string& path, std::string* error);
    // The same for a file of the program's own, `relative` below `base`
    // (see write_own_file): the folders on the way are made where missing
    // and opened without following a link, a link at the file is refused,
    // and commit() renames the new file over the name, which replaces a name
    // and never follows one; a hard link's other names keep the old bytes.
    // With `fresh` the file is to appear only where nothing stands
    // (commit_new), so whatever stands at the name is left to be found taken.
    bool open_own(const std::string& base, const std::string& relative, std::string* error, bool* refused = nullptr,
                  bool fresh = false);
    std::FILE* file() const { return file_; }
    bool is_open() const { return file_ != nullptr; }
    // Flushes the file to disk and puts it in the target's place; false
    // with the reason (the target is then as it was).
    bool commit(std::string* error);
    // The same where nothing may stand at the target: false with `taken`
    // set when something does (it stays as it is).
    bool commit_new(bool* taken, std::string* error);
    // Before commit(): the new file takes the target's place only while the
    // target is still the file `expected` names, unchanged since; otherwise
    // commit() fails and changed() says so. changed() also says where the
    // target's turn was not had (open() or commit() failed for it): another
    // process held it past the wait.
    void expect(const FileIdentity& expected) { expected_ = expected; }
    bool changed() const { return changed_; }
    // After commit() or commit_new(): what the target now is, taken from
    // the file written, not from whatever stands at the name by then. Also
    // after a commit() that failed while copying in place, which changed
    // the target's bytes.
    const FileIdentity& written() const { return written_; }
    // Removes the file; the target stays as it was.
    void discard();

private:
    bool finish(bool replace, bool* taken, std::string* error);
    bool make_temporary(std::string* error);
    void close_folder();

    // A file of the program's own: its open folder, which `target_` and
    // `temp_` are names in; -1 for any other file, named by its path.
    int dir_ = -1;
    std::string target_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    FileIdentity expected_;
    bool changed_ = false;
    FileIdentity written_;
};

enum class WriteResult { Ok, OpenFailed, WriteFailed };

// Writes the parts one after another through an OutputFile. A target the
// user may not write, or that is not a regular file, is never replaced
// (OpenFailed). On failure the old file is untouched, no temporary file is
// left and `reason` (when given) says why.
WriteResult write_atomically(const std::string& path, std::span<const std::span<const uint8_t>> parts,
                             std::string* reason = nullptr);
// The same with the file's bytes in one piece.
WriteResult write_atomically(const std::string& path, std::span<const uint8_t> bytes, std::string* reason = nullptr);
// How a write-back went. Ok: over its file. Failed: nowhere. Changed:
// nothing written, for the file is not the one the changes were read from
// (write_back). Kept: in a file of their own, for the same reason
// (write_back_or_keep).
enum class WriteBackResult { Ok, Failed, Changed, Kept };
// A write-back of changes read from the file at `path` while it was the
// file `expected` names: written as write_atomically does, but only over
// that same file, unchanged since. Changed: another file stands there, or
// someone else wrote it, or it is gone, or another process held its turn
// past the wait, and nothing was written; what is no file (a folder, a
// pipe) fails as with write_atomically. `expected` follows what this write
// made of the file (on success, and where a copy in place was cut short),
// so that the next write-back goes over it again.
WriteBackResult write_back(const std::string& path, FileIdentity& expected,
                           std::span<const std::span<const uint8_t>> parts, std::string* reason = nullptr);
// Why a file noted as `was` is not that file any more, now that `now`
// stands at its name: gone, another file, or changed.
std::string change_reason(const FileIdentity& was, const FileIdentity& now);
// Changes that may not go over their file (write_back said Changed), as a
// new file of their own that never replaces anything: "NAME (kept
// changes).EXT" beside the file when it lies in the data folder (or there
// is none), else (or where its folder is gone) in the data folder's
// `folder` ("Disks"); " 2", " 3", ... follow a name that is taken, found
// before anything is written. The path written (and `written`, its
// identity), or empty with `reason`.
std::string keep_as_new_file(const std::string& path, const std::string& folder,
                             std::span<const std::span<const uint8_t>> parts, std::string* reason,
                             FileIdentity* written = nullptr);
// write_back, and where the file changed, keep_as_new_file in `folder`.
// Ok: over their file. Kept: in a file of their own, which `path` and
// `identity` name from now on; `reason` says why the file was not written.
// Failed: nowhere, with `reason`.
WriteBackResult write_back_or_keep(std::string& path, FileIdentity& identity,
                                   std::span<const std::span<const uint8_t>> parts, const std::string& folder,
                                   std::string* reason);
// The bytes as a new file at `path`, whole or not at all, never over
// anything: false with `taken` set when something stands there already.
bool write_new_file(const std::string& path, std::span<const uint8_t> bytes, bool* taken, std::string* reason);

// Files of the program's own (its settings and preferences) below the
// folder the user gave it, `base`, which is taken as it is. Below it no
// symbolic link is followed: a folder or file that is one is refused, with
// `reason` naming it, and never written through, and so is anything else
// that stands where a folder or a file of its own belongs (a pipe, a
// folder for a file); `refused` (when given) tells such a refusal, of what
// stands there, from other failures (a full disk).

// `path` as it lies below `base` ("BASE/Saves/a.avi" gives "Saves/a.avi");
// empty when it does not begin with `base` and a slash.
std::string relative_below(const std::string& base, const std::string& path);

// Makes the folder `name` ("Saves", "roms/open") below `base` where it is
// missing, as open_own_dir does. Empty when a folder of its own stands
// there; else why not.
std::string make_own_folder(const std::string& base, const std::string& name, bool* refused = nullptr);

// The folder `relative` ("Programs", "cfg/old"; "" for `base` itself) below
// `base`, each folder on the way made where missing and opened without
// following a link: an open descriptor for the caller to close, or -1 with
// `reason` set.
int open_own_dir(const std::string& base, const std::string& relative, std::string* reason, bool* refused = nullptr);

// Writes the bytes as `relative` ("preferences.json", "cfg/game.prg.cfg")
// below `base`, whole or not at all, making the folders on the way. A file
// that stands there must be a regular one the user may write; it is
// replaced by the new file, so a hard link's other names keep the old bytes.
WriteResult write_own_file(const std::string& base, const std::string& relative, std::span<const uint8_t> bytes,
                           std::string* reason = nullptr, bool* refused = nullptr);
// The same as a new file that appears whole only where nothing stands:
// false with `taken` set when something does (write_new_file).
bool write_own_new_file(const std::string& base, const std::string& relative, std::span<const uint8_t> bytes,
                        bool* taken, std::string* reason = nullptr, bool* refused = nullptr);

// The words a write-back's reason ends with where a copy in place was cut
// short, naming its whole new file; and a reason without them, once that file
// is gone (a later write of the same changes got in, or kept them).
std::string kept_copy_words(const std::string& whole);
std::string without_kept_copy_words(const std::string& reason);
// The whole new file those words name at the end of `reason`; empty where
// they do not stand there.
std::string kept_copy_named(const std::string& reason);

// Why a whole new file of `size` bytes kept for the file at `target` cannot
// be a copy of it (larger than any file of its kind, or of no size one can
// have); empty when it can.
using CopySizeRule = std::string (*)(const std::string& target, uint64_t size);

// Removes the temporary files a write of `path` left behind when its process
// ended mid-write ("NAME.tmp-TAG" beside the file, its writer ended, the
// file this user's with no other link). A writer of this build holds a lock
// on its files while it lives ("TAG" is "PID-N-TOKEN"); an older build's
// ("PID-N") is told by its process number. A whole new file whose copy in
// place was cut short ("NAME.new-TAG") is first copied into the file, but
// only where it is this user's own, of a size `rule` takes (without a rule,
// any size a file written here can have), and the file is as that copy left
// it (its note, "NAME.was-TAG", says how; what stands at the note's name
// and is no regular file of this user's is no note): once anything else
// reached the file since, the whole new file is void, and never goes over
// it. The repair is noted as any write in place, so a repair cut short is
// finished at the next start; where no note can be written (a full file
// system) it goes in on the note there was. A whole new file without a note
// (an older writer's) goes in as ever, the newest of several, the file
// judged by `rule` from its size before it is read. Returns how many went.
// A live process's leftovers, and another user's, are left alone. A link at
// `path` (a file the user named) leads to the file whose folder is cleaned.
// All of it is done in the file's turn; where another process holds that
// past the wait, nothing is. With a rule, the first write of the file in
// this process leaves its copies to this judgement.
size_t remove_stale_temporaries(const std::string& path, CopySizeRule rule = nullptr);
// A whole new file that did not go in, said by the overload below: where
// its changes were kept (empty when they could not be, or it was refused
// unread for its size, and it stays) and why; `whole`, its path where its
// changes could not be kept and it stays for that. `live`: another process
// that still runs keeps it, or holds the file's turn past the wait; nothing
// is done, and the file may be half-written (the cause says which process,
// or that one holds the turn). `later`: it cannot go in now (the file may
// not be written, the copy failed, or it has another link); it stays for a
// start that can put it in, and the file may be half-written until then.
struct VoidCopy {
    std::string kept_as;
    std::string cause;
    std::string whole = {};
    bool live = false;
    bool later = false;
    bool operator==(const VoidCopy&) const = default;
};
// The same, and a void whole new file's changes go to a file of their own
// (keep_as_new_file in `folder`); each that did not go in is listed in
// `kept` to be said.
size_t remove_stale_temporaries(const std::string& path, CopySizeRule rule, const std::string& folder,
                                std::vector<VoidCopy>* kept);
// The same for `name`, a file of the program's own, in its open folder
// `dir`: nothing is looked for or changed through a link, at the name or
// beside it, and a whole new file takes the name as its writer would have
// (renamed over a regular file or nothing), never written into another.
size_t remove_own_stale_temporaries(int dir, const std::string& name);
// The same for every file of the open folder `dir` that killed writes left
// something of.
size_t remove_own_stale_temporaries(int dir);

}  // namespace image_file_io
