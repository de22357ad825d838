#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/registry_store.h"

namespace orvik {

// OrvikView's window placement and the first folder of its open dialog, kept in the store.
struct ViewPlacement {
  static constexpr const char* kKey = "Software\\Veltor Corp\\OrvikView";
  std::int32_t x = 10;
  std::int32_t y = 10;
  std::int32_t height = 400;
  std::int32_t width = 600;
  friend bool operator==(const ViewPlacement&, const ViewPlacement&) = default;
};

// Selects the key (creating it), selects it again without creating, then reads "Window X",
// "Window Y", "Window Height" and "Window Width" in that order, each defaulting as above.
ViewPlacement ReadViewPlacement(RegistryStore& store);
// Selects the key without creating it, then writes "Window X", "Window Y", "Window Width" and
// "Window Height" in that order.
bool WriteViewPlacement(RegistryStore& store, const ViewPlacement& placement);
// "Data Logging Path" of "Software\Veltor Corp\Orvik\Data Logging\DataSource1" when that key
// exists (empty when the value is missing). Otherwise the first "Data Logging Path" that is not
// empty among Orvik's own sources 1 to 4 below "Software\Veltor Corp\Orvik-1\Data Logging", and
// failing that currentFolder.
std::string ViewInitialFolder(RegistryStore& store, const std::string& currentFolder);

// The files opened last, newest first: "File1" to "File8" below "Software\Veltor
// Corp\OrvikView\Recent Files" (an empty text is no file).
inline constexpr std::size_t kMaxRecentFiles = 8;
std::vector<std::string> ReadRecentFiles(RegistryStore& store);
bool WriteRecentFiles(RegistryStore& store, const std::vector<std::string>& files);
// files with path first, once, cut to kMaxRecentFiles.
std::vector<std::string> WithRecentFile(std::vector<std::string> files, const std::string& path);

}  // namespace orvik
