// Hand-over points of the media dispatch: loaders that are not part of the
// machine yet. Each fails without a message of its own, so load_file reports
// the failure text of the media kind. The work that builds a loader replaces
// its function here.
#include "core/loader/loader.h"

// Disk images: attach, autostart, the first program and the directory.
bool Loader::load_disk_image_and_autorun(const char*) { return false; }
bool Loader::attach_disk_image(const char*, bool) { return false; }
bool Loader::fake_load_from_attached_disk() { return false; }
bool Loader::fake_dir_from_attached_d64() { return false; }
