// The demo's exception with no handler at all: the C++ runtime's terminate
// handler prints its message on standard error and aborts, and
// tests/check_toolchain_claims.sh compares that message with the README's.
#include <stdexcept>

int main()
{
    throw std::runtime_error("Another error by Yov!");
}
