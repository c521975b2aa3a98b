#include "output_check.hpp"
#include "unwinding.hpp"

#include <cstdio>
#include <iostream>

int main()
{
    demonstrateUnwinding();
    // std::cout writes through the C library's stdout, so both are checked,
    // and stdout is closed, which is checked too.
    return finishOutput(std::cout, stdout, std::cerr, "unwinding-demo");
}
