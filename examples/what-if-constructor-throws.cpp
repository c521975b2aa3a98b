// What if the object made on the free store threw from its constructor,
// halfway, after one of its members, an Employee, had been built?
//
// An object exists only once its constructor has finished. A Team's member,
// Dovanik, is built first; then the Team's constructor body throws, so no Team
// ever exists. What was finished is destroyed: Dovanik's destructor runs. What
// never finished is not: the Team never announces itself, and its destructor
// never runs. The new-expression gives the Team's storage back before the
// exception leaves it, and the unique_ptr is never made, so it never owned
// anything and has nothing to delete. Nothing leaks (valgrind finds every
// block freed). The try block's own throw is never reached, so the handler
// reports the constructor's exception.

#include "demo_lines.hpp"
#include "employee.hpp"
#include "output_check.hpp"
#include "scenario_error.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

namespace {

// A team of one, led by an Employee that is a member of the Team itself.
class Team {
  public:
    // The member is built before the body runs; the body then throws.
    explicit Team(std::string leaderName) : leader{std::move(leaderName)}
    {
        throw ScenarioError("The team's constructor threw!");
        // cppcheck-suppress unreachableCode ; never reached, which is the point
        std::cout << "Created a team\n\n";
    }
    ~Team() { std::cout << "The destructor for the team has run....\n\n\n"; }

  private:
    Employee leader;
};

void demonstrateUnwindingWithAConstructorThatThrows()
{
    try {
        const Employee firstEmployee{std::string("Zefra")};
        // The one change: the free-store object is a Team, whose constructor throws.
        const std::unique_ptr<Team> secondEmployee{new Team(std::string("Dovanik"))};
        throw ScenarioError("Another error by Yov!");
    } catch (const std::exception& error) {
        reportCaught(error);
    }
    printClosingNote();
}

} // namespace

int main()
{
    demonstrateUnwindingWithAConstructorThatThrows();
    return finishOutput(std::cout, stdout, std::cerr, "what-if-constructor-throws");
}
