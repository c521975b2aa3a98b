#include "refusing_allocator.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace refusing_allocator {
namespace {

struct State {
    bool armed = false;
    bool refusing = false; // set once the first refusal has been made
    Plan plan;
    Tally tally;
    const FixedBuffer* transcript = nullptr;
};

State state;

// Every block carries this header just below the address handed out, so that
// a block is counted as released only if it was counted when granted. Its
// size keeps the block as aligned as malloc made it.
struct alignas(std::max_align_t) BlockHeader {
    bool counted;
};

bool refuseThisAttempt(const std::size_t size)
{
    Tally& tally = state.tally;
    ++tally.attempts;
    if (tally.attempts <= tally.writtenAtAttempt.size() && state.transcript != nullptr) {
        tally.writtenAtAttempt.at(tally.attempts - 1) = state.transcript->text().size();
    }
    const bool chosen =
        !state.refusing && ((state.plan.refuseAt != 0 && tally.attempts == state.plan.refuseAt) ||
                            (state.plan.refuseSize != 0 && size == state.plan.refuseSize));
    const bool refuse = chosen || (state.refusing && state.plan.refusal == Refusal::EveryFromTheNth);
    if (chosen) {
        state.refusing = true;
    }
    if (refuse) {
        ++tally.refused;
    }
    return refuse;
}

} // namespace

Armed::Armed(const Plan& plan, const FixedBuffer& transcript)
{
    state = State{};
    state.plan = plan;
    state.transcript = &transcript;
    state.armed = true;
}

Armed::~Armed()
{
    state.armed = false;
}

Tally lastTally()
{
    return state.tally;
}

namespace {

void* allocate(const std::size_t size)
{
    const bool counted = state.armed;
    if (counted && refuseThisAttempt(size)) {
        throw std::bad_alloc();
    }
    void* const start = std::malloc(sizeof(BlockHeader) + size);
    if (start == nullptr) {
        throw std::bad_alloc();
    }
    auto* const header = static_cast<BlockHeader*>(start);
    header->counted = counted;
    if (counted) {
        ++state.tally.granted;
    }
    return header + 1;
}

void release(void* const block) noexcept
{
    if (block == nullptr) {
        return;
    }
    BlockHeader* const header = static_cast<BlockHeader*>(block) - 1;
    if (header->counted) {
        ++state.tally.released;
    }
    std::free(header);
}

} // namespace
} // namespace refusing_allocator

// The code under test calls only these: operator new, and operator delete
// with or without the size (g++ passes it, clang++ does not). The standard
// library builds its array and nothrow forms on the plain ones, and its sized
// delete too, but the sanitizers' runtime has a sized delete of its own, which
// would free these blocks as if it had made them. The aligned forms are built
// on neither, so an over-aligned type would go unseen: the test checks that
// Employee is not one.
void* operator new(const std::size_t size)
{
    return refusing_allocator::allocate(size);
}
void operator delete(void* const block) noexcept
{
    refusing_allocator::release(block);
}
void operator delete(void* const block, std::size_t /*size*/) noexcept
{
    refusing_allocator::release(block);
}
