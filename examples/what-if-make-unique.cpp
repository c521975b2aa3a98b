// What if the second employee were made with std::make_unique instead of a
// plain new-expression handed to std::unique_ptr?
//
// Nothing changes: the transcript is identical. std::make_unique uses a
// new-expression inside, so it gives the same guarantee: if the employee's
// constructor throws, the storage is given back, and the owner holds the
// employee from the moment it exists. It is the everyday idiom.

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

void demonstrateUnwindingWithMakeUnique()
{
    try {
        const Employee firstEmployee{std::string("Zefra")};
        // The one change: std::make_unique.
        const auto secondEmployee = std::make_unique<Employee>(std::string("Dovanik"));
        throw ScenarioError("Another error by Yov!");
    } catch (const std::exception& error) {
        reportCaught(error);
    }
    printClosingNote();
}

} // namespace

int main()
{
    demonstrateUnwindingWithMakeUnique();
    return finishOutput(std::cout, stdout, std::cerr, "what-if-make-unique");
}
