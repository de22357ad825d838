#include "viewer/view_placement.h"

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

}  // namespace orvik
