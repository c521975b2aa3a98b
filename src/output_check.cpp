#include "output_check.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string_view>

int finishOutput(std::ostream& out, std::ostream& diagnostics, const std::string_view program)
{
    errno = 0;
    out.flush();
    if (out) {
        return EXIT_SUCCESS;
    }
    // The failed write(2) of the flush leaves its reason in errno; an earlier
    // failure may have left none to report.
    const int reason = errno;
    diagnostics << program << ": write error";
    if (reason != 0) {
        diagnostics << ": " << std::strerror(reason);
    }
    diagnostics << '\n';
    return EXIT_FAILURE;
}
