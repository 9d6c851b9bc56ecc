#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace lunvo {

// Writes all n bytes to fd, again after an interrupted or short write: 0 when
// done, else the errno of the write that failed (EIO for one that wrote nothing).
inline int writeAll(int fd, const char* data, std::size_t n) {
  for (std::size_t off = 0; off < n;) {
    ssize_t w = ::write(fd, data + off, n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    off += std::size_t(w);
  }
  return 0;
}

}  // namespace lunvo
