#include "unwinding.hpp"

#include "employee.hpp"
#include "scenario_error.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <string>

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
