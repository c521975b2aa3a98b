#pragma once

#include <exception>
#include <stdexcept>
#include <type_traits>

// The exception the demo throws: std::exception built from its message where
// the standard library allows it, else std::runtime_error, whose what() is
// exactly the message (libstdc++ and libc++).
using ScenarioError = std::conditional_t<std::is_constructible_v<std::exception, const char*>, std::exception,
                                         std::runtime_error>;
