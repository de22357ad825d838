#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace orvik::test {

// The undefined-behaviour checker of the sanitizer build checks an object's dynamic type, the first
// time it meets that type at a call, by writing the object's memory into a pipe of its own: with no
// descriptor left that fails and it reports a wrong type. Tests that call into classes with virtual
// functions while no descriptor is left skip in that build (they run in the others).
#ifdef ORVIK_TEST_TYPE_CHECKS_NEED_DESCRIPTORS
inline constexpr bool kTypeChecksNeedDescriptors = true;
#else
inline constexpr bool kTypeChecksNeedDescriptors = false;
#endif

// While it lives, this process can open no new descriptor (EMFILE): the soft limit is lowered to
// the lowest number free. The limit is set back when it ends.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    const int lowestFree = fcntl(0, F_DUPFD_CLOEXEC, 0);
    EXPECT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit none = saved_;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  }
  ~NoDescriptorsLeft() { setrlimit(RLIMIT_NOFILE, &saved_); }
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace orvik::test
