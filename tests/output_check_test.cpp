#include "output_check.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A C stream that takes everything written to it.
File healthyStream()
{
    File file{std::tmpfile()};
    EXPECT_NE(file, nullptr);
    return file;
}

// A C stream whose error indicator a failed write has set, as a failing
// line-buffered flush leaves stdout: the reason is long gone.
File streamInError()
{
    const std::string path = testing::TempDir() + "finish_output_read_only.txt";
    std::ofstream{path} << "read only\n";
    File file{std::fopen(path.c_str(), "r")};
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fputc('x', file.get()), EOF);
    EXPECT_NE(std::ferror(file.get()), 0) << "the C library did not record the failed write";
    return file;
}

// Something unrelated that a stale errno may hold when the check starts.
constexpr int staleErrno = EDOM;

TEST(FinishOutput, DeliveredOutputIsSuccessAndSaysNothing)
{
    const File stream = healthyStream();
    std::ostringstream out;
    std::ostringstream diagnostics;
    out << "transcript";
    errno = staleErrno;
    EXPECT_EQ(finishOutput(out, stream.get(), diagnostics, "demo"), EXIT_SUCCESS);
    EXPECT_EQ(out.str(), "transcript");
    EXPECT_EQ(diagnostics.str(), "");
}

// Tests that a flush that fails is reported as failure, with its reason.
TEST(FinishOutput, FailedFlushIsReportedWithItsReason)
{
    const File stream = healthyStream();
    RefusingBuffer refusing;
    std::ostream out{&refusing};
    std::ostringstream diagnostics;
    EXPECT_EQ(finishOutput(out, stream.get(), diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), std::string("demo: write error: ") + std::strerror(ENOSPC) + "\n");
}

// Tests that output lost before the flush still fails the run, and that a
// stale errno is not passed off as its reason.
TEST(FinishOutput, EarlierLostOutputIsReportedWithoutAReason)
{
    const File stream = healthyStream();
    RefusingBuffer refusing;
    std::ostream out{&refusing};
    out << "lost";
    errno = staleErrno;
    std::ostringstream diagnostics;
    EXPECT_EQ(finishOutput(out, stream.get(), diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), "demo: write error\n");
}

// Tests the terminal's case: the C stream lost bytes at a newline while the
// C++ stream in front of it still looks good.
TEST(FinishOutput, CStreamInErrorFailsWhileTheCppStreamLooksGood)
{
    const File stream = streamInError();
    std::ostringstream out;
    out << "transcript";
    ASSERT_TRUE(out.good());
    errno = staleErrno;
    std::ostringstream diagnostics;
    EXPECT_EQ(finishOutput(out, stream.get(), diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), "demo: write error\n");
}

// Tests that bytes still buffered in the C stream are flushed, and that a
// flush failing there is reported with its reason.
TEST(FinishOutput, FailedFlushOfTheCStreamIsReportedWithItsReason)
{
    const File full{std::fopen("/dev/full", "w")};
    if (full == nullptr) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
    ASSERT_EQ(std::setvbuf(full.get(), nullptr, _IOFBF, BUFSIZ), 0);
    ASSERT_GE(std::fputs("transcript", full.get()), 0);
    ASSERT_EQ(std::ferror(full.get()), 0) << "nothing may have been written yet";
    std::ostringstream out;
    std::ostringstream diagnostics;
    errno = staleErrno;
    EXPECT_EQ(finishOutput(out, full.get(), diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), std::string("demo: write error: ") + std::strerror(ENOSPC) + "\n");
}

} // namespace
