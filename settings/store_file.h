#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// A value as the store keeps it: its registry kind and its bytes.
struct StoredValue {
  std::string name;  // as first written; compared without regard to case
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

struct StoredKey {
  std::string path;  // as first created
  std::vector<StoredValue> values;
};

// Orders key paths component by component, without regard to case, so a parent precedes its
// children and the file reads like a tree.
struct KeyPathLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

using KeyTree = std::map<std::string, StoredKey, KeyPathLess>;

// Text form of the current user's keys: a registry export file ("Windows Registry Editor Version
// 5.00", "[HKEY_CURRENT_USER\key]" headers, "name"="text", hex:, hex(n): and dword: values).
// The older "REGEDIT4" header is read as well; the store is always written in the newer form.
namespace store_text {
// A file's bytes as Parse takes them: a UTF-16LE file with its byte-order mark (as the registry
// editor exports) becomes UTF-8, in place; any other file is left as it is. False (with a reason)
// when the UTF-16 text is malformed.
bool DecodeFile(std::string& bytes, std::string* error);
// Parses a file's contents; nullopt (with a reason) when it is not a well-formed store.
std::optional<KeyTree> Parse(std::string_view text, std::string* error);
std::string Serialize(const KeyTree& tree);
}  // namespace store_text

bool EqualsNoCase(std::string_view a, std::string_view b);
// Adds the key and every missing parent to the tree.
StoredKey& CreateKeyPath(KeyTree& tree, std::string_view path);
StoredValue* FindValue(StoredKey& key, std::string_view name);
// Sets every one of values in key: a value of the same name (in any case) takes the new type and
// data, the others are added in order. Linear in the values of both.
void MergeValues(StoredKey& key, const std::vector<StoredValue>& values);

// The store file with a cached, parsed copy and the changes not yet written.
class StoreFile {
 public:
  explicit StoreFile(std::string path);

  const std::string& Path() const { return path_; }

  // The tree as the file holds it now, with the pending changes applied.
  KeyTree& Current();

  // Records a change: applied to the cached tree at once and to the file at the next Commit.
  void Change(std::function<void(KeyTree&)> change);

  // Takes the file's lock, re-reads it, applies the pending changes and replaces the file when its
  // contents change. A damaged file is kept aside under another name, never overwritten. On
  // failure the pending changes are dropped and errno describes the cause.
  bool Commit();

  // The name a damaged file was last kept aside as, once: empty afterwards, and when none was.
  std::string TakeKeptAside();

 private:
  void NoteKeptAside(const std::string& aside);
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t mtimeNs = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  std::optional<Identity> Stat() const;
  // Reads and parses the file; an absent file is an empty tree, a damaged one sets damaged.
  KeyTree ReadTree(bool& damaged, std::string& text) const;

  std::string path_;
  KeyTree cache_;
  std::optional<Identity> cachedIdentity_;
  bool loaded_ = false;
  std::string keptAside_;
  std::vector<std::function<void(KeyTree&)>> pending_;
};

}  // namespace orvik
