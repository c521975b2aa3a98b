#include "refusing_allocator.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
// a block is counted as released only if it was counted when granted, and so
// that a block this allocator did not make is caught at its delete rather
// than freed. Its size keeps what follows it as aligned as the header itself.
struct alignas(std::max_align_t) BlockHeader {
    std::uint32_t mark;
    bool counted;
    void* start; // what malloc returned, which free must be given back
};
constexpr std::uint32_t ownMark = 0x52'45'46'55; // "REFU"

bool refuseThisAttempt(const std::size_t size) noexcept
{
    Tally& tally = state.tally;
    ++tally.attempts;
    if (tally.attempts <= tally.writtenAtAttempt.size() && state.transcript != nullptr) {
        tally.writtenAtAttempt[tally.attempts - 1] = state.transcript->text().size();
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

// The block for one request, aligned to `requested` (a power of two), or
// nullptr if it is refused or malloc has no memory left.
void* allocate(const std::size_t size, const std::size_t requested) noexcept
{
    const bool counted = state.armed;
    const std::size_t alignment = std::max(requested, alignof(BlockHeader));
    if (counted && refuseThisAttempt(size)) {
        return nullptr;
    }
    // Room for the header, and for moving the block up to its alignment.
    const std::size_t overhead = sizeof(BlockHeader) + alignment - 1;
    if (size > SIZE_MAX - overhead) {
        return nullptr;
    }
    void* const start = std::malloc(overhead + size);
    if (start == nullptr) {
        return nullptr;
    }
    // The first address after the header that is aligned: the slack makes
    // sure there is one.
    void* block = static_cast<char*>(start) + sizeof(BlockHeader);
    std::size_t space = alignment - 1 + size;
    std::align(alignment, size, block, space);
    BlockHeader* const header = static_cast<BlockHeader*>(block) - 1;
    *header = BlockHeader{ownMark, counted, start};
    if (counted) {
        ++state.tally.granted;
    }
    // cppcheck-suppress memleak ; the header keeps start, which release() frees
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
    BlockHeader* const header = static_cast<BlockHeader*>(block) - 1;
    if (header->mark != ownMark) {
        // Another allocator made this block: freeing it here would corrupt
        // the heap, quietly or later, so the test stops now.
        std::fputs("refusing_allocator: operator delete was given a block that this allocator did not make\n",
                   stderr);
        std::abort();
    }
    if (header->counted) {
        ++state.tally.released;
    }
    std::free(header->start);
}

constexpr std::size_t plainAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

std::size_t alignmentOf(const std::align_val_t alignment)
{
    return static_cast<std::size_t>(alignment);
}

} // namespace
} // namespace refusing_allocator

// Every replaceable form of operator new and operator delete is replaced, so
// that no block of this allocator reaches another's delete, and no other's
// block reaches this delete, whichever form a caller picks: the code under
// test (new and delete, sized or not, depending on the compiler), the
// standard library (its temporary buffers use the nothrow new and the sized
// delete), GoogleTest, or the sanitizers' runtime, whose own forms allocate
// from the sanitizer's heap. Every form counts, and every form can be refused.
namespace ra = refusing_allocator;

void* operator new(const std::size_t size)
{
    return ra::allocateOrThrow(size, ra::plainAlignment);
}
void* operator new[](const std::size_t size)
{
    return ra::allocateOrThrow(size, ra::plainAlignment);
}
void* operator new(const std::size_t size, const std::nothrow_t& /*unused*/) noexcept
{
    return ra::allocate(size, ra::plainAlignment);
}
void* operator new[](const std::size_t size, const std::nothrow_t& /*unused*/) noexcept
{
    return ra::allocate(size, ra::plainAlignment);
}
void* operator new(const std::size_t size, const std::align_val_t alignment)
{
    return ra::allocateOrThrow(size, ra::alignmentOf(alignment));
}
void* operator new[](const std::size_t size, const std::align_val_t alignment)
{
    return ra::allocateOrThrow(size, ra::alignmentOf(alignment));
}
void* operator new(const std::size_t size, const std::align_val_t alignment,
                   const std::nothrow_t& /*unused*/) noexcept
{
    return ra::allocate(size, ra::alignmentOf(alignment));
}
void* operator new[](const std::size_t size, const std::align_val_t alignment,
                     const std::nothrow_t& /*unused*/) noexcept
{
    return ra::allocate(size, ra::alignmentOf(alignment));
}

void operator delete(void* const block) noexcept
{
    ra::release(block);
}
void operator delete[](void* const block) noexcept
{
    ra::release(block);
}
void operator delete(void* const block, std::size_t /*size*/) noexcept
{
    ra::release(block);
}
void operator delete[](void* const block, std::size_t /*size*/) noexcept
{
    ra::release(block);
}
void operator delete(void* const block, const std::nothrow_t& /*unused*/) noexcept
{
    ra::release(block);
}
void operator delete[](void* const block, const std::nothrow_t& /*unused*/) noexcept
{
    ra::release(block);
}
void operator delete(void* const block, std::align_val_t /*alignment*/) noexcept
{
    ra::release(block);
}
void operator delete[](void* const block, std::align_val_t /*alignment*/) noexcept
{
    ra::release(block);
}
void operator delete(void* const block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept
{
    ra::release(block);
}
void operator delete[](void* const block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept
{
    ra::release(block);
}
void operator delete(void* const block, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*unused*/) noexcept
{
    ra::release(block);
}
void operator delete[](void* const block, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*unused*/) noexcept
{
    ra::release(block);
}
