#include "unwinding.hpp"

#include "employee.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

// Some standard libraries give std::exception a constructor that takes the
// message; libstdc++ and libc++ do not, and there std::runtime_error, whose
// what() is exactly the message, takes its place.
using ScenarioError = std::conditional_t<std::is_constructible_v<std::exception, const char*>, std::exception,
                                         std::runtime_error>;

} // namespace

void demonstrateUnwinding()
{
    try {
        const Employee firstEmployee{std::string("Zefra")};
        // Handed to its owner in the same statement that creates it; never deleted by hand.
        const std::unique_ptr<Employee> secondEmployee{new Employee(std::string("Dovanik"))};
        throw ScenarioError("Another error by Yov!");
    } catch (const std::exception& error) {
        // Both employees are already gone: unwinding destroyed them on the way here.
        std::cout << "Exception was caught: " << error.what() << "\n\n";
    }
    std::cout << "Notice how the objects are destroyed in the reverse order they were created! \n\n\n";
}
