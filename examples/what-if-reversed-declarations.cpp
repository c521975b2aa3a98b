// What if the owner of the second employee were declared before the first
// employee?
//
// Dovanik is then created first, and destroyed last. Unwinding destroys the
// block's locals in reverse order of their construction; where each object
// lives (the free store for Dovanik, the block itself for Zefra) plays no
// part.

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

void demonstrateUnwindingWithDeclarationsReversed()
{
    try {
        // The one change: these two declarations swapped.
        const std::unique_ptr<Employee> secondEmployee{new Employee(std::string("Dovanik"))};
        const Employee firstEmployee{std::string("Zefra")};
        throw ScenarioError("Another error by Yov!");
    } catch (const std::exception& error) {
        reportCaught(error);
    }
    printClosingNote();
}

} // namespace

int main()
{
    demonstrateUnwindingWithDeclarationsReversed();
    return finishOutput(std::cout, stdout, std::cerr, "what-if-reversed-declarations");
}
