// What one publisher sustains to a local mosquitto broker: 14-byte sentences at QoS 0, counted when
// a subscriber has received them all, so the figure is the whole road through the broker.

#include <benchmark/benchmark.h>

#include <thread>

#include "mqtt/mqtt_client.h"
#include "support/child_process.h"
#include "tests/mqtt/broker.h"

namespace orvik {
namespace {

void PublishSentences(benchmark::State& state) {
  const auto batch = static_cast<std::size_t>(state.range(0));
  test::Broker broker;
  test::Subscriber subscriber(broker, "bench/+/sentence");
  MqttClient publisher({broker.Endpoint("bench-publisher"), std::nullopt, batch, {}, {}});
  std::string problem;
  if (!publisher.Start(problem) || !test::Eventually([&] { return publisher.Connected(); }) || !subscriber.Ready()) {
    state.SkipWithError("no broker");
    return;
  }
  const std::string sentence = "$+01.23,0*C9\r\n";
  std::size_t total = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) {
      while (!publisher.Publish("bench/Mill_1/sentence", sentence, 0, false)) std::this_thread::yield();
    }
    total += batch;
    while (subscriber.Count() < total) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
  state.counters["dropped"] = static_cast<double>(publisher.Dropped());
}
BENCHMARK(PublishSentences)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvik
