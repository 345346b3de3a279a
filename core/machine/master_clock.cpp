// Placeholder so the memory map links while the clock is built.
#include "core/machine/master_clock.h"

void MasterClock::update_cpu_dispatch_cache() {}
