#pragma once

#include <string>
#include <string_view>

// The pieces of the transcript, as the program is documented to write them.
namespace transcript {

inline std::string creation(std::string_view name)
{
    return "Created an employee named " + std::string(name) + "\n\n";
}

inline std::string destruction(std::string_view name)
{
    return "The destructor for " + std::string(name) + " has run....\n\n\n";
}

inline std::string handler(std::string_view description)
{
    return "Exception was caught: " + std::string(description) + "\n\n";
}

constexpr std::string_view closingNote =
    "Notice how the objects are destroyed in the reverse order they were created! \n\n\n";

} // namespace transcript
