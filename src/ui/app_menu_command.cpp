/*
 * Holds the menu command sender in a thread-local slot that App fills on resume.
 */
#include "ui/app_menu_command.h"

namespace vesk {
namespace {

thread_local std::optional<Sender<AppMenuCommand>> APP_MENU_SENDER;

}  // namespace

std::optional<Sender<AppMenuCommand>>& app_menu_sender() { return APP_MENU_SENDER; }

}  // namespace vesk
