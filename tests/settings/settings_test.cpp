#include "settings/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "viewer/view_placement.h"

namespace orvik {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SettingsTest : public ::testing::Test {
 protected:
  SettingsLocation Location(std::string installDir = "/opt/orvik/share/", std::string dataDir = "/data") const {
    return {dir_.File("registry.reg"), std::move(installDir), std::move(dataDir)};
  }
  RegistryStore Store() const { return RegistryStore(dir_.File("registry.reg")); }
  test::TempDir dir_;
};

constexpr const char* kRoot = "Software\\Veltor Corp\\Orvik-1";

std::string Key(const std::string& sub) { return std::string(kRoot) + "\\" + sub; }

TEST_F(SettingsTest, DefaultsOfAFreshStore) {
  Settings s(Location());
  EXPECT_EQ(s.numberOfDataSources, 1);
  EXPECT_EQ(s.installDir, "/opt/orvik/share/");
  EXPECT_EQ(s.wavStartup, "/opt/orvik/share/WAV/Veltor_Orvik-1.wav");
  EXPECT_EQ(s.wavRotorFault, "/opt/orvik/share/WAV/RotorFault.wav");
  EXPECT_EQ(s.wavDataLostFault, "/opt/orvik/share/WAV/DataLostFault.wav");
  for (int i = 0; i < kMaxDataSources; ++i) {
    const DataSourceSettings& d = s.sources[static_cast<std::size_t>(i)];
    SCOPED_TRACE(i);
    EXPECT_EQ(d.dataSourceName, "Data Source " + std::to_string(i + 1));
    EXPECT_EQ(d.dataSourceEnabled, 0);
    EXPECT_EQ(d.dataSourcePoint, "Serial/USB");
    EXPECT_EQ(d.dataSourceComPort, "COM1");
    EXPECT_EQ(d.dataSourceNetworkAddress, "localhost");
    EXPECT_EQ(d.dataSourceNetworkPort, 3000);
    EXPECT_EQ(d.dataSharingPort, 3000 + i);
    EXPECT_EQ(d.dataSharingEnabled, 0);
    EXPECT_EQ(d.dataLoggingPath, "/data/");
    EXPECT_EQ(d.enableDataLogging, 1);
    EXPECT_EQ(d.hfaSetpoint, 5.0);
    EXPECT_EQ(d.vhfaSetpoint, 7.0);
    EXPECT_EQ(d.hfaWavFile, "/opt/orvik/share/WAV/HighElectricField.wav");
    EXPECT_EQ(d.vhfaWavFile, "/opt/orvik/share/WAV/VeryHighElectricField.wav");
    EXPECT_EQ(d.daWavFile, "/opt/orvik/share/WAV/DeltaAlarm.wav");
    EXPECT_EQ(d.distanceWavs, "/opt/orvik/share/WAV/");
    EXPECT_EQ(d.onActivationWav, "/opt/orvik/share/WAV/Lightning.wav");
    EXPECT_EQ(d.repeatWav, "/opt/orvik/share/WAV/LightningAlarmActive.wav");
    EXPECT_EQ(d.allClearWav, "/opt/orvik/share/WAV/LightningAlarmClear.wav");
    EXPECT_EQ(d.ringRanges, "6, 12, 18, 24");
    EXPECT_EQ(d.cdMode, "None");
    EXPECT_EQ(d.laDuration, 15.0);
    EXPECT_EQ(d.laWavRepeatInterval, 3.0);
    EXPECT_EQ(d.onActivationEnable, 0);
    EXPECT_EQ(d.daInterval, 1);
    EXPECT_EQ(d.daDelay, 1);
    EXPECT_EQ(d.hfaWavRepeatInterval, 180.0);
    EXPECT_EQ(d.scaleKnobSetting, 0);
  }
}

TEST_F(SettingsTest, DataLoggingPathEndsInTheSeparator) {
  EXPECT_EQ(Settings(Location("/i/", "/srv/data")).sources[3].dataLoggingPath, "/srv/data/");
  EXPECT_EQ(Settings(Location("/i/", "/srv/data/")).sources[3].dataLoggingPath, "/srv/data/");
  EXPECT_EQ(Settings(Location("/i/", "")).sources[0].dataLoggingPath, "/");
}

TEST_F(SettingsTest, FoldersNamedInTheStoreWinAndAreNeverWritten) {
  {
    RegistryStore store = Store();
    ASSERT_TRUE(store.SetKey(kRoot, true));
    store.WriteText("InstallDir", "/usr/share/orvik-x/");
    store.WriteText("DataDir", "/var/orvik");
  }
  Settings s(Location());
  EXPECT_EQ(s.installDir, "/usr/share/orvik-x/");
  EXPECT_EQ(s.sources[1].hfaWavFile, "/usr/share/orvik-x/WAV/HighElectricField.wav");
  EXPECT_EQ(s.sources[1].dataLoggingPath, "/var/orvik/");
  s.installDir = "/changed/";
  s.Save();
  RegistryStore store = Store();
  ASSERT_TRUE(store.SetKey(kRoot, false));
  EXPECT_EQ(store.ReadText("InstallDir", ""), "/usr/share/orvik-x/");
}

TEST_F(SettingsTest, SaveOfTheDefaultsWritesEveryKeyAndKind) {
  Settings s(Location());
  ASSERT_TRUE(s.Save());
  RegistryStore store = Store();
  for (const char* group : {"General", "HFA", "VHFA", "LA", "DA", "Data Logging", "Data Sharing"}) {
    for (int i = 0; i < kMaxDataSources; ++i) {
      EXPECT_TRUE(store.SetKey(SourceKey(Key(group), i), false)) << group << " " << i;
    }
  }
  RegistryStore::RawValue raw;
  ASSERT_TRUE(store.SetKey(Key("General"), false));
  ASSERT_TRUE(store.ReadRaw("NumberOfDataSources", raw));
  EXPECT_EQ(raw.type, kRegBinary);
  EXPECT_EQ(raw.data, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(store.ReadText("WAV Startup", ""), "/opt/orvik/share/WAV/Veltor_Orvik-1.wav");
  ASSERT_TRUE(store.SetKey(SourceKey(Key("HFA"), 1), false));
  ASSERT_TRUE(store.ReadRaw("HFA Setpoint", raw));
  EXPECT_EQ(raw.type, kRegBinary);
  EXPECT_EQ(raw.data, (Bytes{0, 0, 0, 0, 0, 0, 0x14, 0x40}));
  ASSERT_TRUE(store.SetKey(SourceKey(Key("General"), 3), false));
  ASSERT_TRUE(store.ReadRaw("Data Source Name", raw));
  EXPECT_EQ(raw.type, kRegSz);
  EXPECT_EQ(raw.data, (Bytes{'D', 'a', 't', 'a', ' ', 'S', 'o', 'u', 'r', 'c', 'e', ' ', '4', 0}));
}

TEST_F(SettingsTest, LoadOnAnEmptyStoreCreatesExactlyTheListedKeys) {
  Settings s(Location());
  const Settings defaults(Location());
  s.Load();
  std::vector<std::string> expected = {kRoot,
                                       Key("Data Logging"),
                                       SourceKey(Key("Data Logging"), 0),
                                       SourceKey(Key("Data Logging"), 1),
                                       SourceKey(Key("Data Logging"), 2),
                                       SourceKey(Key("Data Logging"), 3),
                                       Key("Data Sharing"),
                                       SourceKey(Key("Data Sharing"), 0),
                                       SourceKey(Key("Data Sharing"), 1),
                                       SourceKey(Key("Data Sharing"), 2),
                                       SourceKey(Key("Data Sharing"), 3),
                                       Key("General")};
  RegistryStore store = Store();
  EXPECT_EQ(store.ListKeys(kRoot), expected);
  for (const std::string& key : expected) {
    ASSERT_TRUE(store.SetKey(key, false));
    RegistryStore::RawValue raw;
    EXPECT_FALSE(store.ReadRaw("Data Logging Path", raw)) << "Load writes no values: " << key;
  }
  EXPECT_EQ(s.sources, defaults.sources);
  EXPECT_EQ(s.numberOfDataSources, 1);
  EXPECT_EQ(s.wavStartup, defaults.wavStartup);
}

TEST_F(SettingsTest, SaveThenLoadRestoresEveryChangedField) {
  Settings a(Location());
  a.numberOfDataSources = 3;
  a.wavRotorFault = "/sounds/rotor.wav";
  DataSourceSettings& d = a.sources[2];
  d.dataSourceName = "Mill \"3\" \\ east";
  d.dataSourceEnabled = 1;
  d.dataSourcePoint = "Network";
  d.dataSourceNetworkPort = 4000;
  d.timeKnobSetting = 5;
  d.hfaSetpoint = 2.25;
  d.vhfaDelay = 4;
  d.laUnit = 1;
  d.ringRanges = "5, 10";
  d.cdMode = "Tarsk-3";
  d.daDuration = 0.5;
  d.highResolutionLogging = 1;
  d.dataLoggingPath = "/logs/";
  d.dataSharingEnabled = 1;
  d.dataSharingPort = 3100;
  ASSERT_TRUE(a.Save());

  Settings b(Location());
  b.Load();
  EXPECT_EQ(b.numberOfDataSources, 3);
  EXPECT_EQ(b.wavRotorFault, "/sounds/rotor.wav");
  EXPECT_EQ(b.sources, a.sources);
}

// A registry export as the registry editor writes it: CR LF lines, and UTF-16LE with a byte-order
// mark or the older single-byte "REGEDIT4" form. Each loads exactly as the same export in ASCII.
TEST_F(SettingsTest, RegistryEditorExportsLoadLikeTheAsciiExport) {
  Settings a(Location());
  a.numberOfDataSources = 4;
  a.wavStartup = "C:\\Program Files\\Veltor\\start.wav";
  for (int i = 0; i < 4; ++i) {
    DataSourceSettings& d = a.sources[static_cast<std::size_t>(i)];
    d.dataSourceName = "Mill \"" + std::to_string(i + 1) + "\" \\ east";
    d.dataSourceEnabled = i % 2;
    d.dataSourceComPort = "COM" + std::to_string(i + 3);
    d.hfaSetpoint = 2.25 + i;
    d.vhfaDelay = 4 + i;
    d.ringRanges = "5, 10, 15";
    d.dataSharingPort = 3100 + i;
  }
  ASSERT_TRUE(a.Save());

  std::string ascii;
  for (const char c : test::ReadFile(dir_.File("registry.reg"))) {
    if (c == '\n') ascii += '\r';
    ascii += c;
  }
  std::string utf16 = "\xFF\xFE";
  for (const char c : ascii) utf16 += {c, '\0'};
  std::string regedit4 = ascii;
  regedit4.replace(0, regedit4.find('\r'), "REGEDIT4");

  for (const auto& [name, contents] :
       {std::pair{"ascii.reg", ascii}, {"utf16.reg", utf16}, {"regedit4.reg", regedit4}}) {
    test::WriteFile(dir_.File(name), contents);
    Settings b({dir_.File(name), "/opt/orvik/share/", "/data"});
    b.Load();
    EXPECT_EQ(b.numberOfDataSources, 4) << name;
    EXPECT_EQ(b.wavStartup, a.wavStartup) << name;
    EXPECT_EQ(b.wavRotorFault, a.wavRotorFault) << name;
    EXPECT_EQ(b.sources, a.sources) << name;
  }
}

TEST_F(SettingsTest, AlarmFlagsAreWrittenAsOneOrZeroOtherIntegersUnchanged) {
  Settings a(Location());
  a.sources[0].enableHfa = 5;
  a.sources[0].distanceEnable = -1;
  a.sources[0].dataSourceEnabled = 5;
  a.sources[0].highResolutionLogging = 7;
  a.Save();
  Settings b(Location());
  b.Load();
  EXPECT_EQ(b.sources[0].enableHfa, 0) << "only 1 is on; other values are written as 0";
  EXPECT_EQ(b.sources[0].distanceEnable, 0);
  EXPECT_EQ(b.sources[0].dataSourceEnabled, 5);
  EXPECT_EQ(b.sources[0].highResolutionLogging, 7);
}

TEST_F(SettingsTest, LoadKeepsDefaultsWhereTheStoreHasNothingUsable) {
  {
    RegistryStore store = Store();
    store.SetKey(SourceKey(Key("HFA"), 0), true);
    store.WriteReal("HFA Setpoint", 3.5);
    // Source 2's high field key is missing altogether; source 3's holds values of the wrong size.
    store.SetKey(SourceKey(Key("HFA"), 2), true);
    store.WriteRaw("HFA Delay", {kRegBinary, {1, 0, 0, 0, 0, 0, 0, 0}});
    store.WriteRaw("HFA Setpoint", {kRegDword, {1, 0, 0, 0}});
    store.WriteRaw("HFA WAV File", {kRegSz, std::vector<std::uint8_t>(256, 'x')});
  }
  Settings s(Location());
  s.Load();
  EXPECT_EQ(s.sources[0].hfaSetpoint, 3.5);
  EXPECT_EQ(s.sources[1].hfaSetpoint, 5.0);
  EXPECT_EQ(s.sources[2].hfaDelay, 0);
  EXPECT_EQ(s.sources[2].hfaSetpoint, 5.0);
  EXPECT_EQ(s.sources[2].hfaWavFile, "/opt/orvik/share/WAV/HighElectricField.wav");
}

TEST_F(SettingsTest, SourceCountIsBroughtIntoRangeOnLoad) {
  for (const auto& [stored, loaded] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {2, 2}, {4, 4}, {9, 4}}) {
    {
      RegistryStore store = Store();
      store.SetKey(Key("General"), true);
      store.WriteInteger("NumberOfDataSources", stored);
    }
    Settings s(Location());
    s.Load();
    EXPECT_EQ(s.numberOfDataSources, loaded) << stored;
  }
}

TEST_F(SettingsTest, OverlongTextIsNotSavedAndTheOlderTextStays) {
  Settings a(Location());
  a.sources[0].ringRanges = "1, 2, 3";
  a.Save();
  a.sources[0].ringRanges = std::string(300, '7');
  a.sources[0].hfaSetpoint = 6.0;
  a.Save();
  Settings b(Location());
  b.Load();
  EXPECT_EQ(b.sources[0].ringRanges, "1, 2, 3");
  EXPECT_EQ(b.sources[0].hfaSetpoint, 6.0) << "the rest of the save went through";
}

TEST_F(SettingsTest, DamagedStoreStartsWithDefaults) {
  test::WriteFile(dir_.File("registry.reg"), std::string("\x00\x01garbage", 9));
  Settings s(Location());
  s.Load();
  EXPECT_EQ(s.sources, Settings(Location()).sources);
  EXPECT_TRUE(s.Save());
  Settings b(Location());
  b.Load();
  EXPECT_EQ(b.sources[3].dataSharingPort, 3003);
}

TEST_F(SettingsTest, ConnectionKindAndDetectorModelTexts) {
  EXPECT_EQ(ConnectionKindFromText("Serial/USB"), ConnectionKind::Serial);
  EXPECT_EQ(ConnectionKindFromText("Network"), ConnectionKind::Network);
  EXPECT_EQ(ConnectionKindFromText("Tessel-2"), ConnectionKind::UsbInterface);
  EXPECT_EQ(ConnectionKindFromText("network"), std::nullopt) << "exact comparison at source start";
  EXPECT_EQ(ConnectionKindFromTextNoCase("network"), ConnectionKind::Network);
  EXPECT_EQ(ConnectionKindFromTextNoCase("TESSEL-2"), ConnectionKind::UsbInterface);
  EXPECT_EQ(ConnectionKindText(ConnectionKind::UsbInterface), "Tessel-2");
  EXPECT_EQ(DetectorModelFromText("Tarsk-2"), DetectorModel::Tarsk2);
  EXPECT_EQ(DetectorModelText(DetectorModel::Skyloom), "Skyloom");
  EXPECT_EQ(DetectorModelFromText("tarsk-2"), std::nullopt);
}

TEST_F(SettingsTest, ViewerPlacementUsesItsOwnKeyAndOrder) {
  RegistryStore store = Store();
  EXPECT_EQ(ReadViewPlacement(store), ViewPlacement{}) << "defaults 10, 10, 400 high, 600 wide";
  ASSERT_TRUE(WriteViewPlacement(store, {20, 30, 500, 700}));
  RegistryStore fresh = Store();
  EXPECT_EQ(ReadViewPlacement(fresh), (ViewPlacement{20, 30, 500, 700}));
  ASSERT_TRUE(fresh.SetKey("Software\\Veltor Corp\\OrvikView", false));
  EXPECT_EQ(fresh.ReadInteger("Window Height", 0), 500);
  EXPECT_EQ(fresh.ReadInteger("Window Width", 0), 700);

  EXPECT_EQ(ViewInitialFolder(fresh, "/cwd"), "/cwd");
  fresh.SetKey("Software\\Veltor Corp\\Orvik\\Data Logging\\DataSource1", true);
  fresh.WriteText("Data Logging Path", "/viewer/data/");
  EXPECT_EQ(ViewInitialFolder(fresh, "/cwd"), "/viewer/data/");
}

TEST_F(SettingsTest, ViewerPlacementIsNotWrittenWithoutItsKey) {
  RegistryStore store = Store();
  EXPECT_FALSE(WriteViewPlacement(store, {1, 2, 3, 4}));
  EXPECT_EQ(ReadViewPlacement(store), ViewPlacement{});
}

}  // namespace
}  // namespace orvik
