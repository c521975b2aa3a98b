// What if there were no try and no catch at all?
//
// No handler is found, so the exception ends the program through
// std::terminate, which aborts it (SIGABRT on Linux). Whether the stack is
// unwound first is left to the implementation; with g++ and clang++ on Linux
// it is not, so no destructor runs. abort() flushes nothing either: on a
// terminal, where each line is written as it ends, the two creation lines
// appear; into a file or a pipe, which are written only when the buffer is
// flushed, nothing at all arrives.

#include "demo_lines.hpp"
#include "employee.hpp"
#include "output_check.hpp"
#include "scenario_error.hpp"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

void demonstrateUnwindingWithoutAHandler()
{
    // The one change: a plain block where the try block was, and no handler.
    {
        const Employee firstEmployee{std::string("Zefra")};
        const std::unique_ptr<Employee> secondEmployee{new Employee(std::string("Dovanik"))};
        throw ScenarioError("Another error by Yov!");
    }
    // cppcheck-suppress unreachableCode ; kept from the demo, and never reached, which is what this shows
    printClosingNote();
}

} // namespace

// The exception escaping main is this contrast's whole point.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main()
{
    // cppcheck-suppress throwInEntryPoint ; the exception escaping main is this contrast's whole point
    demonstrateUnwindingWithoutAHandler();
    return finishOutput(std::cout, stdout, std::cerr, "what-if-no-handler");
}
