#include "output_check.hpp"
#include "unwinding.hpp"

#include <iostream>

int main()
{
    demonstrateUnwinding();
    return finishOutput(std::cout, std::cerr, "unwinding-demo");
}
