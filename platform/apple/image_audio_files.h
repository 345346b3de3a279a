#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/common/image_file_io.h"

namespace vantrel::apple {

// Writes 32-bit pixels 0xAARRGGBB (native integers, rows `stride_bytes` apart)
// as an 8-bit RGBA PNG, through a file that takes the path's place only when
// whole (image_file_io::OutputFile). False with a reason on failure; the
// path is then as it was.
bool write_png_rgba(const std::string& path, const uint32_t* pixels, int width, int height,
                    int stride_bytes, std::string* error);

// The same picture as PNG bytes in memory.
bool encode_png_rgba(const uint32_t* pixels, int width, int height, int stride_bytes, std::vector<uint8_t>& out,
                     std::string* error);

// Reads a PNG back as 0xAARRGGBB pixels (any colour type libpng can expand).
// A damaged or outsized picture is refused with libpng's cause; the file is
// read whole and decoded as bytes in memory are.
bool read_png_rgba(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height,
                   std::string* error);
// The same from PNG bytes in memory.
bool decode_png_rgba(const std::vector<uint8_t>& png, std::vector<uint32_t>& pixels, int& width, int& height,
                     std::string* error);

// A saved state's picture and a slot's preview, read as above but only at a
// size the machine draws its frame at (384 x 272 PAL, 384 x 248 NTSC): any
// other size is refused from the header with its cause, before anything is
// made for its rows.
bool read_state_picture(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height,
                        std::string* error);
bool decode_state_picture(const std::vector<uint8_t>& png, std::vector<uint32_t>& pixels, int& width, int& height,
                          std::string* error);

// Streams 16-bit PCM into a RIFF WAVE file, written beside the path and put
// in its place by close() once the sizes in the header are filled in.
class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    bool open(const std::string& path, int sample_rate, int channels, std::string* error);
    // Interleaved floats, clamped to +-1; count is in sample frames.
    bool write(const float* samples, size_t frames);
    bool close(std::string* error);
    // Drops what was written; the path stays as it was.
    void discard();
    bool is_open() const { return file_ != nullptr; }
    uint64_t frames_written() const { return frames_; }

private:
    image_file_io::OutputFile output_;
    std::FILE* file_ = nullptr;
    std::string path_;
    int channels_ = 1;
    uint64_t frames_ = 0;
    bool failed_ = false;
    std::vector<uint8_t> scratch_;
};

struct WavContents {
    int sample_rate = 0;
    int channels = 0;
    int bits_per_sample = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads a 16-bit PCM WAVE file written by WavWriter (or any plain PCM one).
bool read_wav(const std::string& path, WavContents& out, std::string* error);

}  // namespace vantrel::apple
