// An exception leaves a noexcept function, and std::terminate is called:
// which objects were destroyed before that is the implementation's choice,
// and this program prints it, for the README to quote per compiler
// (tests/check_toolchain_claims.sh compares). Three objects are alive at the
// throw: one in the function that throws, one in the noexcept function that
// called it, one in main. The terminate handler, installed first, names
// those destroyed so far, in order, and ends the program.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

std::string destroyed;

struct Noted {
    const char* name;
    Noted(const Noted&) = delete;
    Noted& operator=(const Noted&) = delete;
    ~Noted()
    {
        destroyed += ' ';
        destroyed += name;
    }
};

[[noreturn]] void onTerminate()
{
    std::printf("destroyed:%s\n", destroyed.empty() ? " nothing" : destroyed.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}

// Not inlined: inlined into its caller, its object would be the noexcept
// function's own (g++ -O2 does so, and then destroys nothing).
[[gnu::noinline]] void throws()
{
    const Noted inCallee{"inCallee"};
    throw std::runtime_error("leaves a noexcept function");
}

[[gnu::noinline]] void promises() noexcept
{
    const Noted inNoexcept{"inNoexcept"};
    throws();
}

} // namespace

int main()
{
    std::set_terminate(onTerminate);
    const Noted inMain{"inMain"};
    promises();
    return 1;
}
