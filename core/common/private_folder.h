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

// The data folder given last; empty without one.
std::string data_folder();

// ".private" of the data folder, made when missing; empty without a data
// folder, or when what stands there is not a folder of this user (a link
// is never followed).
std::string base();

// This run's folder, made on first use; empty when none can be made, and
// then `why` (when given) names the folder that failed and the cause
// (".private: a symbolic link, never followed", ".private: Read-only file
// system"). Without a data folder (the core used on its own, in tests) it is
// made the same way in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
std::string run_folder(std::string* why = nullptr);

// Notes the path as a copy the run makes of an archive's member.
void note_copy(const std::string& path);

// Whether the path is a copy made for the run (noted above) or lies in the
// folder of another run: its changes would not outlive the run. What the
// run wrote into its own folder for the user (a download, a blank tape) is
// not held: it is the user's to change, whatever folder it lies in.
bool holds(const std::string& path);

// Whether the process still runs: a killed one that no parent has reaped
// yet (a zombie) has ended, and its temporary files may go.
bool process_lives(pid_t pid);

}  // namespace private_folder
