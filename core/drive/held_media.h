#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/common/image_file_io.h"

// Media taken out (another went in) with changes their file did not take: a
// disk's sectors, the tapecart's flash. Each is held with the file it was
// read from, as it was then; its changes are tried again at each change of
// medium and at quit, and it comes back with them when that file, unchanged,
// goes in again (by whatever path). Where the file changed since, the
// changes go to a file of their own instead. The drive and the tapecart hold
// theirs alike.
//
// `write` is the owner's write-back of one image: bool(Image&, std::string&
// path, image_file_io::FileIdentity&), true once the changes are written or
// kept elsewhere (path and identity then name that file), false while they
// still wait, the failure kept to be said.
template <class Image>
class HeldMedia {
public:
    struct Held {
        std::string path;
        image_file_io::FileIdentity identity;
        Image image;
    };

    void hold(std::string path, const image_file_io::FileIdentity& identity, Image image) {
        held_.push_back({std::move(path), identity, std::move(image)});
    }

    // Every held image written back; those written go. One held for the file
    // `coming` (the medium going in now, unchanged since it was held) is
    // left for take() to put back in.
    template <class Write>
    void write_back(Write&& write, const image_file_io::FileIdentity& coming = {}) {
        std::erase_if(held_, [&](Held& h) {
            return !(coming.known() && h.identity == coming) && write(h.image, h.path, h.identity);
        });
    }

    // The image held for the file now at `path` (`found`), taken back into
    // `out`: false where none is. One held for that file changed since, or
    // for another file at that path, is written back (to a file of its own)
    // instead, or stays held where that fails.
    template <class Write>
    bool take(const std::string& path, const image_file_io::FileIdentity& found, Write&& write, Image& out) {
        bool taken = false;
        std::erase_if(held_, [&](Held& h) {
            if (taken || !(h.identity.same_file(found) || h.path == path)) return false;
            if (h.identity == found) {
                // The file as the changes left it, by whatever path.
                out = std::move(h.image);
                taken = true;
                return true;
            }
            return write(h.image, h.path, h.identity);
        });
        return taken;
    }

    // Changes for the file at `path` are held.
    bool holds(const std::string& path) const {
        return std::any_of(held_.begin(), held_.end(), [&path](const Held& h) { return h.path == path; });
    }

    // Given up: nothing held is due any more.
    void clear() { held_.clear(); }
    bool empty() const { return held_.empty(); }
    size_t size() const { return held_.size(); }

private:
    std::vector<Held> held_;
};
