#include "records/data_logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "records/data_file.h"

namespace orvik {

namespace {

bool SameDate(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The failure text shown to the user: the file and the system's description of the failure.
std::string FailureText(const std::string& path, const std::string& description) {
  constexpr std::size_t kMaxText = 1023;
  std::string text = path + ": " + description;
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

// Cuts a file back to the end of its last whole line, should it end in part of one (a write cut
// short that could not be taken back at once, or a crash in the middle of a line). Only the last
// bytes are looked at: a file with no line end there is not a data file's tail and is left alone.
void CutBackToWholeLine(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size == 0) return;
  std::array<char, 64> tail{};
  const off_t size = info.st_size;
  const off_t from = size > static_cast<off_t>(tail.size()) ? size - static_cast<off_t>(tail.size()) : 0;
  const ssize_t n = ::pread(fd, tail.data(), static_cast<std::size_t>(size - from), from);
  if (n != size - from || tail[static_cast<std::size_t>(n - 1)] == '\n') return;
  for (ssize_t i = n - 1; i >= 0; --i) {
    if (tail[static_cast<std::size_t>(i)] == '\n') {
      (void)::ftruncate(fd, from + i + 1);
      return;
    }
  }
}

}  // namespace

DataLogger::DataLogger(const Clock& clock, EventLog& events, NoticePoster& notices)
    : clock_(clock), events_(events), notices_(notices) {}

DataLogger::~DataLogger() {
  Reports unreported;
  const std::lock_guard lock(lock_);
  WriteHeld(unreported);
  CloseFile();
}

std::optional<std::string> DataLogger::OpenFor(const LocalTime& day) {
  fileTime_ = day;
  path_ = DataFileName(prefix_, suffix_, day);
  // Appending to what the day's file already holds; created when missing, with its folder when that
  // is gone. Read as well, to look at its last line.
  std::error_code ignored;
  if (const std::filesystem::path folder = std::filesystem::path(path_).parent_path(); !folder.empty())
    std::filesystem::create_directories(folder, ignored);
  OwnedFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd.Valid()) return FailureText(path_, std::generic_category().message(errno));
  // Readers may read the file meanwhile, but no other writer may open it.
  struct stat info {};
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.Get(), &info) != 0) {
    const int error = errno;
    return FailureText(path_, error == EWOULDBLOCK ? std::string("The file is being written by another program.")
                                                   : std::generic_category().message(error));
  }
  CutBackToWholeLine(fd.Get());
  fd_ = std::move(fd);
  device_ = info.st_dev;
  inode_ = info.st_ino;
  checkAt_ = clock_.Steady() + kCheckInterval;
  return std::nullopt;
}

void DataLogger::CloseFile() {
  // Nothing is buffered below the held lines, so closing loses nothing that was written.
  fd_.Reset();
}

bool DataLogger::FileWasReplaced() const {
  struct stat open {};
  struct stat named {};
  if (::fstat(fd_.Get(), &open) != 0) return false;
  if (open.st_nlink == 0) return true;
  if (::stat(path_.c_str(), &named) != 0) return errno == ENOENT || errno == ENOTDIR;
  return named.st_dev != device_ || named.st_ino != inode_;
}

void DataLogger::Fail(std::string text, Reports& reports) {
  ++writeErrors_;
  if (!failing_) reports[0] = Report{kErrorTitle, EntryKind::LoggingError, std::move(text)};
  failing_ = true;
  retryAt_ = clock_.Steady() + kRetryInterval;
}

void DataLogger::WriteHeld(Reports& reports) {
  if (heldSize_ == 0) return;
  const std::string_view held(held_.data(), heldSize_);
  const int lines = heldLines_;
  heldSize_ = 0;
  heldLines_ = 0;
  struct stat before {};
  const bool sized = ::fstat(fd_.Get(), &before) == 0;
  std::size_t written = 0;
  int error = 0;
  while (written < held.size()) {
    const ssize_t n = ::write(fd_.Get(), held.data() + written, held.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  if (error == 0) {
    if (failing_) {
      std::string text = path_ + ": lines are written again";
      if (linesLost_ > 0) text += "; " + std::to_string(linesLost_) + " lines were not written";
      reports[1] = Report{kResumedTitle, EntryKind::LoggingResumed, std::move(text)};
      failing_ = false;
      linesLost_ = 0;
    }
    return;
  }
  // The whole lines that went out stay; the rest of a line cut short is taken back.
  const auto whole =
      static_cast<int>(std::count(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(written), '\n'));
  linesLost_ += static_cast<std::uint64_t>(lines - whole);
  linesNotWritten_ += static_cast<std::uint64_t>(lines - whole);
  const std::size_t lastLineEnd = held.substr(0, written).rfind('\n');
  const std::size_t keep = lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1;
  if (!sized || ::ftruncate(fd_.Get(), before.st_size + static_cast<off_t>(keep)) != 0) CutBackToWholeLine(fd_.Get());
  CloseFile();
  Fail(FailureText(path_, std::generic_category().message(error)), reports);
}

void DataLogger::Publish(Reports& reports) {
  for (std::optional<Report>& report : reports) {
    if (!report) continue;
    events_.Add(ProgramEntry(report->kind, {report->text}));
    notices_.PostWarning(report->text, report->title);
  }
}

bool DataLogger::Start(std::string prefix, std::string suffix) {
  std::optional<std::string> failure;
  Reports reports;
  {
    const std::lock_guard lock(lock_);
    if (fd_.Valid()) WriteHeld(reports);
    CloseFile();
    prefix_ = std::move(prefix);
    suffix_ = std::move(suffix);
    linesUntilFlush_ = kLinesPerFlush;
    heldSize_ = 0;
    heldLines_ = 0;
    failing_ = false;
    linesLost_ = 0;
    failure = OpenFor(clock_.Now());
    open_ = !failure.has_value();
    if (failure) ++writeErrors_;
  }
  Publish(reports);
  if (failure) notices_.PostWarning(*failure, kErrorTitle);
  return !failure.has_value();
}

void DataLogger::WriteLine(const LocalTime& time, std::string_view line) {
  Reports reports;
  {
    const std::lock_guard lock(lock_);
    if (!open_) return;
    const auto now = clock_.Steady();
    if (fd_.Valid() && !SameDate(time, fileTime_)) {
      // The first line of a new calendar day begins that day's file.
      WriteHeld(reports);
      CloseFile();
      if (std::optional<std::string> failure = OpenFor(time)) Fail(std::move(*failure), reports);
    } else if (fd_.Valid() && now >= checkAt_) {
      checkAt_ = now + kCheckInterval;
      if (FileWasReplaced()) {
        CloseFile();
        Fail(path_ +
                 ": the file was deleted or moved away while it was being written; the lines of the last minute "
                 "may be missing from it",
             reports);
        // When the path cannot be opened now, the retry a minute later tries again, silently.
        if (OpenFor(time)) ++writeErrors_;
      }
    } else if (!fd_.Valid() && now >= retryAt_) {
      // The failure has been reported; further attempts stay silent until lines are written again.
      if (OpenFor(time)) {
        ++writeErrors_;
        retryAt_ = now + kRetryInterval;
      }
    }
    if (fd_.Valid() && heldSize_ + line.size() > held_.size()) WriteHeld(reports);
    if (fd_.Valid() && line.size() <= held_.size()) {
      std::copy(line.begin(), line.end(), held_.begin() + static_cast<std::ptrdiff_t>(heldSize_));
      heldSize_ += line.size();
      ++heldLines_;
    } else {
      ++linesLost_;
      ++linesNotWritten_;
    }
    if (--linesUntilFlush_ <= 0) {
      if (fd_.Valid()) WriteHeld(reports);
      linesUntilFlush_ = kLinesPerFlush;
    }
  }
  Publish(reports);
}

void DataLogger::Close() {
  Reports reports;
  {
    const std::lock_guard lock(lock_);
    if (fd_.Valid()) WriteHeld(reports);
    CloseFile();
    heldSize_ = 0;
    heldLines_ = 0;
    open_ = false;
  }
  Publish(reports);
}

}  // namespace orvik
