/*
 * Opens a path and checks the open descriptor, not the path again, so the file judged is the file
 * the caller gets.
 */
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
        // Only here does the descriptor pass to the caller, who must close it.
        result.fd = fd;
        result.size = st.st_size;
        return result;
    }
    ::close(fd);
    return result;
}

}  // namespace platform
