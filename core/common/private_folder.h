#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Where the program keeps its temporary files: ".private" in the data folder
// (mode 0700, the user's own), one folder per run in it ("run-PID-XXXXXX",
// made with mkdtemp), removed at normal exit. A run that was killed leaves
// its folder; the next start-up removes the folders of runs that no longer
// live. Nothing temporary is made outside the data folder.
namespace private_folder {

// The data folder whose private folder the runs use; the folders that
// killed runs left there go at once. Returns how many went.
size_t set_data_folder(const std::string& root);

// ".private" of the data folder, made when missing; empty without a data
// folder, or when what stands there is not a folder of this user (a link
// is never followed).
std::string base();

// This run's folder, made on first use; empty when none can be made.
// Without a data folder (the core used on its own, in tests) it is made the
// same way in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
std::string run_folder();

// Whether the path lies in a private folder of this program: a copy made
// for the run (an archive's member), whose changes would not outlive it.
bool holds(const std::string& path);

// Whether the process still runs: a killed one that no parent has reaped
// yet (a zombie) has ended, and its temporary files may go.
bool process_lives(pid_t pid);

}  // namespace private_folder
