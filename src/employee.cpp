#include "employee.hpp"

#include <iostream>
#include <string>

// The name is copied, not moved: the copy is the step that may run out of
// memory, and it must happen before anything is announced.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Employee::Employee(std::string givenName) : name(givenName)
{
    std::cout << "Created an employee named " << name << "\n\n";
}

Employee::~Employee()
{
    std::cout << "The destructor for " << name << " has run...."
              << "\n\n\n";
}
