// Writes in place and what they keep when cut short: the whole new file
// ("NAME.new-TAG") with its note ("NAME.was-TAG"), and their repair at the
// next start. A copy goes in only where its writer has ended and it is this
// user's, of a size the file can have, over the file exactly as its write
// left it; the repair is itself a write in place, noted first, so that a
// repair cut short is finished in turn.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "core/common/image_file_io.h"
#include "core/common/image_file_io_detail.h"
#include "core/common/private_folder.h"

namespace image_file_io {

using namespace detail;

namespace {

enum class InPlace { Done, Untouched, Partial };

// Copies the whole file behind `source` over the bytes of the open target
// `out`, which keeps its inode, so its owner, mode and every hard link to
// it, and flushes it to disk. Where it is not done errno says why.
InPlace copy_in_place(int source, int out) {
    struct stat from {};
    if (::fstat(source, &from) != 0) return InPlace::Untouched;
    std::vector<uint8_t> buffer(1 << 16);
    bool ok = true;
    for (off_t at = 0; ok && at < from.st_size;) {
        const ssize_t n = ::pread(source, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::pwrite(out, buffer.data() + done, size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
        at += n;
    }
    ok = ok && ::ftruncate(out, from.st_size) == 0 && ::fsync(out) == 0;
    return ok ? InPlace::Done : InPlace::Partial;
}

// The writer of "PID-N" (an older build's, told by its process number
// alone) or "PID-N-TOKEN" (one that holds a lock on what it makes while it
// lives): its process id, or 0 for any other name.
pid_t temporary_owner(const std::string& suffix, std::string& token) {
    const auto digits = [](const std::string& text, size_t most) {
        return !text.empty() && text.size() <= most &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const size_t dash = suffix.find('-');
    if (dash == std::string::npos) return 0;
    const size_t second = suffix.find('-', dash + 1);
    const std::string count = suffix.substr(dash + 1, second == std::string::npos ? std::string::npos : second - dash - 1);
    if (!digits(suffix.substr(0, dash), 9) || !digits(count, 20)) return 0;
    if (second != std::string::npos) {
        token = suffix.substr(second + 1);
        const bool hex = token.size() == kTokenDigits && std::all_of(token.begin(), token.end(), [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                         });
        if (!hex) return 0;
    }
    return pid_t(std::stol(suffix.substr(0, dash)));
}

// What a killed write left: "NAME.tmp-TAG", "NAME.new-TAG" or its note
// "NAME.was-TAG".
struct Leftover {
    enum class Kind { Temporary, Whole, Note };
    std::string name;  // NAME
    Kind kind = Kind::Temporary;
    std::string tag;    // "PID-N-TOKEN", or an older build's "PID-N"
    pid_t owner = 0;    // 0 for anything else
    std::string token;  // empty in an older build's tag
    bool whole() const { return kind == Kind::Whole; }
    // The note of a whole new file, or the whole new file of a note.
    std::string partner() const { return name + (whole() ? kNoteInfix : kWholeInfix) + tag; }
};

Leftover leftover_of(const std::string& found) {
    Leftover left;
    size_t at = std::string::npos;
    for (const auto& [infix, kind] : {std::pair{kTemporaryInfix, Leftover::Kind::Temporary},
                                      std::pair{kWholeInfix, Leftover::Kind::Whole},
                                      std::pair{kNoteInfix, Leftover::Kind::Note}}) {
        const size_t here = found.rfind(infix);
        if (here != std::string::npos && (at == std::string::npos || here > at)) {
            at = here;
            left.kind = kind;
        }
    }
    if (at == std::string::npos || at == 0) return left;
    left.name = found.substr(0, at);
    left.tag = found.substr(at + kInfixSize);
    left.owner = temporary_owner(left.tag, left.token);
    return left;
}

// Who made a leftover: this process, one that still runs, or one that has
// ended. A writer of this build holds a lock on its files while it lives,
// which no process number reused (by a reboot, or by the first process of
// another container) can fake, and which another container sharing the
// folder sees; an older build's files, or those of a file system without
// locks, are told by their process number.
enum class Writer { Own, Lives, Ended };

// Whether this process made it, as its name says.
bool made_here(const Leftover& left) {
    return left.owner == ::getpid() && (left.token.empty() || own_token(left.token));
}

// What the writer's lock on a file named with a drawn token shows: Lives
// where it is held, Ended where it is free; nothing where no lock can be
// looked at (an older build's name, a file that cannot be opened).
std::optional<Writer> lock_shows(int dir, const std::string& found, const Leftover& left) {
    if (left.token.empty()) return std::nullopt;
    const int fd = open_regular_at(dir, found, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    const int locked = ::flock(fd, LOCK_SH | LOCK_NB);
    const int error = errno;
    ::close(fd);
    if (locked == 0) return Writer::Ended;
    if (error == EWOULDBLOCK) return Writer::Lives;
    return std::nullopt;
}

Writer writer_of(int dir, const std::string& found, const Leftover& left) {
    if (made_here(left)) return Writer::Own;
    if (const std::optional<Writer> shown = lock_shows(dir, found, left)) return *shown;
    if (left.owner == ::getpid()) return Writer::Own;
    return private_folder::process_lives(left.owner) ? Writer::Lives : Writer::Ended;
}

// Whether the file `st` describes can be one this program made for this
// user: a regular file of this user's (never a link) with one name. The
// program never gives its files a second link; one that has it may be
// another user's file linked in.
bool own_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

bool own_file_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && own_file(st);
}

// What a copy in place goes over: the file as the copy began (`left`
// unset), its identity and a hash of each of its pages, or as the copy left
// it where it was cut short (`left`). The whole new file goes in at a later
// start only over the file as that copy left it.
struct CopyNote {
    bool left = false;
    FileIdentity file;
    std::vector<uint64_t> pages;
};

constexpr size_t kPage = 4096;

uint64_t page_hash(const uint8_t* bytes, size_t size) {
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

std::vector<uint64_t> page_hashes(const std::vector<uint8_t>& bytes) {
    std::vector<uint64_t> hashes;
    for (size_t at = 0; at < bytes.size(); at += kPage) {
        hashes.push_back(page_hash(bytes.data() + at, std::min(kPage, bytes.size() - at)));
    }
    return hashes;
}

// The note of the file `target` as `note_name`, both in the open folder
// `dir`: written whole as a temporary of the file's before it takes the
// name, so that a process killed meanwhile leaves the note there was (or
// none), never a cut one. `fresh`: only where nothing stands at the name.
bool write_note(int dir, const std::string& target, const std::string& note_name, const CopyNote& note, bool fresh) {
    const FileIdentity& f = note.file;
    std::string text = std::string(note.left ? "left " : "from ") + std::to_string(f.device) + " " +
                       std::to_string(f.inode) + " " + std::to_string(f.size) + " " + std::to_string(f.modified_ns) +
                       "\n";
    for (const uint64_t hash : note.pages) text += std::to_string(hash) + "\n";
    std::string temp;
    const int fd = create_temporary(target, temp, dir);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        ok = fresh ? publish_new(dir, temp, note_name) : ::renameat(dir, temp.c_str(), dir, note_name.c_str()) == 0;
    }
    const int error = errno;
    // Gone already where it took the name.
    if (!ok) ::unlinkat(dir, temp.c_str(), 0);
    if (ok && dir == AT_FDCWD) sync_folder_of(note_name);
    else if (ok) ::fsync(dir);
    errno = error;
    return ok;
}

// The note `name` in the open folder, this user's regular file; false where
// it cannot be read whole as a note.
bool read_note(int dir, const std::string& name, CopyNote& note) {
    std::vector<uint8_t> bytes;
    const int fd = open_regular_at(dir, name, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    if (read_open_file(fd, 0, size_t(1) << 24, bytes) != ReadResult::Ok) return false;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string kind;
    FileIdentity& f = note.file;
    if (!(in >> kind >> f.device >> f.inode >> f.size >> f.modified_ns) || (kind != "left" && kind != "from")) {
        return false;
    }
    note.left = kind == "left";
    for (uint64_t hash = 0; in >> hash;) note.pages.push_back(hash);
    return in.eof() && (note.left || note.pages.size() == (f.size + kPage - 1) / kPage);
}

// Whether `file`, the bytes of the open file `out`, is as the copy in place
// of `whole` (the whole new file's bytes) left it, by its note: the identity
// a copy cut short noted; else (its process was killed mid-copy) the file
// as the copy began, or its first pages the copy's and the rest as they
// were then, on the same inode.
bool as_the_copy_left_it(const FileIdentity& found, const std::vector<uint8_t>& file,
                         const std::vector<uint8_t>& whole, const CopyNote& note) {
    if (note.left || found == note.file) return found == note.file;
    if (!found.same_file(note.file)) return false;
    // The copy writes from the start, a page at a time at the least.
    size_t landed = 0;
    while (landed < whole.size()) {
        const size_t n = std::min(kPage, whole.size() - landed);
        if (landed + n > file.size() || std::memcmp(file.data() + landed, whole.data() + landed, n) != 0) break;
        landed += n;
    }
    if (landed == whole.size() && file.size() == whole.size()) return true;
    const size_t was = size_t(note.file.size);
    if (landed == 0 || file.size() != std::max(was, landed) || (landed % kPage != 0 && landed < file.size())) {
        return false;
    }
    for (size_t at = landed; at < file.size(); at += kPage) {
        const size_t n = std::min(kPage, file.size() - at);
        if (at / kPage >= note.pages.size() || page_hash(file.data() + at, n) != note.pages[at / kPage]) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace detail {

// The temporary is first renamed to "NAME.new-TAG", with a note of the
// file beside it, so that a process killed while copying leaves the whole
// new file for the next start to put in place (remove_stale_temporaries)
// over the file as the copy left it.
bool install_in_place(int fd, const std::string& temp, const std::string& target, const struct stat& old,
                      const FileIdentity& expected, Installed& done, std::string& reason) {
    // Every step from here acts on the file opened now, which must be the
    // one looked at (and the one expected): a file moved to the name in
    // between is never written into.
    const int out = open_regular_at(AT_FDCWD, target, O_RDWR | O_NOFOLLOW);
    if (out < 0) {
        reason = os_reason();
        return false;
    }
    struct stat now {};
    const FileIdentity was = expected.known() ? expected : identity_from(old);
    if (::fstat(out, &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino ||
        (expected.known() && identity_from(now) != expected)) {
        reason = change_reason(was, identity_from(now));
        done.changed = expected.known();
        ::close(out);
        return false;
    }
    // What the file is as the copy begins, noted first: a process killed
    // mid-copy leaves the whole new file with what it may go over.
    CopyNote note{false, identity_from(now), {}};
    std::vector<uint8_t> bytes;
    const bool read = read_range(out, 0, SIZE_MAX, bytes) == ReadResult::Ok;
    if (read) note.pages = page_hashes(bytes);
    // The note, then the whole new file, each where no file stands: a
    // name taken (by anyone, another user too) leads to another tag.
    std::string whole, noted;
    bool named = false;
    for (int attempt = 0; read && !named && attempt < 100; ++attempt) {
        const std::string tag = own_tag();
        whole = target + kWholeInfix + tag;
        noted = target + kNoteInfix + tag;
        if (!write_note(AT_FDCWD, target, noted, note, true)) {
            if (errno == EEXIST) continue;
            break;
        }
        named = publish_new(AT_FDCWD, temp, whole);
        const int error = errno;
        if (!named) ::unlink(noted.c_str());
        errno = error;
        if (!named && error != EEXIST) break;
    }
    if (!named) {
        reason = os_reason();
        ::close(out);
        return false;
    }
    sync_folder_of(target);
    // Another of the user's runs copying into the file where their turns
    // did not meet (one's turns file removed under it): each puts its whole
    // new file beside the file before it looks for the other's, so of two
    // at once at least one finds the other and gives way, keeping its
    // changes. So does one that finds the file changed meanwhile.
    std::string given_way = live_copy_beside(target);
    struct stat there {};
    const FileIdentity standing = ::stat(target.c_str(), &there) == 0 ? identity_from(there) : FileIdentity{};
    if (given_way.empty() && standing != identity_from(now)) given_way = change_reason(was, standing);
    if (!given_way.empty()) {
        reason = given_way;
        done.changed = true;
        ::unlink(whole.c_str());
        ::unlink(noted.c_str());
        ::close(out);
        return false;
    }
    const InPlace copied = copy_in_place(fd, out);
    int error = copied == InPlace::Done ? 0 : errno;
    struct stat after {};
    if (::fstat(out, &after) != 0 && error == 0) error = errno;
    if (::close(out) != 0 && error == 0) error = errno;
    if (error == 0 || copied == InPlace::Untouched) {
        if (error == 0) done.written = identity_from(after);
        else reason = std::strerror(error);
        ::unlink(whole.c_str());
        ::unlink(noted.c_str());
        return error == 0;
    }
    // Cut short: the whole new file stays for the repair at the next start,
    // noted with the file as this copy left it, and held while this
    // process lives, so that no other start takes it for a dead writer's.
    reason = std::strerror(error) + kept_copy_words(whole);
    done.touched = true;
    done.held = true;
    done.written = identity_from(after);
    write_note(AT_FDCWD, target, noted, {true, done.written, {}}, false);
    // Only the newest whole file may put the target right: this process's
    // others hold older bytes.
    drop_kept_copies(target, whole);
    return false;
}

// Only this process's own: another's, noted or not, is left for the repair
// at a start, which alone judges whether it may go in (one it refuses for its
// size it never reads, and so never removes). Another user's files are never
// touched.
void drop_kept_copies(const std::string& target, const std::string& keep) {
    const std::filesystem::path at(target);
    const std::string folder = at.has_parent_path() ? at.parent_path().string() : ".";
    const std::string name = at.filename().string();
    const std::string kept = std::filesystem::path(keep).filename().string();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const int dir = ::dirfd(listing);
    std::vector<std::string> gone;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string found = entry->d_name;
        const Leftover left = leftover_of(found);
        if (!left.whole() || !made_here(left) || left.name != name || found == kept || !own_file_at(dir, found)) {
            continue;
        }
        gone.push_back(found);
        if (own_file_at(dir, left.partner())) gone.push_back(left.partner());
    }
    // Gone from the folder before its lock goes: no other start ever finds
    // it unheld.
    for (const std::string& found : gone) {
        struct stat st {};
        const bool seen = ::fstatat(dir, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        ::unlinkat(dir, found.c_str(), 0);
        if (seen) release_held(st);
    }
    ::closedir(listing);
}

bool first_write_of(const std::string& target) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    std::lock_guard<std::mutex> lock(mutex);
    return cleaned.insert(target).second;
}

}  // namespace detail

namespace {

constexpr char kChangedCause[] = "the file changed after a write of them was cut short";
constexpr char kMovedCause[] = "another file took its name after a write of them was cut short";

// The largest file this program writes in place (a saved state with its
// expansion RAM): a whole new file of a kind no caller names is held to it.
constexpr uint64_t kLargestOwnFile = uint64_t(256) << 20;

std::string any_own_file_size(const std::string&, uint64_t size) {
    return size > kLargestOwnFile ? too_large_reason(size, "file written here", kLargestOwnFile) : std::string();
}

// How the repair of one whole new file went. Put: in the file. Void: it may
// not go in (its changes are to be kept elsewhere). Left: nothing could be
// done now; it stays for a later start (said where `cause` says why). Refused:
// it is no copy this program would have kept; it stays as it is, unread.
// Live: another process that still runs is copying it in, or was cut short
// doing so: the file may be half-written.
enum class Repair { Put, Void, Left, Refused, Live };

struct Judged {
    std::string copy;  // its name in the folder
    std::string note;  // its note's, where that is this user's file
    Repair repair = Repair::Left;
    std::string cause;  // of Void, Refused and Live; of Left where it is said
};

// Why the whole new file `copy` did not go in now, for a file that may be
// half-written until it does, which `when` says.
std::string left_cause(const std::string& copy, const std::string& why,
                       const char* when = "a start that can write the file") {
    return "a write of it was cut short, and its whole new file (" + copy + ") cannot go in now: " + why +
           "; it goes in at " + when;
}

// What stands at a whole new file's note's name.
enum class NoteFound { None, Read, Unreadable, NoNote };

NoteFound find_note(int dir, const std::string& name, CopyNote& note) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? NoteFound::None : NoteFound::Unreadable;
    }
    // A pipe, a folder, a link or another user's file is never taken for a
    // note: it shows nothing of how the write left the file.
    if (!own_file(st)) return NoteFound::NoNote;
    return read_note(dir, name, note) ? NoteFound::Read : NoteFound::Unreadable;
}

// Puts the whole new file `copy` into the file `name` (both in the open
// folder `dir`) where its note, when it has one, says the file is still as
// the copy left it. The repair is noted first, as any write in place, so
// that one cut short is finished at the next start; where no note can be
// written (a full file system), it goes in all the same, on the note there
// was. A file without a note is judged by `rule` (given the file's path,
// `path`) from its size before it is read for the note.
Judged repair_from(int dir, const std::string& copy, const std::string& name, const std::string& path,
                   const std::string& note_name, NoteFound found, const CopyNote& note, CopySizeRule rule) {
    Judged judged{copy, note_name, Repair::Left, {}};
    if (found == NoteFound::NoNote || found == NoteFound::Unreadable) {
        judged.repair = Repair::Void;
        judged.cause = "a write of them was cut short, and " +
                       std::string(found == NoteFound::NoNote ? "what stands at its note's name (" + note_name +
                                                                    ") is no note of this user's"
                                                              : "its note (" + note_name + ") cannot be read") +
                       ", so nothing shows how it left the file";
        if (found == NoteFound::NoNote) judged.note.clear();
        return judged;
    }
    const bool noted = found == NoteFound::Read;
    const auto left = [&judged, &copy](int error) {
        judged.cause = left_cause(copy, std::strerror(error));
        return judged;
    };
    struct stat st {}, copy_st {};
    if (::fstatat(dir, name.c_str(), &st, 0) != 0) {
        if (errno != ENOENT) return left(errno);
        // Gone: nothing to put right. The copy's changes are kept.
        judged.repair = Repair::Void;
        judged.cause = "the file is gone since a write of them was cut short";
        return judged;
    }
    // A file the user may not write now (its mode, its folder's, a
    // read-only file system) waits for a start that can.
    if (const char* refused = in_place_refusal(dir, name)) {
        judged.cause = left_cause(copy, refused);
        return judged;
    }
    const int whole = open_regular_at(dir, copy, O_RDONLY | O_NOFOLLOW);
    if (whole < 0) return left(errno);
    const int out = open_regular_at(dir, name, O_RDWR | O_NOFOLLOW);
    if (out < 0) {
        const int error = errno;
        ::close(whole);
        return left(error);
    }
    const auto finish = [&](int error) {
        if (::close(out) != 0 && judged.repair == Repair::Put) {
            judged.repair = Repair::Left;
            error = errno;
        }
        ::close(whole);
        if (judged.repair == Repair::Left && error != 0) judged.cause = left_cause(copy, std::strerror(error));
        return judged;
    };
    if (::fstat(out, &st) != 0 || ::fstat(whole, &copy_st) != 0) return finish(errno);
    // Another file at the name, or one larger than both what it was and
    // the copy, is no copy's leftover: that is known without reading it.
    if (noted && !identity_from(st).same_file(note.file)) {
        judged.repair = Repair::Void;
        judged.cause = kMovedCause;
        return finish(0);
    }
    if (noted && uint64_t(st.st_size) > std::max(note.file.size, uint64_t(copy_st.st_size))) {
        judged.repair = Repair::Void;
        judged.cause = kChangedCause;
        return finish(0);
    }
    // A file of no size its kind can have is not read for a note: the copy
    // goes in without one, as an older writer's always did.
    const bool hashed = noted || (rule ? rule : any_own_file_size)(path, uint64_t(st.st_size)).empty();
    std::vector<uint8_t> file, bytes;
    if ((hashed && read_range(out, 0, SIZE_MAX, file) != ReadResult::Ok) ||
        (noted && read_range(whole, 0, SIZE_MAX, bytes) != ReadResult::Ok)) {
        return finish(errno != 0 ? errno : EIO);
    }
    if (noted && !as_the_copy_left_it(identity_from(st), file, bytes, note)) {
        judged.repair = Repair::Void;
        judged.cause = kChangedCause;
        return finish(0);
    }
    bytes = {};
    // The file as this repair begins, noted over the old note (or as the
    // first): a repair cut short leaves what the next one needs. Where it
    // cannot be written, a noted file keeps the note there was, which holds
    // for a repair killed mid-way as for the copy it finishes.
    if (hashed) {
        const CopyNote now{false, identity_from(st), page_hashes(file)};
        file = {};
        if (write_note(dir, name, note_name, now, !noted)) judged.note = note_name;
        else if (!noted) judged.note.clear();
    } else {
        judged.note.clear();
    }
    const InPlace copied = copy_in_place(whole, out);
    const int error = copied == InPlace::Done ? 0 : errno;
    struct stat after {}, there {};
    if (copied == InPlace::Partial && ::fstat(out, &after) == 0) {
        write_note(dir, name, note_name, {true, identity_from(after), {}}, false);
    }
    if (copied != InPlace::Done) return finish(error != 0 ? error : EIO);
    // The name must still lead to the file written: one moved there
    // meanwhile holds none of the changes, which are kept.
    if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != st.st_dev ||
        there.st_ino != st.st_ino) {
        judged.repair = Repair::Void;
        judged.cause = kMovedCause;
        return finish(0);
    }
    judged.repair = Repair::Put;
    return finish(0);
}

// Why the file may be half-written, where another process that still runs
// has the whole new file `found` beside it.
std::string live_copy_cause(int dir, const Leftover& left, const std::string& found) {
    CopyNote note;
    const bool cut_short = find_note(dir, left.partner(), note) == NoteFound::Read && note.left;
    return "process " + std::to_string(left.owner) +
           (cut_short ? "'s write of it was cut short, and that process still runs"
                      : " is writing it in place, or was cut short doing so") +
           " (its whole new file is " + found + ")";
}

// What killed writes of `name` (of every file, when empty) left in the open
// folder `dir`, where the process that left it has ended and it is this
// user's own regular file with no other link: another user's leftovers, and
// anything reached through a link, are never touched. A whole new file is
// put in place first: for a file the user named (at `path`), copied into it
// while the file is as that copy left it, and only where `rule` finds its
// size one the file can have; for one of the program's own (`own`), renamed
// over it as its writer does, and only where a regular file or nothing
// stands. Each whole new file that did not go in is listed in `judged` when
// given, and so is one that another process still running keeps for a file
// the user named, and one of the user's that has another link (a backup
// that links files gives it one): the program never gives a copy a second,
// so it never goes in, but it is the user's copy all the same. One whose
// other name is a file of the folder's own is that file, linked in at a
// copy's name, and no copy.
size_t remove_stale_in(int dir, const std::string& name, const std::string& path, bool own, CopySizeRule rule,
                       std::vector<Judged>* judged = nullptr) {
    // Listed through a description of its own: a dup would share the read
    // position with `dir`, and a later look in the folder would find the
    // listing at its end.
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listed < 0 ? nullptr : ::fdopendir(listed);
    if (folder == nullptr) {
        if (listed >= 0) ::close(listed);
        return 0;
    }
    struct Found {
        std::string entry;
        Leftover left;
        FileIdentity identity;
    };
    std::vector<Found> stale;
    std::vector<std::pair<Found, nlink_t>> linked;
    std::set<ino_t> plain;  // the folder's files that no write left
    while (const dirent* entry = ::readdir(folder)) {
        const std::string found = entry->d_name;
        const Leftover left = leftover_of(found);
        if (left.owner <= 0) plain.insert(entry->d_ino);
        if (left.owner <= 0 || (!name.empty() && left.name != name)) continue;
        struct stat st {};
        if (::fstatat(dir, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!own_file(st)) {
            if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && left.whole() && !own && judged) {
                linked.push_back({{found, left, identity_from(st)}, st.st_nlink});
            }
            continue;
        }
        const Writer writer = writer_of(dir, found, left);
        if (writer == Writer::Lives && judged && !own && left.whole()) {
            judged->push_back({found, {}, Repair::Live, live_copy_cause(dir, left, found)});
        }
        if (writer != Writer::Ended) continue;
        stale.push_back({found, left, identity_from(st)});
    }
    ::closedir(folder);
    for (const auto& [f, links] : linked) {
        if (plain.count(ino_t(f.identity.inode)) != 0) continue;
        const Writer writer = writer_of(dir, f.entry, f.left);
        if (writer == Writer::Lives) {
            judged->push_back({f.entry, {}, Repair::Live, live_copy_cause(dir, f.left, f.entry)});
        } else if (writer == Writer::Ended) {
            judged->push_back({f.entry, {}, Repair::Left,
                               left_cause(f.entry,
                                          "it has another name too (" + std::to_string(links) +
                                              " links), as a backup that links files gives it",
                                          "a start once it has no other")});
        }
    }

    // Newest first: of several whole new files for one name the newest was
    // written last.
    std::stable_sort(stale.begin(), stale.end(),
                     [](const Found& a, const Found& b) { return a.identity.modified_ns > b.identity.modified_ns; });
    std::set<std::string> newest;   // names whose newest whole new file was seen
    std::set<std::string> settled;  // notes that go or stay with their whole file
    size_t removed = 0;
    for (const Found& f : stale) {
        if (!f.left.whole()) continue;
        const char* target_name = f.left.name.c_str();
        const std::string note_name = f.left.partner();
        settled.insert(note_name);
        if (own) {
            if (newest.insert(f.left.name).second) {
                struct stat target {};
                const bool free = ::fstatat(dir, target_name, &target, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
                if ((free || S_ISREG(target.st_mode)) && ::renameat(dir, f.entry.c_str(), dir, target_name) == 0) {
                    ++removed;
                }
                continue;
            }
        } else {
            // Judged by its size before a byte of it is read.
            if (std::string refused = (rule ? rule : any_own_file_size)(path, f.identity.size);
                !refused.empty()) {
                if (judged) {
                    judged->push_back({f.entry, {}, Repair::Refused,
                                       "a write of them was cut short, and its whole new file (" + f.entry +
                                           ") is left as it is, unread: " + refused});
                }
                continue;
            }
            CopyNote note;
            const NoteFound found = find_note(dir, note_name, note);
            // One without a note (an older writer's) goes in as the newest,
            // as it always did; one with a note only over the file as its
            // copy left it, whichever went in before.
            const bool first = newest.insert(f.left.name).second;
            if (first || found != NoteFound::None) {
                Judged done = repair_from(dir, f.entry, f.left.name, path, note_name, found, note, rule);
                if (done.repair == Repair::Left || done.repair == Repair::Void) {
                    if (judged) judged->push_back(std::move(done));
                    continue;
                }
            }
        }
        // Put in, or overtaken by a newer one.
        if (::unlinkat(dir, f.entry.c_str(), 0) == 0) ++removed;
        if (own_file_at(dir, note_name)) ::unlinkat(dir, note_name.c_str(), 0);
    }
    for (const Found& f : stale) {
        if (f.left.whole() || settled.count(f.entry)) continue;
        // A note whose whole file is gone is spent.
        if (f.left.kind == Leftover::Kind::Note) {
            struct stat st {};
            if (::fstatat(dir, f.left.partner().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ::unlinkat(dir, f.entry.c_str(), 0);
            }
            continue;
        }
        if (::unlinkat(dir, f.entry.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

constexpr char kKeptCopyWords[] = " (the whole new file is kept as ";

}  // namespace

namespace detail {

std::string live_copy_beside(const std::string& target) {
    const std::filesystem::path at(target);
    const std::string folder = at.has_parent_path() ? at.parent_path().string() : ".";
    const std::string name = at.filename().string();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return {};
    const int dir = ::dirfd(listing);
    std::string cause;
    while (cause.empty()) {
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        const std::string found = entry->d_name;
        const Leftover left = leftover_of(found);
        if (!left.whole() || left.owner <= 0 || left.name != name || made_here(left)) continue;
        // Only a copy this build could have made for the user stands for
        // a living run, and only its writer's lock tells: one with a second
        // link may be another user's file linked in, and one named by a
        // process number alone (an older build's) shows no writer at all,
        // as some process of that number always runs (a container's 1).
        struct stat st {};
        if (::fstatat(dir, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !own_file(st)) continue;
        if (lock_shows(dir, found, left) == Writer::Lives) cause = live_copy_cause(dir, left, found);
    }
    ::closedir(listing);
    return cause;
}

}  // namespace detail

std::string kept_copy_words(const std::string& whole) { return kKeptCopyWords + whole + ")"; }

namespace {

// Where the words stand at the end of `reason`; npos where they do not.
size_t kept_copy_words_at(const std::string& reason) {
    const size_t at = reason.rfind(kKeptCopyWords);
    return reason.empty() || reason.back() != ')' ? std::string::npos : at;
}

}  // namespace

std::string without_kept_copy_words(const std::string& reason) {
    const size_t at = kept_copy_words_at(reason);
    return at == std::string::npos ? reason : reason.substr(0, at);
}

std::string kept_copy_named(const std::string& reason) {
    const size_t at = kept_copy_words_at(reason);
    if (at == std::string::npos) return {};
    const size_t from = at + sizeof kKeptCopyWords - 1;
    return reason.substr(from, reason.size() - 1 - from);
}

size_t remove_stale_temporaries(const std::string& path, CopySizeRule rule) {
    return remove_stale_temporaries(path, rule, {}, nullptr);
}

size_t remove_stale_temporaries(const std::string& path, CopySizeRule rule, const std::string& folder,
                                std::vector<VoidCopy>* kept) {
    namespace fs = std::filesystem;
    const fs::path target(link_target(path));
    const std::string at = target.has_parent_path() ? target.parent_path().string() : ".";
    if (!target.has_filename()) return 0;
    // The file's own kind judged its copies: the first write of it in this
    // process leaves them to that judgement.
    if (rule) first_write_of(target.string());
    const int dir = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    // In the file's turn throughout: no write, nor another start's repair,
    // is part-way through while its leftovers are judged and put in.
    FileTurn turn;
    if (turn.take(dir, target.filename().string()) == FileTurn::Outcome::Busy) {
        if (kept) kept->push_back({{}, busy_reason(), {}, true});
        ::close(dir);
        return 0;
    }
    std::vector<Judged> judged;
    const size_t removed =
        remove_stale_in(dir, target.filename().string(), target.string(), false, rule, kept ? &judged : nullptr);
    for (const Judged& j : judged) {
        if (j.repair == Repair::Refused || j.repair == Repair::Live || j.repair == Repair::Left) {
            kept->push_back({{}, j.cause, {}, j.repair == Repair::Live, j.repair == Repair::Left});
            continue;
        }
        // Its changes never reached the file: they go to a file of their
        // own, and the whole new file goes only once they are there.
        std::vector<uint8_t> bytes;
        std::string why;
        std::string as;
        const int fd = open_regular_at(dir, j.copy, O_RDONLY | O_NOFOLLOW);
        if (fd < 0 || read_open_file(fd, 0, SIZE_MAX, bytes) != ReadResult::Ok) {
            why = os_reason();
        } else {
            const std::span<const uint8_t> part(bytes);
            as = keep_as_new_file(target.string(), folder, std::span<const std::span<const uint8_t>>(&part, 1), &why);
        }
        if (as.empty()) {
            kept->push_back({{}, j.cause + "; not kept elsewhere: " + why, (fs::path(at) / j.copy).string()});
            continue;
        }
        ::unlinkat(dir, j.copy.c_str(), 0);
        if (!j.note.empty() && own_file_at(dir, j.note)) ::unlinkat(dir, j.note.c_str(), 0);
        kept->push_back({as, j.cause});
    }
    ::close(dir);
    return removed;
}

size_t remove_own_stale_temporaries(int dir, const std::string& name) {
    return name.empty() ? 0 : remove_stale_in(dir, name, name, true, nullptr);
}

size_t remove_own_stale_temporaries(int dir) {
    return remove_stale_in(dir, std::string(), std::string(), true, nullptr);
}

}  // namespace image_file_io
