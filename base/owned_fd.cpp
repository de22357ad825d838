#include "base/owned_fd.h"

#include <unistd.h>

namespace orvik {

void OwnedFd::Reset(int fd) {
  // close() frees the descriptor even when it reports an error; there is nothing to retry.
  if (fd_ >= 0 && fd_ != fd) (void)::close(fd_);
  fd_ = fd;
}

}  // namespace orvik
