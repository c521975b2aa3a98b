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

// Tests that a flush that fails is reported as failure, with its reason.
TEST(FinishOutput, FailedFlushIsReportedWithItsReason)
{
    File stream = healthyStream();
    ASSERT_NE(stream, nullptr);
    RefusingBuffer refusing;
    std::ostream out{&refusing};
    std::ostringstream diagnostics;
    EXPECT_EQ(finishOutput(out, stream.release(), diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), std::string("demo: write error: ") + std::strerror(ENOSPC) + "\n");
}

// Tests that output lost before the flush still fails the run, and that a
// stale errno is not passed off as its reason.
TEST(FinishOutput, EarlierLostOutputIsReportedWithoutAReason)
{
    File stream = healthyStream();
    ASSERT_NE(stream, nullptr);
    RefusingBuffer refusing;
    std::ostream out{&refusing};
    out << "lost";
    errno = staleErrno;
    std::ostringstream diagnostics;
    EXPECT_EQ(finishOutput(out, stream.release(), diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), "demo: write error\n");
}

// Tests the terminal's case: the C stream lost bytes at a newline while the
// C++ stream in front of it still looks good.
TEST(FinishOutput, CStreamInErrorFailsWhileTheCppStreamLooksGood)
{
    File stream = streamInError();
    ASSERT_NE(stream, nullptr);
    std::ostringstream out;
    out << "transcript";
    ASSERT_TRUE(out.good());
    errno = staleErrno;
    std::ostringstream diagnostics;
    EXPECT_EQ(finishOutput(out, stream.release(), diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), "demo: write error\n");
}

// Tests that bytes still buffered in the C stream are flushed, and that a
// flush failing there is reported with its reason.
TEST(FinishOutput, FailedFlushOfTheCStreamIsReportedWithItsReason)
{
    File full{std::fopen("/dev/full", "w")};
    if (full == nullptr) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
    ASSERT_EQ(std::setvbuf(full.get(), nullptr, _IOFBF, BUFSIZ), 0);
    ASSERT_GE(std::fputs("transcript", full.get()), 0);
    ASSERT_EQ(std::ferror(full.get()), 0) << "nothing may have been written yet";
    std::ostringstream out;
    std::ostringstream diagnostics;
    errno = staleErrno;
    EXPECT_EQ(finishOutput(out, full.release(), diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), std::string("demo: write error: ") + std::strerror(ENOSPC) + "\n");
}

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

// The buffer behind the C++ stream, made afresh for each case: how the C++
// stream fares at the final flush.
using CppBuffer = std::unique_ptr<std::streambuf> (*)();
template <class Buffer> std::unique_ptr<std::streambuf> make()
{
    return std::make_unique<Buffer>();
}

struct FailureCase {
    const char* label;
    CppBuffer cppBuffer;
    File (*cStream)();
    const char* line; // expected on the diagnostics stream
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
    ASSERT_NE(stream, nullptr);
    const std::unique_ptr<std::streambuf> buffer = failure.cppBuffer();
    std::ostream out{buffer.get()};
    std::ostringstream diagnostics;
    errno = staleErrno;
    EXPECT_EQ(finishOutput(out, stream.release(), diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), failure.line);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FinishOutputFailure,
    testing::Values(FailureCase{"CStreamBadDescriptor", make<std::stringbuf>, streamWithBadDescriptor,
                                "demo: write error: Bad file descriptor\n"},
                    FailureCase{"BothFailCppReasonFirst", make<RefusingBuffer>, streamWithBadDescriptor,
                                "demo: write error: No space left on device\n"},
                    FailureCase{"StaleErrnoFromSuccessfulCppFlush", make<StaleErrnoBuffer>, streamInError,
                                "demo: write error\n"},
                    FailureCase{"CloseFails", make<std::stringbuf>, streamWhoseCloseFails,
                                "demo: write error: Input/output error\n"},
                    FailureCase{"FlushReasonBeforeCloseReason", make<RefusingBuffer>, streamWhoseCloseFails,
                                "demo: write error: No space left on device\n"},
                    FailureCase{"CFlushReasonBeforeCloseReason", make<std::stringbuf>,
                                streamWhoseFlushAndCloseFail,
                                "demo: write error: No space left on device\n"}),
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
