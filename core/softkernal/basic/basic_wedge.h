#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/soft_channel_io.h"

class Loader;

// The DOS wedge's short commands: @ (status, disk commands, device and
// directory), / ^ and the up arrow (load and run), % (load to the file's own
// address), _ and the left arrow (save). They build ordinary LOAD, SAVE and
// RUN statements and run them through the executor; @$ reads the directory
// through the drive's channel and prints it, leaving the program in memory.
namespace vantrel::softkernal {

// Nothing when the text is no wedge command and goes on as a statement.
std::optional<SoftKernalBasicResult> execute_wedge_command(const BasicStatement& statement);

// The drive's command channel, the loader's host status channel unless a
// test puts its own: sends `command` (empty: none) to the device and gives
// back its status line. Unset, or an empty answer, reads as "00, OK,00,00".
struct BasicWedgeServices {
    std::string (*drive_status)(Loader& loader, uint8_t device, const std::string& command) = nullptr;
    // What the drive sends on channel 0 for `name` ("$", "$:A*"), read to
    // its end and the channel closed again: nothing when no device has
    // that number, no bytes when the drive sends none.
    std::optional<std::vector<uint8_t>> (*drive_listing)(Loader& loader, uint8_t device,
                                                         const std::string& name) = nullptr;
};
// The machine's services; a new machine starts with the wired ones.
BasicWedgeServices& basic_wedge_services(Memory& memory);
BasicWedgeServices wired_wedge_services();

}  // namespace vantrel::softkernal
