/*
 * Converts between native 0xAARRGGBB pixel buffers and 8-bit RGBA PNG data, and writes and reads
 * 16-bit PCM WAVE audio. Each libpng session keeps its setjmp inside a small helper
 * (png_write_all, png_read_header, png_read_rows), while the caller owns every buffer and destroys
 * the libpng structs whether or not the helper succeeded. Error text goes from the handlers
 * through a PngErrorState message into the string handed back. A picture read loads the whole file
 * into a byte vector and decodes it there, and frame_only narrows the accepted sizes to the
 * machine's frames. A WavWriter is opened, written and closed in that order, and close patches the
 * RIFF sizes before committing the output file.
 */
#include "platform/apple/image_audio_files.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "platform/apple/platform_core.h"

namespace vantrel::apple {

namespace {

// The error pointer may be null; the text is then dropped.
void set(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Reads errno when it is called, so it must follow the failing call before any other call can
// change errno.
std::string os_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// libpng reports errors by longjmp. A jump may cross only frames whose
// objects are trivially destructible: the buffers and texts live in the
// callers, outside every jump, and the message is kept in a fixed array.
struct PngErrorState {
    char message[160] = "";
};

// Never returns: png_longjmp goes back to the setjmp of whichever helper is running. Messages
// longer than the array are cut off by snprintf, and a null message is replaced by a generic one.
void png_error_handler(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    if (state) std::snprintf(state->message, sizeof state->message, "%s", message ? message : "libpng error");
    png_longjmp(png, 1);
}

// Empty when no handler or check filled the message, so the caller's text then stands alone, for
// example "cannot encode picture" with nothing after it.
std::string png_cause(const PngErrorState& state) {
    return state.message[0] == '\0' ? std::string() : std::string(": ") + state.message;
}

// libpng warnings are ignored; only errors end a session.
void png_warning_handler(png_structp, png_const_charp) {}

// Little-endian, least significant byte first, as the RIFF fields need.
void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// libpng's write callback, which appends each block to the vector given to png_set_write_fn.
// png_error is raised only after the catch block has ended, so the longjmp never leaves from
// inside an exception handler.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    // No exception may pass through libpng's frames: it becomes its error.
    bool grown = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) png_error(png, "out of memory");
}

void png_flush(png_structp) {}

// The libpng calls, apart so that a longjmp out of them clobbers no caller state.
bool png_write_all(png_structp png, png_infop info, std::vector<uint8_t>& out, const uint32_t* pixels,
                   int width, int height, int stride_bytes, std::vector<uint8_t>& row) {
    // On a libpng error, control comes back here with a non-zero value and the function reports
    // failure. The caller still destroys the structs.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, png_append, png_flush);
    // Always 8 bits per channel, RGBA, not interlaced, so each row takes width * 4 bytes, which is
    // exactly the size of `row`.
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const auto* base = reinterpret_cast<const uint8_t*>(pixels);
    for (int y = 0; y < height; ++y) {
        // Rows are found through stride_bytes rather than width, so padded source buffers work.
        // The multiplication is done in size_t so that large offsets do not overflow int.
        const auto* src = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) * stride_bytes);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            // Splits 0xAARRGGBB into PNG byte order R, G, B, A. For example 0x80FF2010 gives the
            // row bytes FF 20 10 80.
            row[x * 4 + 0] = static_cast<uint8_t>(p >> 16);
            row[x * 4 + 1] = static_cast<uint8_t>(p >> 8);
            row[x * 4 + 2] = static_cast<uint8_t>(p);
            row[x * 4 + 3] = static_cast<uint8_t>(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
}

// PNG bytes being read from memory; a read past their end is an error.
struct PngMemory {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

// libpng's read callback. `at` never exceeds the size, so the subtraction cannot wrap. With 100
// bytes, at = 90 and length = 16, only 10 remain and the read stops with an error.
void png_read_memory(png_structp png, png_bytep data, png_size_t length) {
    auto* in = static_cast<PngMemory*>(png_get_io_ptr(png));
    if (length > in->bytes->size() - in->at) png_error(png, "picture data ends early");
    std::memcpy(data, in->bytes->data() + in->at, length);
    in->at += length;
}

// A state's picture is one of the machine's frames: PAL or NTSC.
constexpr png_uint_32 kFrameWidth = ApplePlatformCore::kFrameWidth;
constexpr png_uint_32 kPalHeight = ApplePlatformCore::kPalFrameHeight;
constexpr png_uint_32 kNtscHeight = ApplePlatformCore::kNtscFrameHeight;

// Only the width of 384 is accepted, with a height of either 272 (PAL) or 248 (NTSC).
bool frame_sized(png_uint_32 width, png_uint_32 height) {
    return width == kFrameWidth && (height == kPalHeight || height == kNtscHeight);
}

// The picture's header, with the reads set to give 8-bit RGBA rows. A frame
// picture of another size stops here, before libpng or the caller makes
// room for its rows.
bool png_read_header(png_structp png, png_infop info, PngMemory* memory, bool frame_only, PngErrorState& state,
                     png_uint_32& width, png_uint_32& height, png_size_t& row_bytes) {
    // Any libpng error in the info read or in the transforms lands here as a failure, with the
    // handler's message in `state`.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, memory, png_read_memory);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    // The size check uses the raw header, before any transform and before any row buffer exists.
    // Its message fills `state` directly, since no libpng error is raised.
    if (frame_only && !frame_sized(width, height)) {
        std::snprintf(state.message, sizeof state.message,
                      "%u x %u is not a size the machine draws (%u x %u or %u x %u)", unsigned(width),
                      unsigned(height), unsigned(kFrameWidth), unsigned(kPalHeight), unsigned(kFrameWidth),
                      unsigned(kNtscHeight));
        return false;
    }
    // Together these turn palette, grey and low-bit pictures into 8 bits per channel, shrink
    // 16-bit samples to 8 bits, make grey into RGB and add an opaque alpha byte after the colour
    // where none exists. The result is 4 bytes per pixel in R, G, B, A order.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Width, height and row bytes are read again after this update, so they describe the
    // transformed rows that png_read_row will deliver.
    png_read_update_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    row_bytes = png_get_rowbytes(png, info);
    return true;
}

// The rows into buffers the caller made for them.
bool png_read_rows(png_structp png, uint8_t* row, uint32_t* out, png_uint_32 width, png_uint_32 height) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        for (png_uint_32 x = 0; x < width; ++x) {
            const uint8_t* p = &row[x * 4];
            // Rebuilds 0xAARRGGBB from R, G, B, A. This is the reverse of the packing in
            // png_write_all, so a written picture reads back as the same integers.
            out[static_cast<size_t>(y) * width + x] = (static_cast<uint32_t>(p[3]) << 24) |
                                                      (static_cast<uint32_t>(p[0]) << 16) |
                                                      (static_cast<uint32_t>(p[1]) << 8) | p[2];
        }
    }
    return true;
}

// Frame-sized pictures only: an absurd header is refused before anything
// is allocated for it.
constexpr png_uint_32 kMaxPictureSide = 16384;
// Far more than any picture of that size compresses to.
constexpr size_t kMaxPngFileBytes = size_t(64) << 20;

// A 12-byte RIFF header, a 24-byte fmt chunk and an 8-byte data chunk header.
constexpr size_t kWavHeaderSize = 44;

}  // namespace

bool encode_png_rgba(const uint32_t* pixels, int width, int height, int stride_bytes, std::vector<uint8_t>& out,
                     std::string* error) {
    // A stride shorter than one row of 4-byte pixels would make the rows overlap, so it is refused
    // along with a null or empty picture.
    if (!pixels || width <= 0 || height <= 0 || stride_bytes < width * 4) {
        set(error, "no picture to write");
        return false;
    }
    PngErrorState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_error_handler,
                                              png_warning_handler);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The row buffer is created here, outside the jump, as the note on PngErrorState requires.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    std::vector<uint8_t> bytes;
    const bool ok = png && info && png_write_all(png, info, bytes, pixels, width, height, stride_bytes, row);
    // Runs on success and on failure. info is passed only when it was created.
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) {
        set(error, "cannot encode picture" + png_cause(state));
        return false;
    }
    // `out` is replaced only on success; a failed encode leaves it as it was.
    out = std::move(bytes);
    return true;
}

bool write_png_rgba(const std::string& path, const uint32_t* pixels, int width, int height,
                    int stride_bytes, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!encode_png_rgba(pixels, width, height, stride_bytes, bytes, error)) return false;
    std::string reason;
    // The file is written only once the whole PNG is ready in memory. A failed encode therefore
    // never touches the path.
    if (image_file_io::write_atomically(path, bytes, &reason) != image_file_io::WriteResult::Ok) {
        set(error, "cannot write " + path + ": " + reason);
        return false;
    }
    return true;
}

namespace {

// With `frame_only`, a picture whose size is none of the frame's is refused
// from its header.
bool decode_picture(const std::vector<uint8_t>& bytes, bool frame_only, std::vector<uint32_t>& pixels, int& width,
                    int& height, std::string* error);

bool read_picture(const std::string& path, bool frame_only, std::vector<uint32_t>& pixels, int& width, int& height,
                  std::string* error) {
    // A non-empty answer from image_file_io::refusal, given the byte limit, stops the read before
    // any byte is loaded.
    const std::string refused = image_file_io::refusal(path, kMaxPngFileBytes, "picture");
    if (!refused.empty()) {
        set(error, "cannot read " + image_file_io::named(path, refused));
        return false;
    }
    std::vector<uint8_t> bytes;
    if (image_file_io::read_whole(path, bytes) != image_file_io::ReadResult::Ok) {
        set(error, os_error("cannot read", path));
        return false;
    }
    std::string why;
    // The decoder's reason is followed by the path in brackets, for example "cannot read picture:
    // ... (shot.png)".
    if (decode_picture(bytes, frame_only, pixels, width, height, &why)) return true;
    set(error, why + " (" + path + ")");
    return false;
}

bool decode_picture(const std::vector<uint8_t>& bytes, bool frame_only, std::vector<uint32_t>& pixels, int& width,
                    int& height, std::string* error) {
    PngMemory memory{&bytes};
    PngErrorState state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_error_handler,
                                             png_warning_handler);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_uint_32 w = 0, h = 0;
    png_size_t row_bytes = 0;
    bool ok = png && info && png_read_header(png, info, &memory, frame_only, state, w, h, row_bytes);
    // Even without frame_only, sides above 16384 are refused, as is any layout whose transformed
    // row is not exactly 4 bytes per pixel. Writing into state.message makes png_cause report this
    // reason.
    if (ok && (w == 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide || row_bytes != size_t(w) * 4)) {
        std::snprintf(state.message, sizeof state.message, "unsupported picture size or format");
        ok = false;
    }
    std::vector<uint8_t> row;
    std::vector<uint32_t> out;
    if (ok) {
        row.resize(row_bytes);
        // The pixel buffer is sized from the checked header, at most 16384 * 16384 entries. It is
        // zero-filled before the rows arrive.
        out.assign(static_cast<size_t>(w) * h, 0);
        ok = png_read_rows(png, row.data(), out.data(), w, h);
    }
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!ok) {
        set(error, "cannot read picture" + png_cause(state));
        return false;
    }
    // The outputs change only when the whole picture decoded; on failure the caller's pixels,
    // width and height stay as they were.
    pixels = std::move(out);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

}  // namespace

bool read_png_rgba(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height,
                   std::string* error) {
    return read_picture(path, false, pixels, width, height, error);
}

bool decode_png_rgba(const std::vector<uint8_t>& bytes, std::vector<uint32_t>& pixels, int& width, int& height,
                     std::string* error) {
    return decode_picture(bytes, false, pixels, width, height, error);
}

bool read_state_picture(const std::string& path, std::vector<uint32_t>& pixels, int& width, int& height,
                        std::string* error) {
    return read_picture(path, true, pixels, width, height, error);
}

bool decode_state_picture(const std::vector<uint8_t>& bytes, std::vector<uint32_t>& pixels, int& width, int& height,
                          std::string* error) {
    return decode_picture(bytes, true, pixels, width, height, error);
}

WavWriter::~WavWriter() {
    // Destroying a writer that is still open closes it, which patches the header and commits the
    // file. Errors are dropped because no error string is passed.
    if (file_) close(nullptr);
}

bool WavWriter::open(const std::string& path, int sample_rate, int channels, std::string* error) {
    // Reopening first closes and commits the file opened before.
    if (file_) close(nullptr);
    if (sample_rate <= 0 || channels < 1 || channels > 2) {
        set(error, "unsupported audio format");
        return false;
    }
    std::string reason;
    if (!output_.open(path, &reason)) {
        set(error, "cannot write " + path + ": " + reason);
        return false;
    }
    file_ = output_.file();
    path_ = path;
    channels_ = channels;
    frames_ = 0;
    failed_ = false;

    // A 44-byte header written now with a data size of 0. At close the RIFF size at offset 4 and
    // the data size at offset 40 are filled in. For 44100 Hz stereo, the byte rate is 44100 * 2 *
    // 2 = 176400 and the block align is 4.
    uint8_t header[kWavHeaderSize] = {};
    std::memcpy(header, "RIFF", 4);
    put_u32(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    put_u16(header + 20, 1);  // PCM
    put_u16(header + 22, static_cast<uint16_t>(channels));
    put_u32(header + 24, static_cast<uint32_t>(sample_rate));
    put_u32(header + 28, static_cast<uint32_t>(sample_rate * channels * 2));
    put_u16(header + 32, static_cast<uint16_t>(channels * 2));
    put_u16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, 0);
    // A short header write only marks the writer as failed, and open still returns true. The next
    // write then returns false, and close discards the file.
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) failed_ = true;
    return true;
}

bool WavWriter::write(const float* samples, size_t frames) {
    if (!file_ || failed_) return false;
    if (frames == 0) return true;
    // The RIFF sizes are 32-bit.
    const uint64_t limit = (std::numeric_limits<uint32_t>::max() - kWavHeaderSize) / (2u * channels_);
    if (frames_ + frames > limit) {
        failed_ = true;
        return false;
    }
    const size_t count = frames * static_cast<size_t>(channels_);
    // Little-endian PCM whatever the host's byte order.
    scratch_.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        float v = samples[i];
        if (std::isnan(v)) v = 0.0f;
        v = std::clamp(v, -1.0f, 1.0f);
        // NaN becomes silence, and values are clamped to ±1 before scaling. So -1.0 gives -32767,
        // 0.5 gives lround(16383.5) = 16384, and 3.0 gives 32767.
        put_u16(&scratch_[i * 2], static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0f))));
    }
    if (std::fwrite(scratch_.data(), 1, scratch_.size(), file_) != scratch_.size()) {
        failed_ = true;
        return false;
    }
    // The count grows only after a full write, so frames_ matches the PCM bytes actually in the
    // file.
    frames_ += frames;
    return true;
}

bool WavWriter::close(std::string* error) {
    if (!file_) return !failed_;
    // The limit checked in write keeps this product within 32 bits.
    const uint32_t data_bytes = static_cast<uint32_t>(frames_ * 2u * static_cast<uint64_t>(channels_));
    uint8_t size_field[4];
    bool ok = !failed_;
    put_u32(size_field, 36 + data_bytes);
    ok = ok && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(size_field, 1, 4, file_) == 4;
    put_u32(size_field, data_bytes);
    ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(size_field, 1, 4, file_) == 4;
    // Clearing file_ first means a second close, or the destructor, does not patch again. It only
    // returns the stored result.
    file_ = nullptr;
    // A file that could not be written whole never takes the target's place.
    std::string reason = "write failed";
    // "write failed" is the reason given when the header patch or an earlier write failed.
    // Otherwise commit supplies its own reason.
    if (!ok || !output_.commit(&reason)) {
        output_.discard();
        set(error, "cannot write " + path_ + ": " + reason);
        ok = false;
    }
    failed_ = !ok;
    return ok;
}

void WavWriter::discard() {
    file_ = nullptr;
    output_.discard();
}

bool read_wav(const std::string& path, WavContents& out, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        set(error, os_error("cannot read", path));
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);

    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        set(error, "not a WAVE file");
        return false;
    }
    bool have_format = false;
    size_t pos = 12;
    // Walks the chunks after the 12-byte RIFF/WAVE header. Unknown chunks, and fmt chunks shorter
    // than 16 bytes, are skipped.
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = get_u32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        // The size is compared with the bytes left after the chunk header, so a size near 4 GiB
        // cannot overflow the end position.
        if (size > bytes.size() - body) {
            set(error, "truncated WAVE chunk");
            return false;
        }
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16) {
            if (get_u16(&bytes[body]) != 1) {
                set(error, "not PCM");
                return false;
            }
            out.channels = get_u16(&bytes[body + 2]);
            out.sample_rate = static_cast<int>(get_u32(&bytes[body + 4]));
            out.bits_per_sample = get_u16(&bytes[body + 14]);
            have_format = true;
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            // A data chunk must come after a usable fmt chunk. The first data chunk ends the
            // parse, whether it succeeds or fails.
            if (!have_format || out.bits_per_sample != 16) {
                set(error, "not 16-bit PCM");
                return false;
            }
            // One sample per 2 bytes, so an odd trailing byte is ignored. The samples stay
            // interleaved as stored, and their channel count is the one from fmt.
            out.samples.resize(size / 2);
            for (size_t i = 0; i < out.samples.size(); ++i) {
                out.samples[i] = static_cast<int16_t>(get_u16(&bytes[body + i * 2]));
            }
            return true;
        }
        // Chunks are padded to an even length. A 3-byte chunk starting at 12 is followed by the
        // next chunk at 12 + 8 + 3 + 1 = 24.
        pos = body + size + (size & 1);
    }
    set(error, "no audio data");
    return false;
}

}  // namespace vantrel::apple
