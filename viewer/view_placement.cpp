#include "viewer/view_placement.h"

#include <algorithm>

#include "settings/settings.h"

namespace orvik {

ViewPlacement ReadViewPlacement(RegistryStore& store) {
  ViewPlacement p;
  store.SetRootKey(RootKey::CurrentUser);
  store.SetKey(ViewPlacement::kKey, true);
  store.SetKey(ViewPlacement::kKey, false);
  p.x = store.ReadInteger("Window X", p.x);
  p.y = store.ReadInteger("Window Y", p.y);
  p.height = store.ReadInteger("Window Height", p.height);
  p.width = store.ReadInteger("Window Width", p.width);
  return p;
}

bool WriteViewPlacement(RegistryStore& store, const ViewPlacement& placement) {
  store.SetRootKey(RootKey::CurrentUser);
  if (!store.SetKey(ViewPlacement::kKey, false)) return false;
  store.BeginBatch();
  store.WriteInteger("Window X", placement.x);
  store.WriteInteger("Window Y", placement.y);
  store.WriteInteger("Window Width", placement.width);
  store.WriteInteger("Window Height", placement.height);
  return store.CommitBatch();
}

std::string ViewInitialFolder(RegistryStore& store, const std::string& currentFolder) {
  store.SetRootKey(RootKey::CurrentUser);
  if (store.SetKey(SourceKey("Software\\Veltor Corp\\Orvik\\Data Logging", 0), false)) {
    return store.ReadText("Data Logging Path", "");
  }
  // The key above is never written by Orvik, which keeps a logging folder per source.
  const std::string orvikLogging = std::string(Settings::kInstallKey) + "\\Data Logging";
  for (int i = 0; i < kMaxDataSources; ++i) {
    if (!store.SetKey(SourceKey(orvikLogging, i), false)) continue;
    std::string folder = store.ReadText("Data Logging Path", "");
    if (!folder.empty()) return folder;
  }
  return currentFolder;
}

namespace {

constexpr const char* kRecentKey = "Software\\Veltor Corp\\OrvikView\\Recent Files";

std::string RecentName(std::size_t i) { return "File" + std::to_string(i + 1); }

}  // namespace

std::vector<std::string> ReadRecentFiles(RegistryStore& store) {
  std::vector<std::string> files;
  store.SetRootKey(RootKey::CurrentUser);
  if (!store.SetKey(kRecentKey, false)) return files;
  for (std::size_t i = 0; i < kMaxRecentFiles; ++i) {
    std::string path = store.ReadText(RecentName(i), "");
    if (!path.empty()) files.push_back(std::move(path));
  }
  return files;
}

bool WriteRecentFiles(RegistryStore& store, const std::vector<std::string>& files) {
  store.SetRootKey(RootKey::CurrentUser);
  if (!store.SetKey(kRecentKey, true)) return false;
  store.BeginBatch();
  for (std::size_t i = 0; i < kMaxRecentFiles; ++i) store.WriteText(RecentName(i), i < files.size() ? files[i] : "");
  return store.CommitBatch();
}

std::vector<std::string> WithRecentFile(std::vector<std::string> files, const std::string& path) {
  std::erase(files, path);
  files.insert(files.begin(), path);
  if (files.size() > kMaxRecentFiles) files.resize(kMaxRecentFiles);
  return files;
}

}  // namespace orvik
