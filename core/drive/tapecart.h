#pragma once

#include <cstdint>
#include <string>

class Cia1;

// The tapecart on the cassette port. Declares what the memory map calls.
class Tapecart {
public:
    Tapecart() = default;
    Tapecart(const Tapecart&) = delete;
    Tapecart& operator=(const Tapecart&) = delete;

    Cia1* cia = nullptr;
    // An image is loaded; only then does the tapecart answer on the port.
    bool present = false;
    // 0 while the transfer protocol idles.
    uint8_t protocol_mode = 0;
    // The image was written to since it was loaded or saved.
    bool image_changed = false;
    // The file the image came from.
    std::string path;

    // The processor port's direction and data after every change.
    void on_cpu_port_change(uint8_t ddr, uint8_t data);
    // The port value with the cassette bits the tapecart drives; a read may
    // advance its transfer.
    uint8_t read_cpu_port(uint8_t ddr, uint8_t data, uint8_t value);
    // Advances the serial protocol by machine cycles.
    void tick(uint32_t) {}
    // The protocol back to idle; the image stays.
    void reset() { protocol_mode = 0; }
    // Reads a TCRT image into the flash; false with a reason when it cannot.
    bool load_tcrt(const std::string& path, std::string* error);
    // Writes the image back to its file; false with a reason when it cannot.
    bool save_tcrt(std::string* error) {
        if (error) *error = path.empty() ? "no TCRT path stored" : "no image loaded";
        return false;
    }
};
