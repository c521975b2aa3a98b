#pragma once

#include "capture.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

// This test executable replaces the global operator new and operator delete
// with ones that, while armed, count every allocation and refuse the ones a
// test asks them to refuse (refusing_allocator.cpp). Unarmed, they allocate
// like the originals: GoogleTest allocates too.
namespace refusing_allocator {

enum class Refusal : std::uint8_t { OnlyTheNth, EveryFromTheNth };

// Which allocation is refused first: the Nth attempt, or the first attempt of
// a given size, whichever is set. In EveryFromTheNth mode, every later one
// is refused too.
struct Plan {
    Refusal refusal = Refusal::OnlyTheNth;
    std::size_t refuseAt = 0;   // 0: no attempt is refused for its number
    std::size_t refuseSize = 0; // 0: no attempt is refused for its size
};

struct Tally {
    std::size_t attempts = 0;
    std::size_t refused = 0;
    std::size_t granted = 0;
    std::size_t released = 0;
    // How much of the transcript had been written when each attempt was made.
    std::array<std::size_t, 256> writtenAtAttempt{};
};

// Counts and refuses allocations according to `plan` for as long as it lives,
// and disarms even if the code under test lets an exception escape, so that
// GoogleTest can report it. `transcript` is where the code under test writes.
class Armed {
  public:
    Armed(const Plan& plan, const FixedBuffer& transcript);
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    Armed(Armed&&) = delete;
    Armed& operator=(Armed&&) = delete;
};

// What happened while the allocator was last armed.
Tally lastTally();

} // namespace refusing_allocator
