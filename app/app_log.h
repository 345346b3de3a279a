#pragma once

#include <functional>
#include <string>

namespace vantrel::app {

// Lines of the interface layer ("[Emulator] Paused", "[GameControllerManager] ...")
// go to standard output; tests can take them instead.
void ui_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives every line in place of standard output; null restores it.
void set_ui_log_sink(std::function<void(const std::string&)> sink);

}  // namespace vantrel::app
