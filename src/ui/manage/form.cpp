#include "ui/manage/form.h"

#include "core/providers.h"
#include "ui/manage/mod.h"

namespace vesk::ui {

void open_new_profile_form(ManageApp& app) {
  app.form = EditForm{};
  app.sheet_open = true;
}

void open_edit_profile_form(ManageApp& app, std::string_view id) {
  const Profile* p = find_profile(app.config.profiles, id);
  if (p == nullptr) return;
  EditForm f;
  f.name = p->name;
  f.credential = p->credential;
  f.base_url = p->base_url.value_or("");
  f.default_model = p->default_model.value_or("");
  f.sonnet_model = p->sonnet_model.value_or("");
  f.opus_model = p->opus_model.value_or("");
  f.haiku_model = p->haiku_model.value_or("");
  f.editing_id = p->id;
  f.show_secret = false;
  f.auth_method = 0;
  f.minimax_region = 0;
  switch (p->auth_channel) {
    case AuthChannel::AnthropicKey:
      f.provider = 2;
      f.auth_method = 1;
      break;
    case AuthChannel::AnthropicSubscription: f.provider = 2; break;
    case AuthChannel::AnthropicManualOAuth:
      f.provider = 2;
      f.auth_method = 2;
      break;
    case AuthChannel::Minimax:
      f.provider = 1;
      if (p->base_url && p->base_url->find(MINIMAX_INTL_DOMAIN) != std::string::npos) f.minimax_region = 1;
      break;
    case AuthChannel::Glm: f.provider = 0; break;
    case AuthChannel::Custom: f.provider = 3; break;
  }
  app.form = std::move(f);
  app.sheet_open = true;
}

}  // namespace vesk::ui
