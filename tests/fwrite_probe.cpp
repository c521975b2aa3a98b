// Asks the C library what the demo's terminal run with a failing third write
// depends on: what fwrite returns when the write that flushes a line-buffered
// stream at a newline fails. It writes three rows to standard output as the
// demo does (std::cout hands each insertion to fwrite on the C library's
// stdout: a row's text, then its line ends, which flush it), and then says on
// standard error what the third row's fwrite of its line ends returned.
//
// usage: pty_run OUTPUT strace -e inject=write:error=EIO:when=3 ... fwrite_probe
// prints "fwrite returned N of M", M being the number of line ends: N is M
// (the whole count, although the row was lost) with glibc 2.36 and 2.41, and
// 0 with glibc 2.43.

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace {

struct Row {
    std::string_view text;
    std::string_view lineEnds;
};

std::size_t write(const std::string_view bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

} // namespace

int main()
{
    constexpr std::array<Row, 3> rows{
        {{"The first row", "\n\n"}, {"The second row", "\n\n"}, {"The third row", "\n\n\n"}}};
    std::size_t returned = 0;
    for (const Row& row : rows) {
        write(row.text);
        returned = write(row.lineEnds);
    }
    // Standard error is written only now: each write counts towards the third.
    std::fprintf(stderr, "fwrite returned %zu of %zu\n", returned, rows.back().lineEnds.size());
}
