#pragma once

#include <iosfwd>
#include <string_view>

// Flushes `out` once and checks that everything written to it arrived. If not,
// writes one line "PROGRAM: write error: REASON" to `diagnostics` and returns
// EXIT_FAILURE, so that a lost transcript is never reported as success.
int finishOutput(std::ostream& out, std::ostream& diagnostics, std::string_view program);
