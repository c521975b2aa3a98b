#pragma once

#include <exception>
#include <stdexcept>
#include <type_traits>

// The exception the scenario throws; the demo and the what-if contrasts all
// throw this one type. It is std::exception itself where the standard library
// gives std::exception a constructor that takes the message (Microsoft's does,
// as an extension). libstdc++ and libc++ give it none, so with them it is
// std::runtime_error, derived from std::exception, whose what() is exactly the
// message. Every build here uses one of those two (the MinGW-w64 builds use
// libstdc++), so here it is always std::runtime_error; the handler catches
// const std::exception& and prints the same line either way.
using ScenarioError = std::conditional_t<std::is_constructible_v<std::exception, const char*>, std::exception,
                                         std::runtime_error>;
