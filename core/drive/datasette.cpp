// Placeholder so the memory map links while the datasette is built.
#include "core/drive/datasette.h"

void Datasette::on_cpu_port_change(uint8_t, uint8_t) {}
