#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/cpu/cpu.h"

class Loader;
class Memory;
namespace kernal_traps {
struct TalkSpin;
}

// BASIC-level disk commands that the host-side drives cannot follow over the
// bus: the OpenROMs BASIC's OPEN of the command channel, and the DOS wedge of
// the DolphinDOS and JiffyDOS-family KERNALs. The 6510 intercepts them at its
// opcode fetch and carries them out through the loader and the drive.

// An OPEN statement read from the screen.
struct OpenRomsBasicOpenCommand {
    uint8_t logical_file = 0;
    uint8_t device = 0;
    uint8_t secondary = 0;
    std::string command;  // between the quotes of the fourth argument; empty without one
};

// A wedge command.
struct FastHostWedgeCommand {
    static constexpr int32_t kSelectDevice = 0;
    static constexpr int32_t kDosCommand = 1;
    int32_t kind = kSelectDevice;
    uint8_t device = 8;  // for kind 0; 8 for kind 1
    std::string text;    // the whole command for kind 1
};

// The last OPEN statement on the screen, read from the bottom line up.
std::optional<OpenRomsBasicOpenCommand> parse_openroms_basic_open_command(Memory* memory);
// Sends an OPEN of channel 15 with its command to the device's command
// channel and closes it again; false when it cannot (no command, another
// channel, a device without serial traps).
bool execute_openroms_basic_command_channel_open(Loader* loader, Memory* memory,
                                                 const OpenRomsBasicOpenCommand& command);
// Blanks the first screen line (screen at $0400) holding the needle.
void clear_basic_screen_line_containing(Memory* memory, const std::string& needle);
// The wedge command in the BASIC input buffer, the keyboard buffer or on the
// screen.
std::optional<FastHostWedgeCommand> parse_fast_host_wedge_command(Memory* memory);
// "8"-"11" and "#8"-"#11" select a device; "N:" and "NEW:" format.
std::optional<FastHostWedgeCommand> parse_fast_host_wedge_command_text(const std::string& text);
// The last screen line starting with "@" or ".", without that character.
std::string read_fast_host_wedge_screen_command(Memory* memory);
// 256 + the device of a device-selection wedge command, else 0.
uint16_t parse_dolphin_default_device_command(Memory* memory);

// What the interceptions remember between fetches, so that a command runs
// once for the line that was entered and the screen is read only when it
// changed.
struct HostCommandWatch {
    static constexpr size_t kInputBufferBytes = 41;  // $0200-$0228
    // The BASIC input buffer as the wedge hooks last saw it, and whether
    // the line in it has been taken. A changed buffer is a newly entered line.
    std::array<uint8_t, kInputBufferBytes> input{};
    bool input_taken = true;
    // The OpenROMs error-line check: the frame it last looked in and the
    // screen it saw then.
    bool screen_seen = false;
    uint32_t screen_frame = 0;
    std::string screen;
};

namespace host_commands {

// Hook 2 of the opcode fetch: the OpenROMs error line and OPEN at the KERNAL.
Cpu::HostTrapExit openroms_hooks(Cpu& cpu, uint16_t hooks);
// Hook 4: the DolphinDOS default device, the wedge at the input loop and a
// command while the drive talks.
Cpu::HostTrapExit fast_host_hooks(Cpu& cpu, uint16_t hooks, kernal_traps::TalkSpin& spin);

}  // namespace host_commands
