// The supervisor of the local web server, `server-waechter PROGRAM ARG…`. The program starts it
// as the leader of the server's own process group, with the read end of a pipe as standard
// input whose write end only the program holds. It runs PROGRAM as its child and ends the whole
// group (the server, its workers, itself) as soon as the program is gone, however that ended
// (the kernel closes the pipe's write end on SIGKILL too), or the server has ended. Being the
// leader, it keeps the group's id from being reused while anything of the group lives.
// Standard output is a pipe to the program: it ends without a byte once PROGRAM runs, or
// carries the errno value (an int) of a start that failed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

int melden(int fd, int fehler) {
    (void)!write(fd, &fehler, sizeof fehler);
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return melden(1, EINVAL);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return melden(1, errno);
    // The child's way to report a failed exec; closed by the exec itself.
    int bericht = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (bericht < 0) return melden(1, errno);

    pid_t server = fork();
    if (server < 0) return melden(1, errno);
    if (server == 0) {
        if (dup2(null, 0) < 0 || dup2(null, 1) < 0) _exit(melden(bericht, errno));
        execv(argv[1], argv + 1);
        _exit(melden(bericht, errno));
    }
    dup2(null, 1);
    close(bericht);

    // Without pidfds (before Linux 5.3) the server's end is looked for five times a second.
    int ende = static_cast<int>(syscall(SYS_pidfd_open, server, 0));
    pollfd fds[2] = {{0, POLLIN, 0}, {ende, POLLIN, 0}};
    for (;;) {
        int n = poll(fds, ende >= 0 ? 2 : 1, ende >= 0 ? -1 : 200);
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && fds[0].revents != 0) break;  // the program never writes: its end
        int status = 0;
        if (waitpid(server, &status, WNOHANG) != 0) break;
    }
    kill(0, SIGKILL);
    return 0;
}
