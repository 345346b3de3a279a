#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

// What a body run in a child process reports, one text per thing it saw.
using Seen = std::vector<std::string>;

// A file system that runs out of room or is mounted read-only, as a user's
// can: `body` runs in a child process in which a tmpfs of `bytes` (whole
// pages) is mounted at `folder`, a folder that exists. The mount is the
// child's own (a mount namespace of its own, its mounts never passed on), so
// nothing outside sees it, and it goes with the child. What the body reports
// comes back; nullopt when this machine lets no test mount one (the test
// then skips). The body runs outside the test framework: it checks nothing
// itself, it only reports, and it must not wait for anything.
std::optional<Seen> in_small_file_system(const std::string& folder, size_t bytes, const std::function<Seen()>& body);

// In such a body: mounts its file system at `folder` read-only from now on.
bool make_read_only(const std::string& folder);

// What `body` says with `folder` (a folder that exists) on a file system
// mounted read-only as the data folder of the run's private folder
// (private_folder.h): first where its ".private" was never made, then where
// it was made before. Each runs in a child process as above; nullopt when
// this machine lets no test mount one.
std::optional<Seen> in_read_only_data_folder(const std::string& folder, const std::function<std::string()>& body);

}  // namespace vantrel::test
