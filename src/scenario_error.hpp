#pragma once

#include <exception>
#include <stdexcept>
#include <type_traits>

// The exception the scenario throws: std::exception itself where the standard
// library gives it a constructor that takes the message (Microsoft's does);
// elsewhere (libstdc++, libc++) std::runtime_error, whose what() is exactly
// the message. The demo and the what-if contrasts all throw this one type.
using ScenarioError = std::conditional_t<std::is_constructible_v<std::exception, const char*>, std::exception,
                                         std::runtime_error>;
