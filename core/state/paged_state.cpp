/*
 * Holds saved-state streams as shared pages of fixed size. capture runs the machine state through
 * PageWriter, a streambuf that cuts the bytes into kPageSize pages and reuses the previous state's
 * page at the same index when the bytes match. Large bodies travel separately in StateBodies.
 * restore joins the pages into one buffer and loads it. bytes_beyond counts sharing by pointer
 * identity, not by content.
 */
#include "core/state/paged_state.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <streambuf>

#include "core/state/snapshot.h"
#include "core/common/snapshot_bytes.h"

namespace {

using Page = std::vector<uint8_t>;
using PagePtr = std::shared_ptr<const Page>;

// Takes the stream's bytes a page at a time: each full page is compared with
// the older state's page at the same index and shared when equal, so an
// unchanged state allocates nothing but its page table.
class PageWriter : public std::streambuf {
public:
    PageWriter(std::vector<PagePtr>& pages, const std::vector<PagePtr>* older) : pages_(pages), older_(older) {
        buffer_.resize(PagedState::kPageSize);
        reset_put_area();
    }

    // The last, partly filled page; the total size.
    size_t finish() {
        // The put area holds the bytes written since the last full page. A stream whose size is an
        // exact multiple of kPageSize leaves a tail of 0 and adds no empty page.
        const size_t tail = size_t(pptr() - pbase());
        if (tail != 0) keep_page(tail);
        return total_;
    }

protected:
    int_type overflow(int_type c) override {
        // The put area is full here, so its whole page is kept before the pending character starts
        // the next page; with eof the page is kept and nothing is stored.
        keep_page(size_t(pptr() - pbase()));
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

private:
    void reset_put_area() {
        char* base = reinterpret_cast<char*>(buffer_.data());
        setp(base, base + buffer_.size());
    }
    void keep_page(size_t length) {
        const size_t index = pages_.size();
        // Only the page at the same index is compared, so bytes that shift position defeat sharing
        // for the rest of the stream. A short last page matches only an older page of exactly the
        // same length.
        const PagePtr* same = older_ && index < older_->size() ? &(*older_)[index] : nullptr;
        if (same && (*same)->size() == length && std::memcmp((*same)->data(), buffer_.data(), length) == 0) {
            pages_.push_back(*same);
        } else {
            pages_.push_back(std::make_shared<const Page>(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(length)));
        }
        total_ += length;
        reset_put_area();
    }

    std::vector<PagePtr>& pages_;
    const std::vector<PagePtr>* older_;
    Page buffer_;
    size_t total_ = 0;
};

}  // namespace

bool PagedState::capture(C64* machine, const PagedState* previous) {
    pages_.clear();
    size_ = 0;
    bodies_ = StateBodies{};
    if (!machine) return false;
    PageWriter writer(pages_, previous ? &previous->pages_ : nullptr);
    // The writer keeps the firmware the point before holds while it is the same.
    if (previous) bodies_.supercpu_firmware = previous->bodies_.supercpu_firmware;
    std::ostream out(&writer);
    // On failure the partly built pages and bodies are dropped and size_ stays 0, so empty() is
    // true.
    if (!write_snapshot_stream(machine, out, nullptr, &bodies_) || !out.flush()) {
        pages_.clear();
        bodies_ = StateBodies{};
        return false;
    }
    size_ = writer.finish();
    return true;
}

std::vector<uint8_t> PagedState::bytes() const {
    std::vector<uint8_t> out;
    out.reserve(size_);
    for (const PagePtr& page : pages_) out.insert(out.end(), page->begin(), page->end());
    return out;
}

void PagedState::assign(const std::vector<uint8_t>& stream) {
    pages_.clear();
    for (size_t at = 0; at < stream.size(); at += kPageSize) {
        const size_t end = std::min(stream.size(), at + kPageSize);
        pages_.push_back(std::make_shared<const Page>(stream.begin() + std::ptrdiff_t(at),
                                                      stream.begin() + std::ptrdiff_t(end)));
    }
    size_ = stream.size();
}

bool PagedState::restore(C64* machine, std::string* error) const {
    if (!machine || size_ == 0) {
        if (error) *error = "invalid machine or empty buffer";
        return false;
    }
    // Every page is copied into one contiguous vector first, so restoring briefly needs the whole
    // stream's size in memory.
    const std::vector<uint8_t> stream = bytes();
    snapshot_bytes::MemoryInputStream in(stream);
    bool confirmation = false;
    return load_snapshot_stream(machine, in, true, error, &confirmation, &bodies_);
}

size_t PagedState::bytes_beyond(const PagedState* older) const {
    // The page table is charged by its capacity, the slots it has allocated. A page is counted
    // only when it is not the very same pointer as the older state's page at that index. Example:
    // 10 pages, 8 shared, capacity 16 gives 16 pointer slots plus the sizes of two pages.
    size_t total = pages_.capacity() * sizeof(PagePtr);
    for (size_t i = 0; i < pages_.size(); ++i) {
        const bool shared = older && i < older->pages_.size() && older->pages_[i] == pages_[i];
        if (!shared) total += pages_[i]->size();
    }
    const StateBodies* before = older ? &older->bodies_ : nullptr;
    // A body counts only when it is present and is not the same object the older state holds. An
    // unchanged cartridge image held by both therefore adds nothing.
    if (bodies_.tape_pulses && (!before || before->tape_pulses != bodies_.tape_pulses))
        total += bodies_.tape_pulses->size() * sizeof(uint32_t);
    if (bodies_.cartridge && (!before || before->cartridge != bodies_.cartridge))
        total += Cartridge::held_image_size(*bodies_.cartridge);
    if (bodies_.tapecart && (!before || before->tapecart != bodies_.tapecart))
        total += bodies_.tapecart->flash.size() + bodies_.tapecart->loader.size();
    if (bodies_.supercpu_firmware && (!before || before->supercpu_firmware != bodies_.supercpu_firmware))
        total += bodies_.supercpu_firmware->image.size();
    return total;
}
