// What if the second employee were held in a plain Employee* instead of a
// std::unique_ptr, with its delete written after the throw?
//
// The delete never runs. Unwinding destroys the pointer, which is only an
// address, but not the object it points to: Dovanik's destructor line is
// missing, and the employee's storage is never given back (valgrind reports
// it as "definitely lost").

#include "demo_lines.hpp"
#include "employee.hpp"
#include "output_check.hpp"
#include "scenario_error.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

namespace {

void demonstrateUnwindingWithARawPointer()
{
    try {
        const Employee firstEmployee{std::string("Zefra")};
        // The one change: an owning raw pointer.
        const Employee* const secondEmployee = new Employee(std::string("Dovanik"));
        throw ScenarioError("Another error by Yov!");
        // cppcheck-suppress unreachableCode ; never reached, which is the point
        delete secondEmployee;
    } catch (const std::exception& error) {
        reportCaught(error);
    }
    printClosingNote();
}

} // namespace

int main()
{
    demonstrateUnwindingWithARawPointer();
    return finishOutput(std::cout, stdout, std::cerr, "what-if-raw-pointer");
}
