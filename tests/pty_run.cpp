// Runs a command with a new pseudo-terminal as its standard output, the way a
// reader runs the program in a terminal window, and records what arrives on
// the terminal's other side. The terminal keeps the settings a new one has, so
// its line discipline turns each LF into CR LF, as a real terminal's does.
//
// usage: pty_run [--hung-up | --stalled] OUTPUT COMMAND [ARGUMENT...]
//   (default)   the terminal is read while COMMAND runs, and until every
//               process that has it open (COMMAND, and any it leaves running)
//               has closed it; OUTPUT gets the bytes
//   --hung-up   the terminal's other side is closed before COMMAND starts, as
//               when a terminal window has gone away: every write fails (EIO)
//   --stalled   standard output is non-blocking and the terminal's queue is
//               already full, as when nobody reads a stopped terminal: every
//               write fails (EAGAIN)
// Standard input and standard error are inherited. The exit status is
// COMMAND's, or 128 + N if signal N ended it, as a shell reports it.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Terminal : std::uint8_t { Reading, HungUp, Stalled };

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "pty_run: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(125);
}

// Writes into the terminal until its queue takes no more. The kernel moves
// what was written on towards the other side in the background, which makes
// room again, so the queue counts as full only once it has taken nothing for
// a few rounds in a row.
void fillQueue(const int terminal)
{
    const std::array<char, 4096> filler{};
    for (int quietRounds = 0; quietRounds < 5;) {
        bool tookSome = false;
        for (;;) {
            if (write(terminal, filler.data(), filler.size()) >= 0) {
                tookSome = true;
            } else if (errno == EAGAIN) {
                break;
            } else if (errno != EINTR) {
                fail("filling the terminal");
            }
        }
        quietRounds = tookSome ? 0 : quietRounds + 1;
        usleep(10000);
    }
}

// Written into the terminal once every process that had it open has closed
// it: what they wrote comes out of the other side before it, in order.
constexpr std::string_view endMark = "\x01pty_run: the end\x01";

// Reads the terminal until every process that has it open (the command, and
// any process it started that outlives it) has closed it, which the terminal
// reports with EIO; then opens it again, writes the end mark and reads up to
// the mark. Stopping at the EIO, or once the command has ended and the
// terminal is quiet, can lose the last lines: Linux may report the EIO
// before the lines it was last given have reached this side, and a process
// the command left behind may write after the command has ended.
std::string readUntilClosed(const int master, const char* const slaveName)
{
    std::string received;
    std::array<char, 4096> chunk{};
    for (;;) {
        pollfd readable{master, POLLIN, 0};
        if (poll(&readable, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("waiting for the terminal");
        }
        const ssize_t count = read(master, chunk.data(), chunk.size());
        if (count > 0) {
            received.append(chunk.data(), static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EIO) {
            const int slave = open(slaveName, O_WRONLY | O_NOCTTY);
            if (slave < 0 ||
                write(slave, endMark.data(), endMark.size()) != static_cast<ssize_t>(endMark.size())) {
                fail("writing the end mark");
            }
            // Kept open until the mark has arrived: closed, it would make
            // the terminal report EIO again.
            const auto endsWithTheMark = [&received] {
                return received.size() >= endMark.size() &&
                       std::string_view(received).substr(received.size() - endMark.size()) == endMark;
            };
            while (!endsWithTheMark()) {
                const ssize_t more = read(master, chunk.data(), chunk.size());
                if (more > 0) {
                    received.append(chunk.data(), static_cast<std::size_t>(more));
                } else if (more < 0 && errno != EINTR && errno != EAGAIN) {
                    fail("reading the terminal");
                }
            }
            close(slave);
            received.resize(received.size() - endMark.size());
            return received;
        } else if (count < 0 && errno != EINTR && errno != EAGAIN) {
            fail("reading the terminal");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments(argv + 1, argv + argc);
    Terminal mode = Terminal::Reading;
    if (!arguments.empty() && std::string_view(arguments.front()) == "--hung-up") {
        mode = Terminal::HungUp;
        arguments.erase(arguments.begin());
    } else if (!arguments.empty() && std::string_view(arguments.front()) == "--stalled") {
        mode = Terminal::Stalled;
        arguments.erase(arguments.begin());
    }
    if (arguments.size() < 2) {
        std::fputs("usage: pty_run [--hung-up | --stalled] OUTPUT COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    const std::string output = arguments.front();
    arguments.erase(arguments.begin());
    arguments.push_back(nullptr);

    // No controlling terminal: a hang-up then shows as failing writes, not SIGHUP.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fail("opening a pseudo-terminal");
    }
    const char* const slaveName = ptsname(master);
    if (slaveName == nullptr) {
        fail("naming the pseudo-terminal");
    }
    const int slave = open(slaveName, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        fail(std::string("opening ") + slaveName);
    }
    if (mode == Terminal::Stalled) {
        if (fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK) != 0) {
            fail("making the terminal non-blocking");
        }
        fillQueue(slave);
    }
    if (mode == Terminal::HungUp) {
        close(master);
    }

    const pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        if (dup2(slave, STDOUT_FILENO) < 0) {
            fail("dup2");
        }
        close(slave);
        if (mode != Terminal::HungUp) {
            close(master);
        }
        execvp(arguments.front(), arguments.data());
        fail(std::string("running ") + arguments.front());
    }
    // Only the command, and what it starts, have the terminal open now.
    close(slave);
    std::string received;
    if (mode == Terminal::Reading) {
        received = readUntilClosed(master, slaveName);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }

    std::FILE* const file = std::fopen(output.c_str(), "wb");
    if (file == nullptr || std::fwrite(received.data(), 1, received.size(), file) != received.size() ||
        std::fclose(file) != 0) {
        fail("writing " + output);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
