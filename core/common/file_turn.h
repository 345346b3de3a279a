#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace image_file_io {

// A turn at a file the user named: held for a whole step by whichever of
// the user's runs looks at the file and changes it, so that no step of
// another comes in between. A writer holds it from the look at the file as
// it was read to the last byte put in, and while it makes a temporary
// beside it (so that no one finds that temporary before its own lock is
// taken); the repair, each start's look at what cut-short writes left, and
// the app's copy of a file it opens hold it throughout.
//
// The turn is a byte of the user's turns file, picked by the file's device
// and inode, and locked as an open file description's lock (F_OFD_SETLK).
// Where that file lies depends only on the user id and the machine, never
// on a run's environment, so every run of the user meets there:
// ".local/state/vantrel/turns" in the home the password database gives,
// where the user may make it (no cache cleaner empties it), else
// "vantrel-UID/turns" in the system's temporary folder. Each folder of the
// way that stands must be the user's own that nobody else may write, and
// the file the user's own that nobody else may open; one that is not is
// refused and said (take_turn_notices). The home's own folders on the way
// (".local", ".local/state") may be writable by a group that holds the
// user alone, and may be the user's own links, in a folder closed to
// others, to such folders. A lock that any reader of the file
// may hold on the file itself never holds a run up, and a start that only
// reads a file opens it only for reading. Where no turns file can be had
// at all, the turn is a lock on the file itself, as runs that meet there
// still take turns; where that file's system has no locks either, no turn
// can be had, said once, and the step is taken all the same. Closing
// another descriptor of either file never drops a turn, on NFS either.
// Runs of two users never meet. A turn is waited for a few seconds at
// most: one held longer (by a run stopped or hung) is not had, and the
// step is not taken.
class FileTurn {
public:
    enum class Outcome { Had, NoFile, Busy };
    FileTurn() = default;
    FileTurn(const FileTurn&) = delete;
    FileTurn& operator=(const FileTurn&) = delete;
    ~FileTurn() { release(); }

    // The turn at the regular file `name` in the open folder `dir`. Had:
    // held until the object goes (or no turn can be had at all: as good as
    // held, said). NoFile: no regular file stands there. Busy: another held
    // it for longer than `wait`; a file once found so is tried at once, not
    // waited for again, until a turn at it is had. A file renamed over the
    // name while this waits is the one whose turn is taken.
    Outcome take(int dir, const std::string& name, std::chrono::milliseconds wait = kWait);
    void release();

    static constexpr std::chrono::milliseconds kWait{5000};

private:
    int fd_ = -1;            // the turns file, with the file's byte locked; or the file itself
    bool on_file_ = false;  // no turns file: the lock is the file's own
};

inline constexpr int kTurnWaitSeconds = int(FileTurn::kWait.count() / 1000);

// Why a step was not taken where the turn was not had, worded to follow
// "may be half-written: " or "not written: ".
std::string busy_reason();

// The turns file's path, where one can be had; empty otherwise.
std::string turns_file();

// The folders the turns file is looked for in: `home` in place of the
// password database's (empty: none), `temp` in place of the system's
// temporary folder. For tests.
void set_turn_roots(const std::string& home, const std::string& temp);

// What this process found about its turns and has not said yet, each said
// once: a turns file or folder refused, and where none could be had, a file
// at which no turn could be had at all. Each is one line, without a prefix.
std::vector<std::string> take_turn_notices();

// The byte of the turns file that stands for the file (`device`, `inode`):
// below 2^31, which every file system's locks reach.
inline off_t turn_byte(uint64_t device, uint64_t inode) {
    uint64_t x = device * 0x9E3779B97F4A7C15ull ^ inode;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return off_t(x & 0x7FFFFFFFull);
}

}  // namespace image_file_io
