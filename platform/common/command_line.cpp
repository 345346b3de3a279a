/*
 * Walks the arguments once, left to right, sorting each into an option with its value or the
 * single positional FILE, and stops at the first error. An argument that does not start with "-",
 * is "-" alone, or comes after "--" is taken as the FILE; a "--name=value" is split at its first
 * "=" before the name is looked up; a value option written without "=" takes the next argument,
 * whatever it looks like.
 */
#include "platform/common/command_line.h"

#include <algorithm>

namespace vantrel::cli {

CommandLine split_command_line(const std::vector<std::string>& args,
                               const std::vector<std::string_view>& value_options,
                               const std::vector<std::string_view>& flag_options) {
    CommandLine line;
    // An error leaves ok false and drops the options gathered so far; a FILE already seen stays in
    // the result.
    auto fail = [&](std::string message) {
        line.ok = false;
        line.error = std::move(message);
        line.options.clear();
        return line;
    };
    auto listed = [](const std::vector<std::string_view>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            if (!line.file.empty()) return fail("more than one FILE given: " + arg);
            line.file = arg;
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string value;
        bool inline_value = false;
        // Only names starting with "--" are split at "=": "--seconds=2.5" gives "--seconds" and
        // "2.5", and "--type=" gives an empty value, while "-s=3" is looked up whole and refused
        // as unknown.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inline_value = true;
        }
        const bool takes_value = listed(value_options, arg);
        const bool is_flag = listed(flag_options, arg);
        if (!takes_value && !is_flag) return fail("unknown option " + args[i]);
        if (is_flag && inline_value) return fail("option " + arg + " takes no value");
        if (takes_value && !inline_value) {
            if (i + 1 >= args.size()) return fail("option " + arg + " needs a value");
            // "--seconds --warp" takes "--warp" as the value of --seconds.
            value = args[++i];
        }
        line.options.push_back({arg, value});
    }
    line.ok = true;
    return line;
}

}  // namespace vantrel::cli
