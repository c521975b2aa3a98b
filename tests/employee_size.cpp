// Prints sizeof(Employee) as this build lays it out: the size of the one block
// that the raw-pointer contrast leaks.

#include "employee.hpp"

#include <cstdio>

int main()
{
    std::printf("%zu\n", sizeof(Employee));
}
