/*
 * Builds temporary-file paths inside the run's private folder, then opens and fills those files.
 * Both path makers go through join, which returns an empty path when the folder is missing or the
 * name is refused. open_loader_output_file treats that empty path as failure.
 */
#include "core/loader/loader_temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/common/private_folder.h"

namespace {

// Atomic, so concurrent callers each get a distinct number; the pre-increment makes the first
// value 1.
std::atomic<unsigned long long> g_rp9_counter{0};

std::string join(const std::string& prefix, const std::string& name, std::string* why) {
    const std::string folder = loader_private_folder(why);
    const std::string file = loader_safe_file_name(name);
    if (folder.empty() || file.empty()) return {};
    // A disk made here goes in write-protected: it is dropped with the run.
    const std::string path = folder + "/" + prefix + file;
    private_folder::note_copy(path);
    return path;
}

}  // namespace

std::string loader_private_folder(std::string* why) { return private_folder::run_folder(why); }

std::string loader_safe_file_name(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    // For "disk/", the last component is empty and the name is refused.
    if (last.empty() || last == "." || last == "..") return {};
    return last;
}

std::string make_loader_temp_path(const std::string& prefix, const std::string& name, std::string* why) {
    return join(prefix, name, why);
}

std::string make_rp9_temp_path(const std::string& prefix, const std::string& name, std::string* why) {
    const unsigned long long n = ++g_rp9_counter;
    // With prefix "tmp_rp9_" on the third call, name "a/game.d64" gives "tmp_rp9_3_game.d64".
    return join(prefix + std::to_string(n) + "_", name, why);
}

int open_loader_output_file(const std::string& path) {
    if (path.empty()) return -1;
    // An earlier file of the name goes and the new one is made afresh; a
    // link or anything else standing there is never opened or removed.
    struct stat st {};
    // lstat does not follow links, so a link at the path is seen as itself and refused.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EEXIST;
            return -1;
        }
        if (::unlink(path.c_str()) != 0) return -1;
    }
    // O_EXCL fails if anything appeared at the path after the unlink.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool write_fully(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write also counts as failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}
