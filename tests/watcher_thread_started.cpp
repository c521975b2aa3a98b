// In a Windows build, GoogleTest starts a thread of its own the first time a
// test uses SCOPED_TRACE, to watch for the end of the test's thread and free
// what it kept for that thread. Under Wine 8, a test program that ends while
// that thread is still starting is killed by SIGSEGV, in Wine's own code,
// after every test has passed. So before the first test, this has GoogleTest
// start its thread and waits until the thread is set up: the loader calls this
// program's TLS callback in each new thread once the thread can run.

#include <gtest/gtest.h>

#include <windows.h>

namespace {

HANDLE const threadStarted = CreateEventW(nullptr, FALSE, FALSE, nullptr);

void NTAPI onThreadEvent(PVOID /*module*/, const DWORD reason, PVOID /*reserved*/)
{
    if (reason == DLL_THREAD_ATTACH) {
        SetEvent(threadStarted);
    }
}

class WatcherThreadStarted : public testing::Environment {
  public:
    void SetUp() override
    {
        {
            const testing::ScopedTrace startsTheWatcher(__FILE__, __LINE__, "");
        }
        EXPECT_EQ(WaitForSingleObject(threadStarted, 10000), WAIT_OBJECT_0)
            << "GoogleTest started no thread at a SCOPED_TRACE: " __FILE__ " waits for nothing";
    }
};

[[maybe_unused]] const testing::Environment* const watcherThreadStarted =
    testing::AddGlobalTestEnvironment(new WatcherThreadStarted);

} // namespace

// MinGW-w64's C runtime puts the callbacks of the .CRT$XL* sections into the
// program's TLS directory, which the loader reads.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK unwindingThreadCallback =
    onThreadEvent;
