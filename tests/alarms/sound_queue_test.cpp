#include "alarms/sound_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "alarms/alsa_sound_player.h"
#include "recording_player.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

using test::RecordingPlayer;
using namespace std::chrono_literals;

// A monotonic clock that moves only when the test says, and counts how often it is read.
class TestClock final : public Clock {
 public:
  LocalTime Now() const override { return {}; }
  std::chrono::steady_clock::time_point Steady() const override {
    const auto now = now_.load();
    {
      const std::lock_guard hold(mutex_);
      ++reads_;
    }
    read_.notify_all();
    return now;
  }

  void Advance(std::chrono::milliseconds by) { now_.store(now_.load() + by); }
  int Reads() const {
    const std::lock_guard hold(mutex_);
    return reads_;
  }
  // Waits (at most ten seconds) until the clock has been read count times.
  bool WaitReads(int count) const {
    std::unique_lock hold(mutex_);
    return read_.wait_for(hold, 10s, [&] { return reads_ >= count; });
  }

 private:
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{} + 1h};
  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  mutable int reads_ = 0;
};

// The sound toggles of the four sources, all on at first.
struct Toggles {
  std::array<std::atomic<bool>, SoundQueue::kSourceCount> on{true, true, true, true};
  std::function<bool(int)> Asker() {
    return [this](int index) { return on.at(static_cast<std::size_t>(index)).load(); };
  }
};

std::vector<std::string> Paths(const std::vector<RecordingPlayer::Played>& played) {
  std::vector<std::string> paths;
  paths.reserve(played.size());
  for (const auto& p : played) paths.push_back(p.path);
  return paths;
}

TEST(SoundQueue, PlaysSoundsOneAfterAnotherInTheOrderQueued) {
  RecordingPlayer player;
  Toggles toggles;
  SoundQueue queue(player, toggles.Asker());
  queue.Enqueue(2, "a.wav");
  queue.Enqueue(0, "b.wav");
  queue.Enqueue(1, "c.wav");
  queue.StartPlayer();
  queue.StartPlayer();  // a second start changes nothing
  std::thread other([&] { queue.Enqueue(3, "d.wav"); });
  other.join();

  ASSERT_TRUE(player.WaitPlayed(4));
  queue.StopPlayer();
  const std::vector<RecordingPlayer::Played> expected = {
      {"a.wav", true}, {"b.wav", true}, {"c.wav", true}, {"d.wav", true}};
  EXPECT_EQ(player.PlayedSounds(), expected);
}

TEST(SoundQueue, AsksForTheSoundToggleAtPlayTimeExceptForSourceZero) {
  RecordingPlayer player;
  Toggles toggles;
  SoundQueue queue(player, toggles.Asker());
  queue.Enqueue(0, RecordingPlayer::kHeld);
  queue.StartPlayer();
  ASSERT_TRUE(player.WaitStarted(1));

  // Queued while every toggle is on; toggles 0 and 2 go off before the sounds come up.
  queue.Enqueue(2, "source2.wav");
  queue.Enqueue(1, "source1.wav");
  queue.Enqueue(SoundQueue::kSourceCount, "no-such-source.wav");
  queue.Enqueue(-1, "negative-source.wav");
  queue.Enqueue(0, "source0.wav");
  toggles.on[2] = false;
  toggles.on[0] = false;
  player.Release();

  ASSERT_TRUE(player.WaitPlayed(3));
  queue.StopPlayer();
  EXPECT_EQ(Paths(player.PlayedSounds()),
            (std::vector<std::string>{RecordingPlayer::kHeld, "source1.wav", "source0.wav"}));
}

TEST(SoundQueue, MissingOrUnreadableFileIsSkippedSilentlyAndTheNextPlays) {
  test::TempDir dir;
  test::WriteFile(dir.File("garbage.wav"), "RIFF this is no sound");
  const std::string spoken = ORVIK_TEST_DATA_DIR "WAV/0.wav";
  AlsaSoundPlayer alsa("null");
  RecordingPlayer player(&alsa);
  Toggles toggles;
  SoundQueue queue(player, toggles.Asker());
  queue.Enqueue(1, dir.File("missing.wav"));
  queue.Enqueue(1, dir.File("garbage.wav"));
  queue.Enqueue(1, spoken);
  queue.StartPlayer();

  ASSERT_TRUE(player.WaitPlayed(3));
  queue.StopPlayer();
  const std::vector<RecordingPlayer::Played> expected = {
      {dir.File("missing.wav"), false}, {dir.File("garbage.wav"), false}, {spoken, true}};
  EXPECT_EQ(player.PlayedSounds(), expected);
}

// A queue in the middle of a held sound with another waiting, and StopPlayer called on a thread of
// its own so that the test can watch it wait.
class SoundQueueStop : public ::testing::Test {
 protected:
  void SetUp() override {
    queue.Enqueue(0, RecordingPlayer::kHeld);
    queue.Enqueue(0, "waiting.wav");
    queue.StartPlayer();
    ASSERT_TRUE(player.WaitStarted(1));
    stopper = std::jthread([this] {
      queue.StopPlayer();
      stopReturned = true;
    });
    // The clock is read by StopPlayer and then by the player as it asks whether to cut off.
    ASSERT_TRUE(clock.WaitReads(2));
  }
  // Should a test stop short, the held sound must still end for StopPlayer to return.
  void TearDown() override { player.Release(); }

  RecordingPlayer player;
  Toggles toggles;
  TestClock clock;
  SoundQueue queue{player, toggles.Asker(), clock};
  std::atomic<bool> stopReturned = false;
  std::jthread stopper;
};

TEST_F(SoundQueueStop, DiscardsWaitingSoundsAndLetsThePlayingOneFinish) {
  EXPECT_FALSE(stopReturned);
  queue.Enqueue(0, "after-stop.wav");
  player.Release();
  stopper.join();

  EXPECT_TRUE(stopReturned);
  const std::vector<RecordingPlayer::Played> expected = {{RecordingPlayer::kHeld, true}};
  EXPECT_EQ(player.PlayedSounds(), expected);
}

TEST_F(SoundQueueStop, CutsOffASoundStillPlayingAfterFiveSeconds) {
  clock.Advance(SoundQueue::kStopWait - 1ms);
  ASSERT_TRUE(clock.WaitReads(clock.Reads() + 2));  // the player has looked at the later time
  EXPECT_FALSE(stopReturned);
  EXPECT_TRUE(player.PlayedSounds().empty());

  clock.Advance(1ms);
  stopper.join();
  const std::vector<RecordingPlayer::Played> expected = {{RecordingPlayer::kHeld, false}};
  EXPECT_EQ(player.PlayedSounds(), expected);
}

}  // namespace
}  // namespace orvik
