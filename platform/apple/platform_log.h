#pragma once

#include <functional>
#include <string>

namespace vantrel::apple {

// The platform layer's diagnostic lines ("[ApplePlatformCore] ...",
// "[EmulatorBridge] ..."). Quiet by default: they reach standard error only
// when VANTREL_LOG is set to a value other than "0", or when enabled here.
void system_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

void set_system_log_enabled(bool enabled);
// Receives every line, enabled or not (tests read what was logged). Null removes it.
void set_system_log_sink(std::function<void(const std::string&)> sink);

}  // namespace vantrel::apple
