/*
 * Formats printf-style diagnostic lines and hands each one to an optional sink, then to standard
 * error with a local-time timestamp when logging is enabled. One mutex guards the sink, the
 * enabled state and the write. The enabled state stays undecided until the first line is logged,
 * when it is read from the environment, unless set_system_log_enabled has already fixed it.
 */
#include "platform/apple/platform_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace vantrel::apple {

namespace {

// A function-local static, so the mutex exists before any caller uses it, whatever the order of
// static initialization.
std::mutex& log_lock() {
    static std::mutex lock;
    return lock;
}

int& enabled_state() {
    // -1: not decided yet, read from the environment on the first line.
    static int state = -1;
    return state;
}

std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}

// Caller must hold log_lock(). Any value other than empty or exactly "0" enables logging, so "00"
// or "false" turn it on.
bool enabled_locked() {
    int& state = enabled_state();
    if (state < 0) {
        const char* v = std::getenv("VANTREL_LOG");
        state = (v && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0')) ? 1 : 0;
    }
    return state == 1;
}

}  // namespace

void system_log(const char* format, ...) {
    // vsnprintf cuts longer messages to 1023 characters and always terminates the buffer.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);

    std::lock_guard<std::mutex> lock(log_lock());
    // The sink gets the bare message without timestamp, before and regardless of the enabled
    // check.
    if (sink()) sink()(buffer);
    if (!enabled_locked()) return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm local{};
    localtime_r(&tv.tv_sec, &local);
    // Milliseconds come from the microsecond part of the same gettimeofday reading, so date and
    // fraction agree.
    std::fprintf(stderr, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s\n", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(tv.tv_usec / 1000), buffer);
}

void set_system_log_enabled(bool enabled) {
    std::lock_guard<std::mutex> lock(log_lock());
    // Once set, the state is no longer -1, so the environment variable is never consulted
    // afterwards.
    enabled_state() = enabled ? 1 : 0;
}

void set_system_log_sink(std::function<void(const std::string&)> s) {
    std::lock_guard<std::mutex> lock(log_lock());
    sink() = std::move(s);
}

}  // namespace vantrel::apple
