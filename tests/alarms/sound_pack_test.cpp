#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

// Every sound the default settings name, and every distance announcement the lightning alarm can
// make (up to 37 kilometres inside the largest ring), must be in the generated pack and decode to
// a sound of plausible length.
TEST(SoundPack, HoldsEverySoundTheDefaultSettingsName) {
  test::TempDir dir;
  Settings settings({dir.File("registry.reg"), ORVIK_TEST_DATA_DIR, dir.Path().string() + "/"});
  const DataSourceSettings& source = settings.sources[0];
  std::vector<std::string> paths = {settings.wavStartup,    settings.wavRotorFault, settings.wavDataLostFault,
                                    source.hfaWavFile,      source.vhfaWavFile,     source.daWavFile,
                                    source.onActivationWav, source.repeatWav,       source.allClearWav};
  for (const char* word : {"LightningDetectedAt", "Miles", "Kilometres"}) {
    paths.push_back(source.distanceWavs + word + ".wav");
  }
  for (int distance = 0; distance <= 99; ++distance) {
    paths.push_back(source.distanceWavs + std::to_string(distance) + ".wav");
  }

  for (const std::string& path : paths) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV) << path;
    EXPECT_EQ(info.channels, 1) << path;
    const double seconds = static_cast<double>(info.frames) / info.samplerate;
    EXPECT_GT(seconds, 0.15) << path;
    EXPECT_LT(seconds, 5.0) << path;
  }
}

}  // namespace
}  // namespace orvik
