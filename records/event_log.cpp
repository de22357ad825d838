#include "records/event_log.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>

namespace orvik {

namespace {

// Writes text with every line feed as CR LF, as a text-mode stream would.
void WriteAsText(std::FILE* file, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
    (void)std::fwrite(text.data() + start, 1, lf - start, file);
    (void)std::fwrite("\r\n", 1, 2, file);
    start = lf + 1;
  }
  (void)std::fwrite(text.data() + start, 1, text.size() - start, file);
}

}  // namespace

EventLog::EventLog(const Clock& clock, std::string dataDir) : clock_(clock), dataDir_(std::move(dataDir)) {}

EventLog::~EventLog() { CloseFile(); }

void EventLog::SetPath(std::string path) {
  const std::lock_guard lock(lock_);
  path_ = std::move(path);
}

void EventLog::CreateDataDir() const {
  // A single level; a failure (an empty name, a missing parent) is of no consequence here.
  if (!dataDir_.empty()) static_cast<void>(::mkdir(dataDir_.c_str(), 0777));
}

std::FILE* EventLog::OpenFile() const {
  // Reading and appending, created when missing, never truncated; the file is not locked, so
  // other programs may read and write it meanwhile.
  return std::fopen(path_.c_str(), "a+be");
}

void EventLog::CloseFile() {
  if (file_ != nullptr) (void)std::fclose(file_);
  file_ = nullptr;
}

void EventLog::AddEntry(std::string_view text) {
  EventLogObserver* observer = nullptr;
  LocalTime now;
  {
    const std::lock_guard lock(lock_);
    CreateDataDir();
    std::FILE* file = heldOpen_ ? file_ : OpenFile();
    if (file == nullptr) {
      ++entriesNotWritten_;
      return;
    }

    // A viewer holding the file keeps its reading position.
    const long position = std::ftell(file);
    (void)std::fseek(file, 0, SEEK_END);
    now = clock_.Now();
    std::array<char, 96> stamp{};
    const int length = std::snprintf(stamp.data(), stamp.size(), "%02d/%02d/%d %02d:%02d:%02d ", now.month, now.day,
                                     now.year, now.hour, now.minute, now.second);
    (void)std::fwrite(stamp.data(), 1, static_cast<std::size_t>(length), file);
    WriteAsText(file, text);
    (void)std::fwrite("\r\n", 1, 2, file);
    const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
    std::clearerr(file);
    ++(written ? entriesWritten_ : entriesNotWritten_);
    if (position >= 0) (void)std::fseek(file, position, SEEK_SET);

    if (!heldOpen_) (void)std::fclose(file);
    observer = observer_;
  }
  if (observer != nullptr) observer->EntryWritten(now, text);
}

void EventLog::SetObserver(EventLogObserver* observer) {
  const std::lock_guard lock(lock_);
  observer_ = observer;
}

bool EventLog::HoldOpen() {
  const std::lock_guard lock(lock_);
  if (!heldOpen_) {
    CreateDataDir();
    file_ = OpenFile();
    heldOpen_ = file_ != nullptr;
  }
  return file_ != nullptr;
}

void EventLog::ReleaseHold() {
  const std::lock_guard lock(lock_);
  CloseFile();
  heldOpen_ = false;
}

long EventLog::Reading::Length() {
  std::FILE* file = log_->file_;
  if (file == nullptr) return -1;
  struct stat info {};
  (void)std::fflush(file);
  if (::fstat(::fileno(file), &info) != 0) return -1;
  return static_cast<long>(info.st_size);
}

long EventLog::Reading::Seek(long offset, SeekFrom from) {
  std::FILE* file = log_->file_;
  if (file == nullptr) return -1;
  const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  if (std::fseek(file, offset, whence) != 0) return -1;
  return std::ftell(file);
}

int EventLog::Reading::ReadByte() {
  std::FILE* file = log_->file_;
  if (file == nullptr) return -1;
  const int c = std::fgetc(file);
  return c == EOF ? -1 : c;
}

bool EventLog::Reading::ReadLine(std::string& line) {
  line.clear();
  std::FILE* file = log_->file_;
  if (file == nullptr) return false;
  int c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool EventLog::Reading::ClearFile() {
  log_->CloseFile();
  if (std::FILE* empty = std::fopen(log_->path_.c_str(), "wbe")) (void)std::fclose(empty);
  log_->file_ = log_->OpenFile();
  log_->heldOpen_ = log_->file_ != nullptr;
  return log_->heldOpen_;
}

}  // namespace orvik
