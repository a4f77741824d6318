// What the benchmarks of the profiles file share: a configuration of n profiles as a user with
// many relays would keep them, and one temporary HOME for the whole run (the program looks its
// paths up once).
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/profile.h"

namespace vesk::bench {

inline Config sample_config(int n) {
  Config c;
  for (int i = 0; i < n; ++i) {
    Profile p;
    p.id = "档案_" + std::to_string(1735689600 + i);
    p.name = "供应商 " + std::to_string(i);
    p.auth_channel = AuthChannel::Custom;
    p.credential = "sk-" + std::string(48, 'x');
    p.base_url = "https://relay.example.com/api";
    p.sonnet_model = "model-" + std::to_string(i);
    p.test_status = TestStatus::Pass;
    p.config_hash = compute_config_hash(p);
    c.profiles.push_back(std::move(p));
  }
  c.active = c.profiles.front().id;
  return c;
}

struct TempHome {
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~TempHome() { std::filesystem::remove_all(root); }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  std::filesystem::path root;
};

inline TempHome& sample_home() {
  static TempHome h;
  return h;
}

}  // namespace vesk::bench
