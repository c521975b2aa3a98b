// The yardstick that bench/test-command.sh measures the test command against:
// a small C++ file with the headers most programs start with, compiled ten
// times one after another at -O2 on the same cores. The test command's times
// are given as multiples of it, which say more than seconds do on a machine
// that may be doing other work.
#include <iostream>
#include <memory>
#include <string>

int main()
{
    auto greeting = std::make_unique<std::string>("yardstick");
    std::cout << *greeting << '\n';
}
