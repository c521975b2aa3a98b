// What if a destructor threw while the stack was being unwound for another
// exception?
//
// Destructors are noexcept unless declared otherwise, and an exception that
// leaves a noexcept function ends the program at once; so a destructor may
// throw only if it says so, with noexcept(false). This one says so, and it
// throws while the first exception is unwinding the try block: Dovanik has
// been destroyed, and Zefra is still alive. Two exceptions at once cannot
// both be handled: the stack is unwound for one at a time, and a handler
// takes one, so going on would drop one of them without a word. C++ calls
// std::terminate instead, which aborts the program (SIGABRT on Linux) with
// nothing more unwound: Zefra is never destroyed and the handler never runs.
// abort() flushes nothing: on a terminal, where each line is written as it
// ends, the lines printed so far appear; into a file or a pipe, which are
// written only when the buffer is flushed, nothing at all arrives.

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

// Throws from its destructor, which it declares it may do.
class ThrowsWhenDestroyed {
  public:
    ThrowsWhenDestroyed() = default;
    // The throw is this contrast's whole point.
    // cppcheck-suppress exceptThrowInDestructor
    // NOLINTNEXTLINE(bugprone-exception-escape)
    ~ThrowsWhenDestroyed() noexcept(false) { throw ScenarioError("A second error, from a destructor!"); }
};

void demonstrateUnwindingWithADestructorThatThrows()
{
    try {
        const Employee firstEmployee{std::string("Zefra")};
        // The one change: an object whose destructor throws, made between the two employees.
        const ThrowsWhenDestroyed troublemaker;
        const std::unique_ptr<Employee> secondEmployee{new Employee(std::string("Dovanik"))};
        throw ScenarioError("Another error by Yov!");
    } catch (const std::exception& error) {
        reportCaught(error);
    }
    printClosingNote();
}

} // namespace

int main()
{
    demonstrateUnwindingWithADestructorThatThrows();
    return finishOutput(std::cout, stdout, std::cerr, "what-if-destructor-throws");
}
