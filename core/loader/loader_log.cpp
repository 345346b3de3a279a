/*
 * Shared log settings: level 0, the default, silences KERNAL trap lines.
 */
#include "core/loader/loader.h"

int g_log_level = 0;
std::FILE* g_c64_log_file = nullptr;
