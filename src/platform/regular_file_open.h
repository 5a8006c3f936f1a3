#pragma once
// Opening a path that must be a regular file. A FIFO put where a file was expected
// would hold a plain open(2) until a writer comes, and with it the event loop or a
// scheduled run; a device may hand out endless bytes. So the path is opened without
// blocking and looked at (fstat) before it is used; only a regular file is kept. Its
// descriptor keeps O_NONBLOCK: on a regular file the flag changes no read, write or
// flock (open(2): "this flag has no effect for regular files"), and clearing it cost
// two fcntl calls for every file a batch sends.

#include <sys/types.h>

namespace platform {

struct TRegularFileOpen {
    int fd = -1;              // the open descriptor, or -1
    int error = 0;            // errno of the failed open or fstat; 0 otherwise
    bool notRegular = false;  // opened, but no regular file (and closed again)
    off_t size = 0;           // the file's size at the open (from the same fstat)
};

TRegularFileOpen openRegularFile(const char* path, int flags, mode_t mode = 0);

}  // namespace platform
