#include "base/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace orvik {
namespace {

constexpr std::string_view kName = InstanceLock::kOrvikName;

// Runs an acquirer in a child process: it reports its result through a pipe, then, when it got
// the lock, holds it until killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& folder) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      InstanceLock lock;
      const char result = static_cast<char>('0' + static_cast<int>(lock.Acquire(kName, folder)));
      (void)!::write(fds[1], &result, 1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char result = '?';
    (void)!::read(fds[0], &result, 1);
    ::close(fds[0]);
    result_ = static_cast<InstanceLock::Result>(result - '0');
  }
  ~LockHolder() { Kill(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  InstanceLock::Result Result() const { return result_; }
  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  InstanceLock::Result result_ = InstanceLock::Result::Error;
};

TEST(InstanceLock, ASecondProcessFailsUntilTheFirstIsKilled) {
  test::TempDir dir;
  LockHolder first(dir.Path());
  ASSERT_EQ(first.Result(), InstanceLock::Result::Acquired);
  {
    LockHolder second(dir.Path());
    EXPECT_EQ(second.Result(), InstanceLock::Result::AlreadyRunning);
  }
  InstanceLock mine;
  EXPECT_EQ(mine.Acquire(kName, dir.Path()), InstanceLock::Result::AlreadyRunning);
  first.Kill();  // SIGKILL: no chance to release anything itself
  EXPECT_EQ(mine.Acquire(kName, dir.Path()), InstanceLock::Result::Acquired);
  LockHolder third(dir.Path());
  EXPECT_EQ(third.Result(), InstanceLock::Result::AlreadyRunning);
  third.Kill();  // a forked child that has not exec'd shares our open lock file
  mine.Release();
  LockHolder fourth(dir.Path());
  EXPECT_EQ(fourth.Result(), InstanceLock::Result::Acquired) << "a released lock is free again";
}

TEST(InstanceLock, AChildProgramDoesNotInheritTheLock) {
  test::TempDir dir;
  InstanceLock mine;
  ASSERT_EQ(mine.Acquire(kName, dir.Path()), InstanceLock::Result::Acquired);
  // A child that execs a program, as Orvik starts its viewer, and outlives the lock's release.
  std::error_code ignored;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait for the exec (bounded): a forked but not yet exec'd child would still share the lock.
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  for (int i = 0; i < 2000 && std::filesystem::read_symlink(exe, ignored).filename() != "sleep"; ++i) ::usleep(5000);
  mine.Release();
  LockHolder next(dir.Path());
  EXPECT_EQ(next.Result(), InstanceLock::Result::Acquired);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(InstanceLock, FolderThatCannotBeMadeIsAnError) {
  test::TempDir dir;
  test::WriteFile(dir.File("file"), "x");
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire(kName, dir.File("file") + "/sub"), InstanceLock::Result::Error);
  EXPECT_FALSE(lock.ErrorText().empty());
  EXPECT_FALSE(lock.Held());
}

}  // namespace
}  // namespace orvik
