#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli {

struct CommandLineOption {
    std::string name;   // as written, e.g. "--seconds"
    std::string value;  // empty for a flag
};

struct CommandLine {
    bool ok = false;
    std::string error;
    std::vector<CommandLineOption> options;  // in the order given
    std::string file;                        // the one positional argument, if any
};

// Splits a program's arguments into options and at most one FILE. Options in
// `value_options` take a value (the next argument, or "--name=value"); those
// in `flag_options` take none; "--" ends the options.
CommandLine split_command_line(const std::vector<std::string>& args,
                               const std::vector<std::string_view>& value_options,
                               const std::vector<std::string_view>& flag_options);

}  // namespace vantrel::cli
