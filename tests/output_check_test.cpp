#include "output_check.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

TEST(FinishOutput, DeliveredOutputIsSuccessAndSaysNothing)
{
    std::ostringstream out;
    std::ostringstream diagnostics;
    out << "transcript";
    EXPECT_EQ(finishOutput(out, diagnostics, "demo"), EXIT_SUCCESS);
    EXPECT_EQ(out.str(), "transcript");
    EXPECT_EQ(diagnostics.str(), "");
}

// Tests that a flush that fails is reported as failure, with its reason.
TEST(FinishOutput, FailedFlushIsReportedWithItsReason)
{
    RefusingBuffer refusing;
    std::ostream out{&refusing};
    std::ostringstream diagnostics;
    EXPECT_EQ(finishOutput(out, diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), std::string("demo: write error: ") + std::strerror(ENOSPC) + "\n");
}

// Tests that output lost before the flush still fails the run, even when no
// reason is left to give.
TEST(FinishOutput, EarlierLostOutputIsReportedWithoutAReason)
{
    RefusingBuffer refusing;
    std::ostream out{&refusing};
    out << "lost";
    errno = 0;
    std::ostringstream diagnostics;
    EXPECT_EQ(finishOutput(out, diagnostics, "demo"), EXIT_FAILURE);
    EXPECT_EQ(diagnostics.str(), "demo: write error\n");
}

} // namespace
