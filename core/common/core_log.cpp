/*
 * Holds the core's log level and stream, and starts each log line with the local date and time to
 * the millisecond, followed by the caller's tag.
 */
#include "core/common/core_log.h"

#include <chrono>
#include <ctime>

int g_log_level = 0;
std::FILE* g_c64_log_file = nullptr;

std::FILE* begin_core_log_line(const char* tag) {
    std::FILE* out = g_c64_log_file != nullptr ? g_c64_log_file : stderr;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the current second: 1234 ms since the epoch gives 234.
    const int millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the added offsets.
    std::fprintf(out, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis, tag);
    return out;
}
