// How long a network source takes to show a reading again after its peer comes back: the peer is
// away for state.range(0) ms, then listens again on its port and sends one sentence at once. The
// reader uses its real reconnection delays (1 s, doubling up to 30 s), so the figure is the time to
// its next attempt plus the connection and the first parse.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "acquisition/readers.h"
#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

class FirstReading final : public orvik::ReaderLink {
 public:
  void Forward(std::string_view /*piece*/) override {}
  bool Parse(std::string_view /*piece*/) override {
    const std::lock_guard hold(lock_);
    if (!at_) at_ = Clock::now();
    changed_.notify_all();
    return true;
  }
  void Post(const orvik::Notification& /*n*/) override {}
  void ReportCause(const std::string& /*cause*/) override {}
  void Dropped(std::size_t /*byteCount*/) override {}
  void Finish(bool /*closeLogger*/) override {}
  Clock::time_point Wait() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return at_.has_value(); });
    return *at_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> at_;
};

void BM_NetworkPeerBackToFirstReading(benchmark::State& state) {
  for (auto _ : state) {
    std::uint16_t port = 0;
    {
      const orvik::test::Listener gone;
      port = gone.Port();
    }
    orvik::TcpConnection connection;
    FirstReading link;
    std::jthread reader([&] { orvik::RunNetworkReader(0, "127.0.0.1", port, connection, link); });
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    orvik::test::Listener back(port);
    const Clock::time_point backAt = Clock::now();
    const int peer = back.Accept();
    const char sentence[] = "$+01.23,0*C9\r\n";
    (void)::send(peer, sentence, sizeof sentence - 1, 0);
    const Clock::time_point readAt = link.Wait();
    state.SetIterationTime(std::chrono::duration<double>(readAt - backAt).count());
    connection.Close();
    reader.join();
    ::close(peer);
  }
}
BENCHMARK(BM_NetworkPeerBackToFirstReading)
    ->Arg(500)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
