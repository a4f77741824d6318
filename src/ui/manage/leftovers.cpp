/*
 * Cleaning first looks again for leftover models. Finding none, or a successful clean, clears
 * app.residue. A failed clean only logs, keeping the offer. Dropping the offer removes the
 * conflict banner and the residue.
 */
#include "ui/manage/leftovers.h"

#include "core/claude.h"
#include "core/log.h"
#include "ui/manage/banners.h"
#include "ui/manage/manage_app.h"

namespace vesk::ui {

void clean_leftovers(ManageApp& app) {
  namespace T = log::target;
  if (!detect_residual_models()) {
    log::info(T::manage_components, "残留配置已不存在，无需清理");
    app.residue.reset();
    return;
  }
  if (auto cleaned = clean_residual_settings(); !cleaned) {
    log::error(T::manage_components, "清理残留配置失败: {}", cleaned.error().message());
    return;
  }
  log::info(T::manage_components, "已清理残留配置");
  app.residue.reset();
}

void drop_leftover_offer(ManageApp& app) {
  remove_banner(app.banners, CONFLICT_BANNER_ID);
  app.residue.reset();
}

}  // namespace vesk::ui
