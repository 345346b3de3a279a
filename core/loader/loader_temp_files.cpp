#include "core/loader/loader_temp_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

bool usable_base(const char* value) {
    if (value == nullptr || value[0] != '/') return false;
    std::error_code ec;
    return std::filesystem::is_directory(value, ec);
}

// Made on first use; the destructor runs at normal exit and takes the
// folder with everything the loader extracted into it.
class PrivateFolder {
public:
    PrivateFolder() {
        const char* bases[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp"};
        for (const char* base : bases) {
            if (!usable_base(base)) continue;
            std::string pattern = std::string(base);
            if (pattern.back() != '/') pattern += '/';
            pattern += "vantrel_loader-XXXXXX";
            // mkdtemp creates the folder with mode 0700.
            if (::mkdtemp(pattern.data()) != nullptr) {
                path_ = pattern;
                return;
            }
        }
    }
    ~PrivateFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::atomic<unsigned long long> g_rp9_counter{0};

std::string join(const std::string& prefix, const std::string& name) {
    const std::string folder = loader_private_folder();
    const std::string file = loader_safe_file_name(name);
    if (folder.empty() || file.empty()) return {};
    return folder + "/" + prefix + file;
}

}  // namespace

std::string loader_private_folder() {
    static PrivateFolder folder;
    return folder.path();
}

std::string loader_safe_file_name(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return {};
    return last;
}

std::string make_loader_temp_path(const std::string& prefix, const std::string& name) {
    return join(prefix, name);
}

std::string make_rp9_temp_path(const std::string& prefix, const std::string& name) {
    const unsigned long long n = ++g_rp9_counter;
    return join(prefix + std::to_string(n) + "_", name);
}

int open_loader_output_file(const std::string& path) {
    if (path.empty()) return -1;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool write_fully(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}
