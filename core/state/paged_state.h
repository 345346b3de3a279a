#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu/supercpu_firmware.h"
#include "core/drive/tapecart.h"
#include "core/machine/cartridge.h"

class C64;

// What a state held in memory keeps by reference instead of in its bytes:
// bodies that stay the same from one rewind point to the next.
struct StateBodies {
    // The datasette's pulse list (the "MED0" datasette block then carries
    // only its count).
    std::shared_ptr<const std::vector<uint32_t>> tape_pulses;
    // The cartridge's and the tapecart's images, put back without reading
    // their files ("MED0" still names the files).
    std::shared_ptr<const Cartridge::HeldImage> cartridge;
    std::shared_ptr<const Tapecart::HeldImage> tapecart;
    // The SuperCPU's firmware, put back without reading its file; shared
    // with the point before while it is the same.
    std::shared_ptr<const SuperCpuFirmware> supercpu_firmware;
};

// A saved-state stream held as fixed-size pages. A page equal to the page at
// the same place in the state taken before is shared with it, so a rewind
// point costs only the pages that changed: for the SuperCPU's or a
// cartridge's RAM, the pages written since. Pages and bodies never change
// once held.
class PagedState {
public:
    static constexpr size_t kPageSize = 4096;

    // Writes the machine's state (no preview). Pages equal to `previous`'s
    // at the same offset are shared with it. False when the state cannot be
    // written; this state is then empty.
    bool capture(C64* machine, const PagedState* previous);
    // Loads it into the machine (ROM fallback allowed, as rewind does); on
    // failure the error says why and the machine may be partly restored.
    bool restore(C64* machine, std::string* error) const;

    // Stream bytes, the whole stream as one block, or another stream in its
    // place (tests that spoil a point).
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::vector<uint8_t> bytes() const;
    void assign(const std::vector<uint8_t>& stream);
    const StateBodies& bodies() const { return bodies_; }

    // Bytes this state holds that `older`, the state taken just before it,
    // does not share: its own pages and bodies, and its page table. With no
    // older state, everything it holds.
    size_t bytes_beyond(const PagedState* older) const;

private:
    using Page = std::vector<uint8_t>;
    std::vector<std::shared_ptr<const Page>> pages_;
    size_t size_ = 0;
    StateBodies bodies_;
};
