#include "records/data_logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

}  // namespace

DataLogger::DataLogger(const Clock& clock, EventLog& events, NoticePoster& notices)
    : clock_(clock), events_(events), notices_(notices) {}

DataLogger::~DataLogger() { CloseFile(); }

std::optional<std::string> DataLogger::OpenFor(const LocalTime& day) {
  fileTime_ = day;
  const std::string path = DataFileName(prefix_, suffix_, day);
  // Appending to what the day's file already holds; created when missing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return FailureText(path, std::generic_category().message(errno));
  // Readers may read the file meanwhile, but no other writer may open it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return FailureText(path, error == EWOULDBLOCK ? std::string("The file is being written by another program.")
                                                  : std::generic_category().message(error));
  }
  file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    return FailureText(path, std::generic_category().message(error));
  }
  return std::nullopt;
}

void DataLogger::CloseFile() {
  if (file_ != nullptr) (void)std::fclose(file_);
  file_ = nullptr;
}

bool DataLogger::Start(std::string prefix, std::string suffix) {
  std::optional<std::string> failure;
  {
    const std::lock_guard lock(lock_);
    CloseFile();
    prefix_ = std::move(prefix);
    suffix_ = std::move(suffix);
    linesUntilFlush_ = kLinesPerFlush;
    failure = OpenFor(clock_.Now());
    open_ = !failure.has_value();
  }
  if (failure) notices_.PostWarning(*failure, kErrorTitle);
  return !failure.has_value();
}

void DataLogger::WriteLine(const LocalTime& time, std::string_view line) {
  std::optional<std::string> failure;
  {
    const std::lock_guard lock(lock_);
    if (!open_) return;
    if (file_ != nullptr && !SameDate(time, fileTime_)) {
      // The first line of a new calendar day begins that day's file.
      CloseFile();
      failure = OpenFor(time);
      if (failure) retryAt_ = clock_.Steady() + kRetryInterval;
    } else if (file_ == nullptr && clock_.Steady() >= retryAt_) {
      // The failure has been reported; further attempts stay silent until one succeeds.
      if (OpenFor(time)) retryAt_ = clock_.Steady() + kRetryInterval;
    }
    if (file_ != nullptr) (void)std::fwrite(line.data(), 1, line.size(), file_);
    if (--linesUntilFlush_ <= 0) {
      if (file_ != nullptr) (void)std::fflush(file_);
      linesUntilFlush_ = kLinesPerFlush;
    }
  }
  if (failure) {
    events_.AddEntry(std::string(kErrorTitle) + " - " + *failure);
    notices_.PostWarning(*failure, kErrorTitle);
  }
}

void DataLogger::Close() {
  const std::lock_guard lock(lock_);
  CloseFile();
  open_ = false;
}

}  // namespace orvik
