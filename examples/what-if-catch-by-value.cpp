// What if the handler caught std::exception by value instead of by reference
// to const?
//
// The handler's parameter is then a new std::exception, copied from the base
// part of the thrown object: the object is sliced. Its what() is the base
// type's own description ("std::exception" with libstdc++ and libc++), not
// the message. (g++ warns about exactly this, with -Wcatch-value; the build
// silences that warning for this one file, since the mistake is the lesson.)

#include "demo_lines.hpp"
#include "employee.hpp"
#include "output_check.hpp"
#include "scenario_error.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace {

void demonstrateUnwindingCatchingByValue()
{
    try {
        const Employee firstEmployee{std::string("Zefra")};
        const std::unique_ptr<Employee> secondEmployee{new Employee(std::string("Dovanik"))};
        throw ScenarioError("Another error by Yov!");
        // The one change: caught by value.
        // cppcheck-suppress catchExceptionByValue ; the slicing is the point
    } catch (const std::exception error) {
        reportCaught(error);
    }
    printClosingNote();
}

} // namespace

int main()
{
    demonstrateUnwindingCatchingByValue();
    return finishOutput(std::cout, stdout, std::cerr, "what-if-catch-by-value");
}
