#pragma once

#include <cstdio>
#include <iosfwd>
#include <string_view>

// The end of the program's output. Flushes `out` and the C stream it writes
// through, closes that C stream, and checks that everything written to either
// arrived. If not, writes one line "PROGRAM: write error: REASON" (or
// "PROGRAM: write error" when no reason is left) to `diagnostics` and returns
// EXIT_FAILURE, so that a lost transcript is never reported as success.
//
// Both streams are needed: std::cout hands its bytes to the C library's
// stdout, and a line-buffered stdout (a terminal) writes at each newline. A
// write that fails there is recorded in the C stream's error indicator, and
// std::cout's own flush has nothing left to send; std::cout itself may still
// look good, as it does with a C library whose fwrite reports the lost bytes
// as written (glibc before 2.43).
// The close is needed too: some file systems (NFS, FUSE) report a failed write
// only when the file is closed.
//
// The caller gives `cStream` up: it is closed here, whatever the outcome, and
// must not be used or closed again. `out` is left with no stream buffer, so
// that nothing can write through the closed stream afterwards.
int finishOutput(std::ostream& out, std::FILE* cStream, std::ostream& diagnostics, std::string_view program);
