// Placeholder so the memory map links while the tapecart is built.
#include "core/drive/tapecart.h"

void Tapecart::on_cpu_port_change(uint8_t, uint8_t) {}
uint8_t Tapecart::read_cpu_port(uint8_t, uint8_t, uint8_t value) { return value; }

bool Tapecart::load_tcrt(const std::string&, std::string* error) {
    if (error) *error = "tapecart images are not read yet";
    return false;
}
