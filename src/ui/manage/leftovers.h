// The leftover model names of another provider in Claude Code's settings, as the management
// window offers to clean them.
#pragma once

namespace vesk::ui {

struct ManageApp;

// The "清理残留" offer: the leftovers were found when the window opened, and a switch or an import
// made since may have changed the settings. Cleaning looks again first and cleans only leftovers
// it still finds (the credential stays in any case, so cleaning under another provider's token
// would send that token to Anthropic); once a switch or an import has written the settings the
// offer is dropped.
void clean_leftovers(ManageApp& app);
void drop_leftover_offer(ManageApp& app);

}  // namespace vesk::ui
