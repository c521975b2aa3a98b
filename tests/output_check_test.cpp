#include "output_check.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

#ifdef __GLIBC__
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// A destination that refuses every byte and, like a failed write(2), leaves
// its reason in errno when asked to flush.
class RefusingBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type /*unused*/) override { return traits_type::eof(); }
    int sync() override
    {
        errno = ENOSPC;
        return -1;
    }
};

// A destination whose flush succeeds but leaves errno set, as a successful
// library call is allowed to.
class StaleErrnoBuffer : public std::stringbuf {
  protected:
    int sync() override
    {
        errno = EIO;
        return 0;
    }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The null device, opened with MODE: no file is made, so there is no name in
// a shared directory for another user to have taken first, and no temporary
// directory that must be writable. Null, with a failure saying why, if it
// cannot be opened; each test then stops at its ASSERT.
File nullDevice(const char* mode)
{
#ifdef _WIN32
    File file{std::fopen("NUL", mode)};
#else
    File file{std::fopen("/dev/null", mode)};
#endif
    if (file == nullptr) {
        ADD_FAILURE() << "the null device cannot be opened (mode " << mode << "): " << std::strerror(errno);
    }
    return file;
}

// A C stream that takes everything written to it.
File healthyStream()
{
    return nullDevice("w");
}

// A C stream whose error indicator a failed write has set, as a failing
// line-buffered flush leaves stdout: the reason is long gone. (A stream open
// only for reading refuses the write.)
File streamInError()
{
    File file = nullDevice("r");
    if (file != nullptr) {
        EXPECT_EQ(std::fputc('x', file.get()), EOF);
        EXPECT_NE(std::ferror(file.get()), 0) << "the C library did not record the failed write";
    }
    return file;
}

// Something unrelated that a stale errno may hold when the check starts.
constexpr int staleErrno = EDOM;

TEST(FinishOutput, DeliveredOutputIsSuccessAndSaysNothing)
{
    File stream = healthyStream();
    ASSERT_NE(stream, nullptr);
    std::ostringstream out;
    std::ostringstream diagnostics;
    out << "transcript";
    errno = staleErrno;
    EXPECT_EQ(finishOutput(out, stream.release(), diagnostics, "demo"), EXIT_SUCCESS);
    EXPECT_EQ(out.str(), "transcript");
    EXPECT_EQ(diagnostics.str(), "");
}

// Skips the test it is called from, saying why.
void skipBecause(const char* why)
{
    GTEST_SKIP() << why;
}

// A C stream on /dev/full with bytes in its buffer, which nothing has tried
// to write yet: its flush fails with ENOSPC. Null, and the test skipped, on a
// system without /dev/full.
File fullDeviceWithBufferedBytes()
{
    File full{std::fopen("/dev/full", "w")};
    if (full == nullptr) {
        skipBecause("this system has no /dev/full");
        return full;
    }
    EXPECT_EQ(std::setvbuf(full.get(), nullptr, _IOFBF, BUFSIZ), 0);
    EXPECT_GE(std::fputs("transcript", full.get()), 0);
    EXPECT_EQ(std::ferror(full.get()), 0) << "nothing may have been written yet";
    return full;
}

// The buffer behind the C++ stream, made afresh for each case: how the C++
// stream fares when written to and at the final flush.
using CppBuffer = std::unique_ptr<std::streambuf> (*)();
template <class Buffer> std::unique_ptr<std::streambuf> make()
{
    return std::make_unique<Buffer>();
}

struct FailureCase {
    const char* label;
    CppBuffer cppBuffer;
    const char* written;     // into the C++ stream before the finish ("" for nothing)
    bool cppStreamLooksGood; // after that writing
    File (*cStream)();
    int reason; // the errno whose text the diagnostic line gives, or 0 for none
};

void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.label;
}

class FinishOutputFailure : public testing::TestWithParam<FailureCase> {};

// Tests that each way of losing output fails the run with the one line it
// should: the first reason found, and no reason rather than a stale one.
TEST_P(FinishOutputFailure, ReportsTheFirstRealReason)
{
    const FailureCase& failure = GetParam();
    File stream = failure.cStream();
    if (IsSkipped()) {
        return;
    }
    ASSERT_NE(stream, nullptr);
    const std::unique_ptr<std::streambuf> buffer = failure.cppBuffer();
    std::ostream out{buffer.get()};
    if (*failure.written != '\0') {
        out << failure.written;
    }
    ASSERT_EQ(out.good(), failure.cppStreamLooksGood)
        << "the C++ stream, after \"" << failure.written << "\"";
    std::ostringstream diagnostics;
    errno = staleErrno;
    EXPECT_EQ(finishOutput(out, stream.release(), diagnostics, "demo"), EXIT_FAILURE);
    const std::string reason = failure.reason == 0 ? "" : std::string(": ") + std::strerror(failure.reason);
    EXPECT_EQ(diagnostics.str(), "demo: write error" + reason + "\n");
}

// The C library's and the C++ library's ways of losing output, on every
// system.
INSTANTIATE_TEST_SUITE_P(
    Portable, FinishOutputFailure,
    testing::Values(
        // A flush that fails is reported as failure, with its reason.
        FailureCase{"FailedFlushWithItsReason", make<RefusingBuffer>, "", true, healthyStream, ENOSPC},
        // Output lost before the flush still fails the run, and a stale errno
        // is not passed off as its reason.
        FailureCase{"EarlierLostOutputWithoutAReason", make<RefusingBuffer>, "lost", false, healthyStream, 0},
        // The terminal's case: the C stream lost bytes at a newline while the
        // C++ stream in front of it still looks good.
        FailureCase{"CStreamInErrorWhileTheCppStreamLooksGood", make<std::stringbuf>, "transcript", true,
                    streamInError, 0},
        // Bytes still buffered in the C stream are flushed, and a flush failing
        // there is reported with its reason.
        FailureCase{"FailedFlushOfTheCStreamWithItsReason", make<std::stringbuf>, "", true,
                    fullDeviceWithBufferedBytes, ENOSPC}),
    [](const testing::TestParamInfo<FailureCase>& failure) { return std::string(failure.param.label); });

// The streams that fail at a chosen step are made with glibc's fopencookie and
// POSIX calls, so these cases exist only where glibc does.
#ifdef __GLIBC__
// A C stream with a byte in its buffer whose descriptor has been swapped
// underneath for one open only for reading: the flush's write(2) fails with
// EBADF, as it does on a descriptor that has been closed.
File streamWithBadDescriptor()
{
    File file = nullDevice("w");
    if (file == nullptr) {
        return file;
    }
    EXPECT_EQ(std::setvbuf(file.get(), nullptr, _IOFBF, BUFSIZ), 0);
    EXPECT_NE(std::fputc('x', file.get()), EOF);
    const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (readOnly < 0) {
        ADD_FAILURE() << "/dev/null cannot be opened for reading: " << std::strerror(errno);
        return nullptr;
    }
    EXPECT_EQ(dup2(readOnly, fileno(file.get())), fileno(file.get()));
    close(readOnly);
    return file;
}

// A C stream over glibc's fopencookie that counts its closes; a close fails
// with `closeError` unless that is 0, as closing a file on NFS or FUSE can when
// a write failed late, and a write refuses every byte with `writeError` unless
// that is 0, as a full disk does.
struct CookieState {
    int closeError = 0;
    int closes = 0;
    int writeError = 0;
};

File cookieStream(CookieState& state)
{
    cookie_io_functions_t functions{};
    functions.write = [](void* cookie, const char* /*bytes*/, std::size_t size) -> ssize_t {
        const auto& cookieState = *static_cast<const CookieState*>(cookie);
        if (cookieState.writeError != 0) {
            errno = cookieState.writeError;
            return -1;
        }
        return static_cast<ssize_t>(size);
    };
    functions.close = [](void* cookie) {
        auto& cookieState = *static_cast<CookieState*>(cookie);
        ++cookieState.closes;
        if (cookieState.closeError != 0) {
            errno = cookieState.closeError;
            return -1;
        }
        return 0;
    };
    File file{fopencookie(&state, "w", functions)};
    EXPECT_NE(file, nullptr);
    EXPECT_GE(std::fputs("transcript", file.get()), 0);
    return file;
}

File streamWhoseCloseFails()
{
    static CookieState failingClose{EIO, 0};
    return cookieStream(failingClose);
}

// Both the C stream's flush and its close fail, each with a reason of its own.
File streamWhoseFlushAndCloseFail()
{
    static CookieState failingBoth{EIO, 0, ENOSPC};
    return cookieStream(failingBoth);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FinishOutputFailure,
    testing::Values(
        FailureCase{"CStreamBadDescriptor", make<std::stringbuf>, "", true, streamWithBadDescriptor, EBADF},
        FailureCase{"BothFailCppReasonFirst", make<RefusingBuffer>, "", true, streamWithBadDescriptor,
                    ENOSPC},
        FailureCase{"StaleErrnoFromSuccessfulCppFlush", make<StaleErrnoBuffer>, "", true, streamInError, 0},
        FailureCase{"CloseFails", make<std::stringbuf>, "", true, streamWhoseCloseFails, EIO},
        FailureCase{"FlushReasonBeforeCloseReason", make<RefusingBuffer>, "", true, streamWhoseCloseFails,
                    ENOSPC},
        FailureCase{"CFlushReasonBeforeCloseReason", make<std::stringbuf>, "", true,
                    streamWhoseFlushAndCloseFail, ENOSPC}),
    [](const testing::TestParamInfo<FailureCase>& failure) { return std::string(failure.param.label); });

// Tests that the C stream is closed exactly once, whether or not the output
// arrived, and that the C++ stream is left unable to write through it.
TEST(FinishOutput, ClosesTheCStreamOnceAndDetachesTheCppStream)
{
    for (const bool cppFlushFails : {false, true}) {
        CookieState state;
        File stream = cookieStream(state);
        RefusingBuffer refusing;
        std::stringbuf delivering;
        std::ostream out{cppFlushFails ? static_cast<std::streambuf*>(&refusing) : &delivering};
        std::ostringstream diagnostics;
        const int expected = cppFlushFails ? EXIT_FAILURE : EXIT_SUCCESS;
        EXPECT_EQ(finishOutput(out, stream.release(), diagnostics, "demo"), expected);
        EXPECT_EQ(state.closes, 1) << "C++ flush fails: " << cppFlushFails;
        EXPECT_EQ(out.rdbuf(), nullptr) << "C++ flush fails: " << cppFlushFails;
    }
}
#endif

} // namespace
