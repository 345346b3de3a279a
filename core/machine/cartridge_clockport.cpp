// MMC64 and MMC Replay registers, and the clock-port devices behind them:
// register models only, nothing reaches a network or a serial line.
#include "core/machine/cartridge.h"

#include <chrono>
#include <initializer_list>

#include "core/machine/cartridge_bus.h"

namespace {

using namespace cartridge_bus;

// Alternative base of the 16-byte clock-port window, used when base_select is set: the window is
// then $DF20-$DF2F instead of $DE00-$DE0F.
constexpr uint16_t kAltBase = 0xDF20;
constexpr uint16_t kWindowSize = 16;
// Only window offsets 0-13 are kept in the register file; offsets 14 and 15 read as 0 when no
// device claims them.
constexpr uint8_t kRegisterFileSize = 14;

// MMC64 registers at $DF10-$DF13; read_mmc64 and read_mmc_replay treat the range
// kSpiData..kIdentification as one block.
constexpr uint16_t kSpiData = 0xDF10;
constexpr uint16_t kControl = 0xDF11;
constexpr uint16_t kStatus = 0xDF12;
constexpr uint16_t kIdentification = 0xDF13;

// $DF11 bits the register keeps; bit 3 moves the clock port, bit 7 switches
// the ROM off once unlocked.
constexpr uint8_t kControlBits = 0x77;
// Bit 3 is left out of kControlBits, so it is held in clockport.base_select and merged back in on
// reads of $DF11.
constexpr uint8_t kControlBase = 0x08;
constexpr uint8_t kControlDisable = 0x80;
// EXROM stays high while either of these is set.
constexpr uint8_t kControlRomOff = 0x21;
// Also picks the identification read: 2 while this bit is set, 100 otherwise.
constexpr uint8_t kControlMmcActive = 0x02;

// Packs the last two decimal digits into BCD, e.g. 59 becomes 0x59 and 124 becomes 0x24.
uint8_t bcd(int value) { return uint8_t(((value / 10) % 10) << 4 | (value % 10)); }

// 16550 registers and bits.
constexpr uint8_t kLcrDivisorLatch = 0x80;
constexpr uint8_t kMcrLoopback = 0x10;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kFcrClearReceive = 0x02;
// The 16550's receive FIFO.
constexpr size_t kReceiveFifoBytes = 16;

// CS8900A I/O registers as the RR-Net maps them (window offset XOR 8).
constexpr uint8_t kPacketPagePointerLow = 0x0A;
// Register numbers after the XOR, so window offsets 2 and 3 reach the pointer bytes and offsets
// 4-7 reach data bytes 0-3.
constexpr uint8_t kPacketPagePointerHigh = 0x0B;
constexpr uint8_t kPacketPageData = 0x0C;
// A window offset, not a register number: offsets 12-15 return the signature and are read-only.
constexpr uint8_t kRrNetSignatureOffset = 0x0C;

// The PacketPage bytes a CS8900A holds after reset: product id, I/O base,
// interrupt number and the registers' reset values.
struct PacketPageBytes {
    // First PacketPage byte of the entry; the listed bytes fill consecutive indices from here.
    uint16_t index;
    std::initializer_list<uint8_t> bytes;
};
const PacketPageBytes kPacketPagePowerOn[] = {
    {0x0000, {0x0E, 0x63}}, {0x0003, {0x09}}, {0x0021, {0x03}}, {0x0120, {0x03}},
    {0x0128, {0x07}}, {0x0134, {0x94, 0x12, 0x96, 0x08}}, {0x0138, {0x18, 0x30}},
    {0x0159, {0x0E}}, {0x015A, {0x2A}},
};

// Uses the POSIX localtime_r; read_rtc calls it only when no local_time hook is set.
std::tm host_local_time() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

std::string clockport_device_type_to_string(ClockPortDeviceType type) {
    switch (type) {
    case ClockPortDeviceType::RrNetMk3: return "rrnet_mk3";
    case ClockPortDeviceType::Rtc: return "rtc";
    case ClockPortDeviceType::SilverSurfer: return "silversurfer";
    default: return "none";
    }
}

// Accepts "rrnet" as well as the "rrnet_mk3" form that clockport_device_type_to_string writes; any
// other text gives None.
ClockPortDeviceType clockport_device_type_from_string(const std::string& text) {
    if (text == "rtc") return ClockPortDeviceType::Rtc;
    if (text == "rrnet" || text == "rrnet_mk3") return ClockPortDeviceType::RrNetMk3;
    if (text == "silversurfer") return ClockPortDeviceType::SilverSurfer;
    return ClockPortDeviceType::None;
}

// ---------------------------------------------------------------------------
// The clock port

void Cartridge::set_clockport_device_type(ClockPortDeviceType type) {
    clockport.device_type = type;
    // Changing the device always clears the state of the previous one; enabled and base_select are
    // left as they are.
    reset_clockport_device_state();
}

void Cartridge::reset_clockport_device_state() {
    ClockPort& cp = clockport;
    cp.registers.fill(0);
    cp.packet_page_pointer = 0;
    cp.packet_page.fill(0);
    cp.clock.fill(0);
    cp.ier = 0x00;
    // 16550 power-on values: IIR 0x01 means no interrupt pending and LSR 0x60 marks the
    // transmitter empty.
    cp.iir = 0x01;
    cp.lcr = 0x03;
    cp.mcr = 0x00;
    cp.lsr = 0x60;
    cp.msr = 0xB0;
    cp.scr = 0x00;
    cp.dll = 0x0C;
    cp.dlm = 0x00;
    cp.receive_queue.clear();
    if (cp.device_type == ClockPortDeviceType::Rtc) {
        cp.clock[10] = 0x26;  // register A: 32.768 kHz time base, 1024 Hz rate
        cp.clock[11] = 0x02;  // register B: 24-hour mode
        cp.clock[13] = 0x80;  // register D: valid RAM and time
    } else if (cp.device_type == ClockPortDeviceType::RrNetMk3) {
        // Writes each entry's bytes one after another, starting at its index.
        for (const PacketPageBytes& p : kPacketPagePowerOn) {
            size_t i = p.index;
            for (const uint8_t b : p.bytes) cp.packet_page[i++] = b;
        }
    }
}

uint16_t Cartridge::read_clockport_data_register(uint16_t address) const {
    const ClockPort& cp = clockport;
    // A disabled port returns 0 without bit 8, so the cartridge does not drive the bus.
    if (!cp.enabled) return 0;
    const uint16_t base = cp.base_select ? kAltBase : kIo1;
    if (address < base || address >= base + kWindowSize) return driven(0);
    const uint8_t offset = uint8_t(address - base);
    switch (cp.device_type) {
    case ClockPortDeviceType::RrNetMk3: return driven(read_rrnet(offset));
    case ClockPortDeviceType::Rtc: return driven(read_rtc(offset));
    case ClockPortDeviceType::SilverSurfer: return driven(read_serial(offset));
    // With no device, the window acts as plain storage for offsets 0-13.
    default: return driven(offset < kRegisterFileSize ? cp.registers[offset] : 0);
    }
}

void Cartridge::write_clockport_data_register(uint16_t address, uint8_t value) {
    ClockPort& cp = clockport;
    if (!cp.enabled) return;
    const uint16_t base = cp.base_select ? kAltBase : kIo1;
    if (address < base || address >= base + kWindowSize) return;
    const uint8_t offset = uint8_t(address - base);
    // Every device gets the write in the register file first, so offsets the device ignores still
    // read back through it.
    if (offset < kRegisterFileSize) cp.registers[offset] = value;
    switch (cp.device_type) {
    case ClockPortDeviceType::RrNetMk3: write_rrnet(offset, value); break;
    case ClockPortDeviceType::Rtc:
        // The time registers take the value, yet reads keep showing the host's time.
        if (offset < kRegisterFileSize) cp.clock[offset] = value;
        break;
    case ClockPortDeviceType::SilverSurfer: write_serial(offset, value); break;
    default: break;
    }
}

uint8_t Cartridge::read_rrnet(uint8_t offset) const {
    const ClockPort& cp = clockport;
    // E.g. offset 14 returns signature byte 2.
    if (offset >= kRrNetSignatureOffset) return kClockPortRrNetMk3Signature[offset - kRrNetSignatureOffset];
    // Offsets 8-11 become registers 0-3 and fall through to the register file.
    const uint8_t reg = offset ^ 8;
    switch (reg) {
    case kPacketPagePointerLow: return uint8_t(cp.packet_page_pointer);
    case kPacketPagePointerHigh: return uint8_t(cp.packet_page_pointer >> 8);
    case kPacketPageData:
    case kPacketPageData + 1:
    case kPacketPageData + 2:
    case kPacketPageData + 3: {
        // Data bytes sit at pointer+0 to pointer+3; the pointer does not advance after an access,
        // and indices past the end of the page read as 0.
        const size_t index = size_t(cp.packet_page_pointer) + (reg - kPacketPageData);
        return index < cp.packet_page.size() ? cp.packet_page[index] : 0;
    }
    default: return cp.registers[offset];
    }
}

void Cartridge::write_rrnet(uint8_t offset, uint8_t value) {
    ClockPort& cp = clockport;
    if (offset >= kRrNetSignatureOffset) return;
    const uint8_t reg = offset ^ 8;
    switch (reg) {
    // Replaces only the low byte; the high byte stays as written before.
    case kPacketPagePointerLow: cp.packet_page_pointer = uint16_t((cp.packet_page_pointer & 0xFF00) | value); break;
    case kPacketPagePointerHigh:
        // The PacketPage is 4 KB: the pointer's top bits do not exist.
        cp.packet_page_pointer = uint16_t((cp.packet_page_pointer & 0x00FF) | ((value & 0x0F) << 8));
        break;
    case kPacketPageData:
    case kPacketPageData + 1:
    case kPacketPageData + 2:
    case kPacketPageData + 3: {
        const size_t index = size_t(cp.packet_page_pointer) + (reg - kPacketPageData);
        if (index < cp.packet_page.size()) cp.packet_page[index] = value;
        break;
    }
    default: break;
    }
}

uint8_t Cartridge::read_rtc(uint8_t offset) const {
    if (offset >= kRegisterFileSize) return 0;
    // The time is taken again on every register read, so fields read one after another may come
    // from different seconds.
    const auto now = [this] { return local_time ? local_time() : host_local_time(); };
    // The clock always reports 24-hour BCD, whatever register B says.
    switch (offset) {
    case 0: return bcd(now().tm_sec);
    case 2: return bcd(now().tm_min);
    case 4: return bcd(now().tm_hour);
    // tm_wday counts from 0, so register 6 reports 1-7.
    case 6: return bcd(now().tm_wday + 1);
    case 7: return bcd(now().tm_mday);
    case 8: return bcd(now().tm_mon + 1);
    // tm_year counts from 1900, so this gives the two-digit year.
    case 9: return bcd(now().tm_year % 100);
    // Alarm bytes 1, 3 and 5 and registers A-D come from the stored clock bytes.
    default: return clockport.clock[offset];
    }
}

// Reads have side effects: offset 0 pops the receive queue and offset 5 clears the overrun bit, so
// this const method changes clockport.
uint8_t Cartridge::read_serial(uint8_t offset) const {
    ClockPort& cp = clockport;
    if (offset >= 8) return offset < kRegisterFileSize ? cp.registers[offset] : 0;
    // With DLAB set, offsets 0 and 1 show the divisor latch instead of the data and
    // interrupt-enable registers.
    const bool latch = (cp.lcr & kLcrDivisorLatch) != 0;
    switch (offset) {
    case 0: {
        if (latch) return cp.dll;
        // An empty FIFO reads as 0 and leaves all state unchanged.
        if (cp.receive_queue.empty()) return 0;
        const uint8_t byte = cp.receive_queue.front();
        cp.receive_queue.pop_front();
        return byte;
    }
    case 1: return latch ? cp.dlm : cp.ier;
    case 2: return cp.iir;
    case 3: return cp.lcr;
    case 4: return cp.mcr;
    case 5: {
        // The data-ready bit is derived from the queue rather than stored, and the status is taken
        // before the overrun bit is cleared, so a single read still reports the overrun.
        const uint8_t status = uint8_t((cp.lsr & ~kLsrDataReady) | (cp.receive_queue.empty() ? 0 : kLsrDataReady));
        // Reading the line status clears a reported overrun.
        cp.lsr &= uint8_t(~kLsrOverrun);
        return status;
    }
    case 6: return cp.msr;
    default: return cp.scr;
    }
}

// Writes to offset 5 (line status) and to offsets 8 and up change nothing here. A data write with
// neither DLAB nor loopback set is dropped.
void Cartridge::write_serial(uint8_t offset, uint8_t value) {
    ClockPort& cp = clockport;
    const bool latch = (cp.lcr & kLcrDivisorLatch) != 0;
    switch (offset) {
    case 0:
        if (latch) {
            cp.dll = value;
        } else if (cp.mcr & kMcrLoopback) {
            // Loopback feeds the receiver; a full FIFO loses the byte.
            if (cp.receive_queue.size() < kReceiveFifoBytes) cp.receive_queue.push_back(value);
            else cp.lsr |= kLsrOverrun;
        }
        break;
    case 1:
        if (latch) cp.dlm = value;
        else cp.ier = value;
        break;
    case 2:
        // The FIFO control value reads back here.
        cp.iir = value;
        if (value & kFcrClearReceive) cp.receive_queue.clear();
        break;
    case 3: cp.lcr = value; break;
    case 4: cp.mcr = value; break;
    case 6: cp.msr = value; break;
    case 7: cp.scr = value; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// MMC64 and MMC Replay

void Cartridge::mmc64_power_on() {
    // Power-on puts an RR-Net behind the clock port with reset PacketPage contents. The port stays
    // disabled until bit 0 of its enable register is written.
    set_clockport_device_type(ClockPortDeviceType::RrNetMk3);
    clockport.enabled = false;
    clockport.base_select = false;
    Mmc64& m = mmc64;
    m.spi_data = 0xFF;
    // Only the MMC-active bit is set at start, so the identification register reads 2.
    m.control = kControlMmcActive;
    m.disabled = false;
    m.unlocked = false;
    m.previous_sequence = 0;
    m.last_sequence = 0;
    // Only the MMC Replay uses this freezer state; on a plain MMC64 it keeps its previous values.
    if (hardware_type == kMmcReplay) {
        m.replay_enabled = true;
        m.freeze = false;
        m.ram_enabled = false;
        m.extended_bit2 = false;
        m.registers_visible = true;
    }
}

uint8_t Cartridge::mmc64_register(uint16_t address, bool replay) const {
    const Mmc64& m = mmc64;
    switch (address) {
    case kSpiData: return m.spi_data;
    case kControl:
        // The base-select bit is shown only on the MMC64, since write_mmc64_register sets
        // base_select only in that mode.
        return uint8_t(m.control | (!replay && clockport.base_select ? kControlBase : 0) |
                       (m.disabled ? kControlDisable : 0));
    // Status bits 0, 3 and 4 come from the flags, with bit 3 inverted: with all flags clear this
    // reads 0x08.
    case kStatus: return uint8_t(((m.status0 ? 1 : 0) | (m.status3 ? 8 : 0) | (m.status4 ? 16 : 0)) ^ 8);
    default: return (m.control & kControlMmcActive) ? 2 : 100;
    }
}

uint16_t Cartridge::read_mmc64(uint16_t address) const {
    const uint16_t base = clockport.base_select ? kAltBase : kIo1;
    // Checked before the window test because base+1 lies inside the window: that address always
    // shows the enable state, never a device register.
    if (address == base + 1) return driven(clockport.enabled ? 1 : 0);
    if (address >= base && address < base + kWindowSize) return read_clockport_data_register(address);
    if (address >= kSpiData && address <= kIdentification) return driven(mmc64_register(address, false));
    return bank_lookup(address);
}

uint16_t Cartridge::read_mmc_replay(uint16_t address) const {
    const Mmc64& m = mmc64;
    // While the Replay part is killed, reads outside I/O return 0 and do not drive the bus.
    if (!in_io(address) && !m.replay_enabled) return 0;
    // RAM banks are 8 KB each, picked by the low two bank bits, even though replay_bank can yield
    // bank values up to 7.
    const size_t base = size_t(bank & 3) * kBankBytes;
    if (m.ram_enabled && in_roml(address)) return driven(m.ram[base + (address & 0x1FFF)]);
    // I/O 2 shows the last page of the selected bank, e.g. with bank 1, $DF05 reads RAM offset
    // 0x3F05. This check comes first, so it also hides the MMC registers at $DF10-$DF13.
    if (m.ram_enabled && in_io2(address)) return driven(m.ram[base + kIo2Window + (address & 0xFF)]);
    if (address == kIo1 + 1)
        return driven(uint8_t(((clockport.enabled ? 1 : 0) | (m.extended_bit2 ? 4 : 0) |
                               (m.registers_visible ? 0x20 : 0)) ^ 0x20));
    // The Replay keeps the clock port at $DE02-$DE0F; base_select is never set in this mode.
    if (address >= kIo1 + 2 && address < kIo1 + kWindowSize) return read_clockport_data_register(address);
    if (m.registers_visible && address >= kSpiData && address <= kIdentification)
        return driven(mmc64_register(address, true));
    return bank_lookup(address);
}

void Cartridge::write_mmc64(uint16_t address, uint8_t value) {
    // $DF12 (status) is missing from this list, so writes to it fall through and, unless
    // base_select puts the window elsewhere, are ignored.
    if (address == kSpiData || address == kControl || address == kIdentification) {
        write_mmc64_register(address, value, false);
        return;
    }
    const uint16_t base = clockport.base_select ? kAltBase : kIo1;
    if (address == base + 1) {
        clockport.enabled = (value & 1) != 0;
        // At $DE01 the device sees the enabling write as well.
        if (base == kIo1 && clockport.enabled) write_clockport_data_register(address, value);
        return;
    }
    if (address >= base && address < base + kWindowSize) write_clockport_data_register(address, value);
}

void Cartridge::write_mmc_replay(uint16_t address, uint8_t value) {
    Mmc64& m = mmc64;
    if (address == kIo1) {
        // E.g. value 0x0A gives bank 1, lines Off and RAM disabled.
        bank = replay_bank(value);
        m.ram_enabled = (value & kFreezerRam) != 0;
        if (value & kFreezerUnfreeze) m.freeze = false;
        m.replay_enabled = (value & kFreezerKill) == 0;
        if (!m.replay_enabled) set_mode(CartridgeMode::Off);
        else set_mode(m.freeze ? CartridgeMode::Ultimax : kFreezerLines[value & 3]);
        return;
    }
    // Bit 0 enables the clock port and bit 5 hides the MMC registers; these bits read back at
    // $DE01.
    if (address == kIo1 + 1) {
        clockport.enabled = (value & 1) != 0;
        m.extended_bit2 = (value & 4) != 0;
        m.registers_visible = (value & 0x20) == 0;
        return;
    }
    if (address >= kIo1 + 2 && address < kIo1 + kWindowSize) {
        write_clockport_data_register(address, value);
        return;
    }
    if (m.registers_visible && (address == kSpiData || address == kControl || address == kIdentification)) {
        write_mmc64_register(address, value, true);
        return;
    }
    // The RAM shows at $DF00-$DFFF for reads only.
    if (in_roml(address) && m.replay_enabled && m.ram_enabled)
        m.ram[size_t(bank & 3) * kBankBytes + (address & 0x1FFF)] = value;
}

void Cartridge::write_mmc64_register(uint16_t address, uint8_t value, bool replay) {
    Mmc64& m = mmc64;
    if (address == kSpiData) {
        m.spi_data = value;
        return;
    }
    if (address == kControl) {
        // Bits 3 and 7 are not stored: bit 3 goes to base_select and bit 7 acts only as the
        // disable request below.
        m.control = value & kControlBits;
        if (!replay) clockport.base_select = (value & kControlBase) != 0;
        // Disabling needs a prior unlock and uses it up, so every disable needs a new 0x55, 0xAA
        // sequence.
        if ((value & kControlDisable) && m.unlocked) {
            m.disabled = true;
            m.unlocked = false;
        }
        if (!replay) {
            // On the MMC64, EXROM is driven high while a ROM-off bit is set or the cartridge is
            // disabled, and GAME is always high.
            exrom = ((value & kControlRomOff) || m.disabled) ? 1 : 0;
            game = 1;
        }
        return;
    }
    // Writes to $DF13 keep the last two values so that two-byte command sequences can be
    // recognised.
    m.previous_sequence = m.last_sequence;
    m.last_sequence = value;
    // Writing 0x0A then 0x1C re-enables the cartridge, drops any unlock and restores EXROM from
    // the stored control bits.
    if (m.previous_sequence == 0x0A && value == 0x1C) {
        m.disabled = false;
        m.unlocked = false;
        if (!replay) {
            exrom = (m.control & kControlRomOff) ? 1 : 0;
            game = 1;
        }
    } else if (m.previous_sequence == 0x55 && value == 0xAA) {
        // After 0x55 then 0xAA, a control write with bit 7 set disables the cartridge.
        m.unlocked = true;
    }
}
