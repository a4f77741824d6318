// The update banner's download: fetch, verify and install a newer version, with the dialogs
// that go with it.
#pragma once

#include "core/updater.h"

namespace vesk::ui {

// Runs on a thread of its own. Not built yet: does nothing.
void download_and_install_from_window(VersionInfo info);

}  // namespace vesk::ui
