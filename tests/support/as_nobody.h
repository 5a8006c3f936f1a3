#pragma once
// Root reads and writes any file whatever its mode bits: a test of a refused open that
// runs as root checks in a child process that has become the user nobody.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testsupport {

enum class AsNobody { Held, Failed, Skipped };

// Runs `check` as nobody in a child process. Skipped when the child cannot give up root
// or when `refused` (the access test the mode bits should fail) does not hold there.
inline AsNobody checkAsNobody(const std::function<bool()>& refused,
                              const std::function<bool()>& check) {
    constexpr int kSkipped = 77;
    constexpr uid_t kNobody = 65534;
    const pid_t child = ::fork();
    if (child < 0) return AsNobody::Failed;
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kSkipped);
        if (!refused()) ::_exit(kSkipped);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return AsNobody::Failed;
    if (WEXITSTATUS(status) == kSkipped) return AsNobody::Skipped;
    return WEXITSTATUS(status) == 0 ? AsNobody::Held : AsNobody::Failed;
}

}  // namespace testsupport
