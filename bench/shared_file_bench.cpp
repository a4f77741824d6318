// What a look at a shared file costs: holding a version under a read lease, and where the kernel
// gives no lease, asking it which processes hold the file open for writing (every process's open
// files in /proc: the figure grows with the processes and descriptors of this machine, whose
// counts the benchmark reports).
#include <dirent.h>
#include <cerrno>
#include <string>

#include <benchmark/benchmark.h>

#include "core/open_writers.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "core/read_lease.h"
#include "core/version_hold.h"
#include "sample_home.h"

namespace {

// The processes and open descriptors this user may look at.
std::pair<int, int> processes_and_descriptors() {
  int processes = 0, descriptors = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {0, 0};
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    ++processes;
    DIR* fds = ::opendir((std::string("/proc/") + e->d_name + "/fd").c_str());
    if (fds == nullptr) continue;
    while (const dirent* f = ::readdir(fds)) descriptors += f->d_name[0] != '.';
    ::closedir(fds);
  }
  ::closedir(proc);
  return {processes, descriptors};
}

void BM_HoldVersion(benchmark::State& state) {
  vesk::bench::sample_home();
  if (!vesk::save_config(vesk::bench::sample_config(3))) state.SkipWithError("save failed");
  const auto path = *vesk::profiles_toml_path();
  vesk::fs::refuse_leases_for_testing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto answer = vesk::fs::hold_version(path);
    if (answer.kind != vesk::fs::HoldAnswer::Kind::Held) state.SkipWithError("not held");
    benchmark::DoNotOptimize(answer);
  }
  vesk::fs::refuse_leases_for_testing(0);
  const auto [processes, descriptors] = processes_and_descriptors();
  state.counters["processes"] = processes;
  state.counters["descriptors"] = descriptors;
  state.SetLabel(state.range(0) == 0 ? "read lease" : "no lease: /proc");
}

}  // namespace

BENCHMARK(BM_HoldVersion)->Arg(0)->Arg(EACCES)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
