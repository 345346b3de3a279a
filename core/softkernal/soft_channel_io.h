#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Loader;
class Memory;

// The soft KERNAL's logical files and channels. A file on a drive is served
// as a host channel: the loader hands each request to the drive's own DOS,
// without bus traffic. A file the drive's DOS would not open directly is
// spoken to over the trapped serial bus instead, with the command bytes the
// stock KERNAL sends (LISTEN, TALK, SECOND, OPEN, CLOSE, UNLISTEN, UNTALK).
// Every routine looks the runtime state up again and reports failure by its
// result; ST ($90) is set as the KERNAL sets it.

// The status a drive gives when all is well.
inline constexpr const char* kDriveStatusOk = "00, OK,00,00";

// Whether the logical file is open.
bool soft_file_open(Memory& memory, uint8_t file);
// Whether the KERNAL's table of open files has no place left: it holds ten.
bool soft_file_table_full(Memory& memory);
// Whether LOAD, VERIFY and SAVE refuse the device as the KERNAL does with
// ILLEGAL DEVICE NUMBER: the keyboard, RS-232 and the screen hold no files.
bool soft_transfer_device_illegal(uint8_t device);
// OPEN: the keyboard (device 0) and the screen (device 3) open at once;
// another device needs the loader and something that answers to its number
// (else false, ST = $80). An open file with the same number is closed first.
// The caller refuses a new number while the table is full
// (soft_file_table_full), each with its own error.
bool soft_open_file(Memory& memory, Loader* loader, uint8_t file, uint8_t device, uint8_t secondary,
                    const std::string& name);
// CLOSE: false when the file is not open. A host channel's drive channel is
// closed, so a file written through it is stored on the disk.
bool soft_close_file(Memory& memory, Loader* loader, uint8_t file);
// CLALL: the channels cleared and every file closed.
void soft_close_all_files(Memory& memory, Loader* loader);
// CHKIN and CHKOUT: the file becomes the input or output channel.
bool soft_chkin_file(Memory& memory, Loader* loader, uint8_t file);
bool soft_chkout_file(Memory& memory, Loader* loader, uint8_t file);
// BASIC's channel output before PRINT# and CMD.
bool soft_prepare_output_channel(Memory& memory, Loader* loader, uint8_t file);
// CLRCHN: a command written to a drive's channel 15 is carried out, the
// serial conversation ended and both redirections dropped.
void soft_clear_channels(Memory& memory, Loader* loader);
// The input channel is a file on the keyboard (device 0): CHRIN and INPUT#
// read it as the screen editor's line input, as from no channel at all.
bool soft_input_from_keyboard_file(Memory& memory);
// CHRIN from the input channel; nothing when input is not redirected or no
// byte came.
std::optional<uint8_t> soft_read_input_byte(Memory& memory, Loader* loader);
// CHROUT to the output channel; false when output is not redirected (the
// caller prints on the screen) or the byte was not taken.
bool soft_write_output_byte(Memory& memory, Loader* loader, uint8_t byte);
// CHROUT as BASIC and the KERNAL call it: to the output channel, else (and
// when the channel does not take the byte) to the screen.
void soft_chrout(Memory& memory, Loader* loader, uint8_t byte);
// The loader the machine's processor reaches the drives through; null
// without a processor.
Loader* soft_channel_loader(Memory& memory);
// GETIN from the keyboard buffer: its first byte, 0 when empty.
uint8_t soft_getin_byte(Memory& memory);
// How a SAVE ended. A drive that answers but cannot store the file (disk
// full, write protected) keeps the reason on its channel 15; the stock
// KERNAL reports only a SAVE that reached no device.
enum class SoftSaveResult { Saved, DriveError, NotSent };
// A program file (load address first) to the device: not sent without a
// loader, for device 0, without a name, or when no device answers.
SoftSaveResult soft_save_program_file(Loader* loader, uint8_t device, const std::string& name,
                                      const std::vector<uint8_t>& bytes);
// BASIC's SAVE: RAM from the start of BASIC text to the start of variables.
SoftSaveResult soft_save_file(Memory& memory, Loader* loader, uint8_t device, const std::string& name);

// A data byte to the device in the serial conversation (command bytes go
// through Loader::inject_drive_serial_trap, which forgets the device at
// UNLISTEN and UNTALK).
void soft_send_serial_data(Loader& loader, uint8_t byte);
// A byte the talking serial device sends: the one it has ready, else what it
// delivers within 200,000 cycles.
struct SerialTalkByte {
    uint8_t value = 0;
    bool last = false;
};
std::optional<SerialTalkByte> soft_serial_talk_byte(Loader& loader);
