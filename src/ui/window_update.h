// The update banner's download: fetch, verify and install a newer version, with the dialogs
// that go with it. Not guarded against a background download running at the same time.
#pragma once

#include "core/updater.h"
#include "ui/update_flow.h"

namespace vesk::ui {

// Runs on a thread of its own: download, ask whether to install now, install.
void download_and_install_from_window(VersionInfo info);
void download_and_install_from_window(VersionInfo info, const UpdateOperations& ops);

}  // namespace vesk::ui
