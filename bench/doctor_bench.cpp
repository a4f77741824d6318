// How much of the connection test's time is the slowest check: against a loopback provider that
// delays every answer by 300 ms, the whole test should take about as long as its slowest check.
// Run once as is and once with VESK_POOL_THREADS=1 (the pool size is fixed at its first use).
#include <httplib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/doctor.h"
#include "core/pool.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto DELAY = std::chrono::milliseconds(300);

class DelayingProvider {
 public:
  DelayingProvider() {
    server_.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(DELAY);
      res.status = 200;
    });
    server_.Post(".*", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(DELAY);
      res.status = 200;
      res.set_content(R"({"type":"message","content":[]})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~DelayingProvider() {
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
double timed(F&& f) {
  const auto start = Clock::now();
  f();
  return millis(Clock::now() - start);
}

void BM_WholeTestAgainstSlowestCheck(benchmark::State& state) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  DelayingProvider server;
  vesk::Profile p;
  p.id = "bench";
  p.name = "bench";
  p.auth_channel = vesk::AuthChannel::Custom;
  p.credential = "sk-ant-bench";
  p.base_url = server.url();
  const vesk::DiagnosisTimeouts timeouts;

  double whole_sum = 0, slowest_sum = 0;
  for (auto _ : state) {
    const double network =
        timed([&] { benchmark::DoNotOptimize(vesk::check_network(p.base_url.value(), timeouts.network)); });
    const double api = timed([&] { benchmark::DoNotOptimize(vesk::check_api(p, p.base_url.value(), timeouts.api)); });
    const double onboarding = timed([&] { benchmark::DoNotOptimize(vesk::check_onboarding()); });
    const double slowest = std::max({network, api, onboarding});
    const double whole = timed([&] { benchmark::DoNotOptimize(vesk::run_diagnosis(p, timeouts)); });
    state.SetIterationTime(whole / 1000.0);
    whole_sum += whole;
    slowest_sum += slowest;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["pool_threads"] = static_cast<double>(vesk::pool::thread_count());
  state.counters["slowest_check_ms"] = slowest_sum / n;
  state.counters["whole_test_ms"] = whole_sum / n;
  state.counters["ratio"] = whole_sum / slowest_sum;
}
BENCHMARK(BM_WholeTestAgainstSlowestCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
