#pragma once

#include <exception>
#include <iostream>

// The two lines that every contrast prints as the demo does: the handler's
// report and the closing note. They are the demo's own words, which
// src/unwinding.cpp writes out in full; here they are written once for all
// the contrasts, so that each contrast's source shows only its one change.

// The handler's line: "Exception was caught: ", then what the exception says.
inline void reportCaught(const std::exception& error)
{
    std::cout << "Exception was caught: " << error.what() << "\n\n";
}

// The closing note, printed after the try block whatever happened in it.
inline void printClosingNote()
{
    std::cout << "Notice how the objects are destroyed in the reverse order they were created! \n\n\n";
}
