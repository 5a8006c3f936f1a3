#include "platform/regular_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

TRegularFileOpen openRegularFile(const char* path, int flags, mode_t mode) {
    TRegularFileOpen result;
    const int fd = ::open(path, flags | O_NONBLOCK, mode);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        result.notRegular = true;
    } else {
        const int fileFlags = ::fcntl(fd, F_GETFL);
        if (fileFlags >= 0 && ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) == 0) {
            result.fd = fd;
            result.size = st.st_size;
            return result;
        }
        result.error = errno;
    }
    ::close(fd);
    return result;
}

}  // namespace platform
