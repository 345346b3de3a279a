/*
 * Formats interface log lines and sends each one either to a replaceable sink or to standard
 * output. One mutex guards both the sink swap and every delivery, so a line never reaches a sink
 * that is being replaced.
 */
#include "app/app_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vantrel::app {

namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}

}  // namespace

void ui_log(const char* format, ...) {
    // vsnprintf cuts longer output to 1023 bytes and always terminates the buffer.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Formatting happens outside the lock; only sink use and output are serialised.
    std::lock_guard<std::mutex> lock(sink_mutex());
    if (sink()) {
        sink()(buffer);
        return;
    }
    std::fputs(buffer, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void set_ui_log_sink(std::function<void(const std::string&)> s) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    sink() = std::move(s);
}

}  // namespace vantrel::app
