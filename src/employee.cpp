#include "employee.hpp"

#include <iostream>
#include <string>

// The field is a copy of the parameter, not a move from it: a long name is
// then allocated twice, and if the copy runs out of memory the constructor
// ends before anything is announced.
// cppcheck-suppress passedByValue
// NOLINTNEXTLINE(modernize-pass-by-value,performance-unnecessary-value-param)
Employee::Employee(std::string givenName) : name(givenName)
{
    std::cout << "Created an employee named " << name << "\n\n";
}

Employee::~Employee()
{
    std::cout << "The destructor for " << name << " has run...."
              << "\n\n\n";
}
