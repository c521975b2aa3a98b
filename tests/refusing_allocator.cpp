#include "refusing_allocator.hpp"

#include <cstddef>
#include <cstdint>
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

// Every block carries this header just below the address handed out.
struct alignas(std::max_align_t) BlockHeader {
    void* start;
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

void* allocate(const std::size_t size, std::size_t alignment) noexcept
{
    const bool counted = state.armed;
    if (counted && refuseThisAttempt(size)) {
        return nullptr;
    }
    if (alignment < alignof(BlockHeader)) {
        alignment = alignof(BlockHeader);
    }
    void* const start = std::malloc(sizeof(BlockHeader) + alignment + size);
    if (start == nullptr) {
        return nullptr;
    }
    // NOLINTBEGIN(performance-no-int-to-ptr)
    const std::uintptr_t lowest = reinterpret_cast<std::uintptr_t>(start) + sizeof(BlockHeader);
    void* const block = reinterpret_cast<void*>((lowest + alignment - 1) & ~(alignment - 1));
    // NOLINTEND(performance-no-int-to-ptr)
    BlockHeader* const header = static_cast<BlockHeader*>(block) - 1;
    header->start = start;
    header->counted = counted;
    if (counted) {
        ++state.tally.granted;
    }
    return block;
}

void* allocateOrThrow(const std::size_t size, const std::size_t alignment)
{
    void* const block = allocate(size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void release(void* const block) noexcept
{
    if (block == nullptr) {
        return;
    }
    const BlockHeader* const header = static_cast<BlockHeader*>(block) - 1;
    if (header->counted) {
        ++state.tally.released;
    }
    std::free(header->start);
}

constexpr std::size_t plain = alignof(std::max_align_t);

} // namespace
} // namespace refusing_allocator

using refusing_allocator::allocate;
using refusing_allocator::allocateOrThrow;
using refusing_allocator::plain;
using refusing_allocator::release;

void* operator new(std::size_t size)
{
    return allocateOrThrow(size, plain);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size, plain);
}
void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept
{
    return allocate(size, plain);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*unused*/) noexcept
{
    return allocate(size, plain);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t& /*unused*/) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& /*unused*/) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept
{
    release(block);
}
void operator delete[](void* block) noexcept
{
    release(block);
}
void operator delete(void* block, std::size_t /*unused*/) noexcept
{
    release(block);
}
void operator delete[](void* block, std::size_t /*unused*/) noexcept
{
    release(block);
}
void operator delete(void* block, const std::nothrow_t& /*unused*/) noexcept
{
    release(block);
}
void operator delete[](void* block, const std::nothrow_t& /*unused*/) noexcept
{
    release(block);
}
void operator delete(void* block, std::align_val_t /*unused*/) noexcept
{
    release(block);
}
void operator delete[](void* block, std::align_val_t /*unused*/) noexcept
{
    release(block);
}
void operator delete(void* block, std::size_t /*unused*/, std::align_val_t /*unused*/) noexcept
{
    release(block);
}
void operator delete[](void* block, std::size_t /*unused*/, std::align_val_t /*unused*/) noexcept
{
    release(block);
}
void operator delete(void* block, std::align_val_t /*unused*/, const std::nothrow_t& /*unused*/) noexcept
{
    release(block);
}
void operator delete[](void* block, std::align_val_t /*unused*/, const std::nothrow_t& /*unused*/) noexcept
{
    release(block);
}
