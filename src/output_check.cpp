#include "output_check.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

int finishOutput(std::ostream& out, std::FILE* const cStream, std::ostream& diagnostics,
                 const std::string_view program)
{
    // Each failing call leaves its reason in errno; a stale value from earlier
    // must not be taken for it. The first reason found is the one reported.
    errno = 0;
    out.flush();
    bool failed = !out;
    int reason = failed ? errno : 0;

    errno = 0;
    if (std::fflush(cStream) != 0) {
        failed = true;
        if (reason == 0) {
            reason = errno;
        }
    }
    // Set by a write that failed earlier, at a newline, and left no reason.
    if (std::ferror(cStream) != 0) {
        failed = true;
    }

    // std::cout would otherwise flush into the closed stream: at exit, and
    // whenever std::cerr, which is tied to it, is written to.
    out.rdbuf(nullptr);
    errno = 0;
    if (std::fclose(cStream) != 0) {
        failed = true;
        if (reason == 0) {
            reason = errno;
        }
    }

    if (!failed) {
        return EXIT_SUCCESS;
    }
    // One insertion, so that the line leaves in one piece even through std::cerr.
    std::string line{program};
    line += ": write error";
    if (reason != 0) {
        line += ": ";
        line += std::strerror(reason);
    }
    line += '\n';
    diagnostics << line;
    return EXIT_FAILURE;
}
