// A program for the narration's tests, which take the demo's other paths
// with it: the employee's cleanup is a frame below the handler, so the
// unwinder is handed the exception back (_Unwind_Resume) once the employee is
// destroyed, and goes on to main; the program exits with status 1; and its
// last line ends without a newline.
#include "employee.hpp"
#include "scenario_error.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace {

// Kept out of main, so that its cleanup has a landing pad of its own.
[[gnu::noinline]] void throwPastAnEmployee()
{
    const Employee employee{std::string("Wren")};
    throw ScenarioError("An error one frame down!");
}

} // namespace

int main()
{
    try {
        throwPastAnEmployee();
    } catch (const std::exception& error) {
        std::cout << "Caught one frame up: " << error.what() << '\n';
    }
    std::cout << "This last line ends without a newline.";
    return EXIT_FAILURE;
}
