// Saved states the user opens as media (".csf" and ".vsf"): loaded without
// ROM fallback, so a state that needs missing ROMs is refused with the question.
// The loader dispatches here; reading the state is the saved-state code's job.
#include "core/loader/loader.h"
#include "core/state/snapshot.h"

bool Loader::load_snapshot_file(const char* path, std::string* error) {
    if (machine == nullptr || path == nullptr) {
        if (error) *error = "snapshot subsystems are unavailable";
        return false;
    }
    if (Snapshot::load(machine, path, false)) return true;
    if (error) *error = Snapshot::last_error();
    return false;
}
