#include <gtest/gtest.h>

#include "core/profile.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

Profile make(std::string id, AuthChannel c = AuthChannel::AnthropicKey, std::string credential = "k") {
  return testing::make_profile(id, id, c, std::move(credential));
}

Config three() { return Config{{make("a"), make("b"), make("c")}, std::string("a")}; }

std::vector<std::string> ids(const Config& c) {
  std::vector<std::string> out;
  for (const auto& p : c.profiles) out.push_back(p.id);
  return out;
}

TEST(ConfigHash, ReproducesFingerprintsOfEarlierFiles) {
  Profile sub = make("x", AuthChannel::AnthropicSubscription, "");
  EXPECT_EQ(compute_config_hash(sub), "6a13a18a53891ab8");

  Profile glm = make("y", AuthChannel::Glm, "");
  glm.sonnet_model = "glm-4.7";
  glm.haiku_model = "glm-4.5-air";
  EXPECT_EQ(compute_config_hash(glm), "8b5d9d0e77ecce40");
}

TEST(ConfigHash, CoversConnectionSettingsOnly) {
  Profile a = make("a");
  Profile b = a;
  b.id = "other";
  b.name = "其他名字";
  b.test_status = TestStatus::Fail;
  b.config_hash = "0000000000000000";
  EXPECT_EQ(compute_config_hash(a), compute_config_hash(b));

  Profile empty_base = a;
  empty_base.base_url = "";
  EXPECT_NE(compute_config_hash(a), compute_config_hash(empty_base));
  Profile moved = a;
  moved.default_model = "";  // same bytes, another field
  EXPECT_NE(compute_config_hash(empty_base), compute_config_hash(moved));

  auto h = compute_config_hash(a);
  EXPECT_EQ(h.size(), 16u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ProfileOps, RemoveRepointsActive) {
  struct Case {
    const char* name;
    std::string remove;
    std::optional<std::string> active_before;
    std::vector<std::string> ids_after;
    std::optional<std::string> active_after;
  };
  const Case cases[] = {
      {"active with two left", "a", "a", {"b", "c"}, "b"},
      {"inactive", "b", "a", {"a", "c"}, "a"},
      {"unknown id", "zz", "a", {"a", "b", "c"}, "a"},
      {"active id nobody has", "zz", "zz", {"a", "b", "c"}, "a"},
  };
  for (const auto& c : cases) {
    Config cfg = three();
    cfg.active = c.active_before;
    remove_profile(cfg, c.remove);
    EXPECT_EQ(ids(cfg), c.ids_after) << c.name;
    EXPECT_EQ(cfg.active, c.active_after) << c.name;
  }

  Config one{{make("only")}, std::string("only")};
  remove_profile(one, "only");
  EXPECT_TRUE(one.profiles.empty());
  EXPECT_FALSE(one.active.has_value());
}

TEST(ProfileOps, DuplicateIdsActOnFirstAndRemoveAll) {
  Config cfg{{make("d", AuthChannel::Glm), make("x"), make("d", AuthChannel::Custom)}, std::nullopt};
  ASSERT_TRUE(set_active_profile(cfg, "d"));
  ASSERT_NE(active_profile(cfg), nullptr);
  EXPECT_EQ(active_profile(cfg)->auth_channel, AuthChannel::Glm);

  Profile replacement = make("d", AuthChannel::Minimax);
  upsert_profile(cfg, replacement);
  EXPECT_EQ(cfg.profiles[0].auth_channel, AuthChannel::Minimax);
  EXPECT_EQ(cfg.profiles[2].auth_channel, AuthChannel::Custom);

  EXPECT_TRUE(move_profile_down(cfg.profiles, "d"));
  EXPECT_EQ(ids(cfg), (std::vector<std::string>{"x", "d", "d"}));

  remove_profile(cfg, "d");
  EXPECT_EQ(ids(cfg), std::vector<std::string>{"x"});
  EXPECT_EQ(cfg.active, std::optional<std::string>("x"));
}

TEST(ProfileOps, SetActiveMovesAndUpsert) {
  Config cfg = three();
  cfg.active.reset();
  EXPECT_FALSE(set_active_profile(cfg, "nope"));
  EXPECT_FALSE(cfg.active.has_value());
  cfg.active = "b";
  EXPECT_FALSE(set_active_profile(cfg, "nope"));
  EXPECT_EQ(cfg.active, std::optional<std::string>("b"));

  EXPECT_FALSE(move_profile_up(cfg.profiles, "a"));
  EXPECT_FALSE(move_profile_down(cfg.profiles, "c"));
  EXPECT_FALSE(move_profile_up(cfg.profiles, "zz"));
  EXPECT_EQ(ids(cfg), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(move_profile_up(cfg.profiles, "c"));
  EXPECT_EQ(ids(cfg), (std::vector<std::string>{"a", "c", "b"}));

  Profile b2 = make("b", AuthChannel::Glm);
  upsert_profile(cfg, b2);
  EXPECT_EQ(ids(cfg), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(cfg.profiles[2].auth_channel, AuthChannel::Glm);
  upsert_profile(cfg, make("n"));
  EXPECT_EQ(cfg.profiles.back().id, "n");

  cfg.active = "ghost";
  EXPECT_EQ(active_profile(cfg), nullptr);
  EXPECT_TRUE(is_active_profile(std::string("a"), cfg.profiles[0]));
  EXPECT_FALSE(is_active_profile(std::nullopt, cfg.profiles[0]));
}

TEST(ProfileOps, SupportsTestAndLabels) {
  struct Case {
    AuthChannel channel;
    std::string credential;
    bool supports;
  };
  const Case cases[] = {
      {AuthChannel::AnthropicKey, "sk-ant-x", true},
      {AuthChannel::AnthropicKey, " \t\u3000", false},
      {AuthChannel::AnthropicKey, "", false},
      {AuthChannel::AnthropicManualOAuth, "token", false},
      {AuthChannel::AnthropicSubscription, "x", false},
      {AuthChannel::Minimax, "k", true},
      {AuthChannel::Glm, "k", true},
      {AuthChannel::Custom, "k", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile_supports_test(make("p", c.channel, c.credential)), c.supports) << c.credential;
  }
  EXPECT_EQ(auth_channel_label(AuthChannel::AnthropicSubscription), "Claude订阅(Pro/Max)");
  EXPECT_EQ(auth_channel_label(AuthChannel::Glm), "智谱 GLM");
  EXPECT_EQ(auth_channel_debug(AuthChannel::AnthropicManualOAuth), "AnthropicManualOAuth");
  EXPECT_EQ(parse_auth_channel("anthropic-token"), AuthChannel::AnthropicSubscription);
  EXPECT_EQ(parse_auth_channel("anthropic-manual-o-auth"), AuthChannel::AnthropicManualOAuth);
  EXPECT_FALSE(parse_auth_channel("AnthropicKey").has_value());
}

}  // namespace
}  // namespace vesk
