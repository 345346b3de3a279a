#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace image_file_io {

// A turn at a file the user named: held for a whole step by whichever of
// the user's runs looks at the file and changes it, so that no step of
// another comes in between. A writer holds it from the look at the file as
// it was read to the last byte put in, and while it makes a temporary
// beside it (so that no one finds that temporary before its own lock is
// taken); the repair, each start's look at what cut-short writes left, and
// the app's copy of a file it opens hold it throughout.
//
// The turn is a byte of a file of the user's own ("turns", in a folder only
// the user may write: ~/.cache/vantrel, else $XDG_RUNTIME_DIR/vantrel),
// picked by the file's device and inode, and locked as an open file
// description's lock (F_OFD_SETLK). So only the user's own runs take turns:
// a lock that any reader of the file may hold on the file itself never
// holds a run up, and a start that only reads a file opens it only for
// reading. Closing another descriptor of either file never drops a turn, on
// NFS either. Runs with different data folders meet all the same; runs of
// two users never do. A turn is waited for a few seconds at most: one held
// longer (by a run stopped or hung) is not had, and the step is not taken.
class FileTurn {
public:
    enum class Outcome { Had, NoFile, Busy };
    FileTurn() = default;
    FileTurn(const FileTurn&) = delete;
    FileTurn& operator=(const FileTurn&) = delete;
    ~FileTurn() { release(); }

    // The turn at the regular file `name` in the open folder `dir`. Had:
    // held until the object goes (or there is no turns file, or no locks on
    // its file system: as good as held). NoFile: no regular file stands
    // there. Busy: another held it for longer than `wait`; a file once
    // found so is tried at once, not waited for again, until a turn at it
    // is had. A file renamed over the name while this waits is the one
    // whose turn is taken.
    Outcome take(int dir, const std::string& name, std::chrono::milliseconds wait = kWait);
    void release();

    static constexpr std::chrono::milliseconds kWait{5000};

private:
    int fd_ = -1;  // the turns file, with the file's byte locked
};

inline constexpr int kTurnWaitSeconds = int(FileTurn::kWait.count() / 1000);

// Why a step was not taken where the turn was not had, worded to follow
// "may be half-written: " or "not written: ".
std::string busy_reason();

// The turns file's path, where one can be had; empty otherwise.
std::string turns_file();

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
