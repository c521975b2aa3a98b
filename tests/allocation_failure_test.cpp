// Runs the code under test once for every allocation it makes, refusing that
// allocation (or that one and all after it), and checks the exact outcome.
// The global operator new family is replaced in this executable only, and
// counts or refuses nothing until a test arms it.

#include "capture.hpp"
#include "employee.hpp"
#include "transcript.hpp"
#include "unwinding.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

enum class Refusal { OnlyTheNth, EveryFromTheNth };

struct Allocator {
    bool armed = false;
    Refusal refusal = Refusal::OnlyTheNth;
    std::size_t refuseAt = 0; // 0: refuse nothing
    std::size_t attempts = 0;
    std::size_t refused = 0;
    std::size_t granted = 0;
    std::size_t released = 0;
    // How much of the transcript had been written when each attempt was made.
    const FixedBuffer* transcript = nullptr;
    std::array<std::size_t, 256> writtenAtAttempt{};
};

Allocator allocator;

// Every block carries this header just below the address handed out.
struct alignas(std::max_align_t) BlockHeader {
    void* start;
    bool counted;
};

bool refuseThisAttempt()
{
    ++allocator.attempts;
    if (allocator.attempts <= allocator.writtenAtAttempt.size() && allocator.transcript != nullptr) {
        allocator.writtenAtAttempt.at(allocator.attempts - 1) = allocator.transcript->text().size();
    }
    const bool refuse =
        allocator.refuseAt != 0 &&
        (allocator.attempts == allocator.refuseAt ||
         (allocator.refusal == Refusal::EveryFromTheNth && allocator.attempts > allocator.refuseAt));
    if (refuse) {
        ++allocator.refused;
    }
    return refuse;
}

void* allocate(const std::size_t size, std::size_t alignment) noexcept
{
    const bool counted = allocator.armed;
    if (counted && refuseThisAttempt()) {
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
        ++allocator.granted;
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
        ++allocator.released;
    }
    std::free(header->start);
}

constexpr std::size_t plain = alignof(std::max_align_t);

} // namespace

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

namespace {

// Counts and refuses allocations for as long as it lives; disarms even if the
// code under test lets an exception escape, so that GoogleTest can report it.
class ArmedAllocator {
  public:
    ArmedAllocator() { allocator.armed = true; }
    ~ArmedAllocator() { allocator.armed = false; }
    ArmedAllocator(const ArmedAllocator&) = delete;
    ArmedAllocator& operator=(const ArmedAllocator&) = delete;
    ArmedAllocator(ArmedAllocator&&) = delete;
    ArmedAllocator& operator=(ArmedAllocator&&) = delete;
};

struct Outcome {
    std::string transcript;
    std::size_t attempts = 0;
    std::size_t refused = 0;
    std::size_t granted = 0;
    std::size_t released = 0;
    std::array<std::size_t, 256> writtenAtAttempt{};
};

// Runs `code` with std::cout captured and the allocator armed; the Nth attempt
// (and, if so asked, every later one) is refused. refuseAt 0 refuses none.
template <typename Code> Outcome runArmed(const Refusal refusal, const std::size_t refuseAt, Code code)
{
    FixedBuffer out;
    {
        const CoutCapture capture{&out};
        allocator = Allocator{};
        allocator.refusal = refusal;
        allocator.refuseAt = refuseAt;
        allocator.transcript = &out;
        const ArmedAllocator armed;
        code();
    }
    Outcome outcome;
    outcome.transcript = std::string(out.text());
    outcome.attempts = allocator.attempts;
    outcome.refused = allocator.refused;
    outcome.granted = allocator.granted;
    outcome.released = allocator.released;
    outcome.writtenAtAttempt = allocator.writtenAtAttempt;
    return outcome;
}

std::size_t occurrences(const std::string_view text, const std::string_view piece)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

constexpr std::array<std::string_view, 2> scenarioNames{"Zefra", "Dovanik"};

// What the scenario must print when an allocation fails after `built`
// employees were announced: unwinding destroys exactly those, newest first,
// and the handler reports the allocation failure.
std::string scenarioAfterFailure(const std::size_t built)
{
    std::string expected;
    for (std::size_t index = 0; index < built; ++index) {
        expected += transcript::creation(scenarioNames.at(index));
    }
    for (std::size_t index = built; index > 0; --index) {
        expected += transcript::destruction(scenarioNames.at(index - 1));
    }
    expected += transcript::handler(std::bad_alloc().what());
    expected += transcript::closingNote;
    return expected;
}

std::string completeScenario()
{
    return transcript::creation("Zefra") + transcript::creation("Dovanik") +
           transcript::destruction("Dovanik") + transcript::destruction("Zefra") +
           transcript::handler("Another error by Yov!") + std::string(transcript::closingNote);
}

void expectBalanced(const Outcome& outcome)
{
    EXPECT_EQ(outcome.granted, outcome.released) << "every granted block must be returned exactly once";
    for (const std::string_view name : scenarioNames) {
        EXPECT_EQ(occurrences(outcome.transcript, transcript::creation(name)),
                  occurrences(outcome.transcript, transcript::destruction(name)))
            << "each announced employee must be destroyed exactly once: " << name;
    }
}

constexpr std::size_t giveUpAfter = 200;

class RefusedAllocation : public testing::TestWithParam<Refusal> {};

// Tests the scenario with each of its allocations refused in turn: the
// employees built so far are destroyed, the handler reports std::bad_alloc,
// and the closing note still follows.
TEST_P(RefusedAllocation, ScenarioUnwindsWhatWasBuiltAndReportsTheFailure)
{
    const Outcome reference = runArmed(GetParam(), 0, demonstrateUnwinding);
    ASSERT_EQ(reference.transcript, completeScenario());
    ASSERT_GE(reference.attempts, 1U) << "the second employee lives on the free store";
    ASSERT_LE(reference.attempts, reference.writtenAtAttempt.size());
    expectBalanced(reference);

    std::size_t refuseAt = 1;
    for (;; ++refuseAt) {
        ASSERT_LT(refuseAt, giveUpAfter);
        SCOPED_TRACE("refusing allocation " + std::to_string(refuseAt));
        const Outcome outcome = runArmed(GetParam(), refuseAt, demonstrateUnwinding);
        if (outcome.refused == 0) {
            EXPECT_EQ(outcome.transcript, completeScenario());
            expectBalanced(outcome);
            break;
        }
        // Until the refusal the run is the reference run, so the reference
        // shows how far the scenario had got.
        const std::string_view before =
            std::string_view(reference.transcript).substr(0, reference.writtenAtAttempt.at(refuseAt - 1));
        ASSERT_EQ(occurrences(before, "The destructor for "), 0U)
            << "allocation " << refuseAt << " happened after the throw";
        const std::size_t built = occurrences(before, "Created an employee named ");
        EXPECT_EQ(outcome.transcript, scenarioAfterFailure(built));
        expectBalanced(outcome);
    }
    EXPECT_EQ(refuseAt, reference.attempts + 1) << "every allocation point was tried";
}

void buildAutomatic(const std::string& name)
{
    try {
        const Employee employee{std::string(name)};
    } catch (const std::bad_alloc&) {
    }
}

void buildOnFreeStore(const std::string& name)
{
    try {
        const std::unique_ptr<Employee> owner{new Employee(std::string(name))};
    } catch (const std::bad_alloc&) {
    }
}

struct Placement {
    const char* label;
    void (*build)(const std::string& name);
};

constexpr std::array<Placement, 2> placements{
    {{"automatic", buildAutomatic}, {"free store", buildOnFreeStore}}};

// Tests that an employee whose name cannot be had announces nothing, now or
// later, and that the storage of a free-store one is returned.
TEST_P(RefusedAllocation, EmployeeWithoutItsNameAnnouncesNothing)
{
    // Too long for the string's own small buffer, so every copy needs the free store.
    const std::string longName(100, 'L');
    const std::string complete = transcript::creation(longName) + transcript::destruction(longName);
    for (const Placement& placement : placements) {
        SCOPED_TRACE(placement.label);
        for (std::size_t refuseAt = 1;; ++refuseAt) {
            ASSERT_LT(refuseAt, giveUpAfter);
            SCOPED_TRACE("refusing allocation " + std::to_string(refuseAt));
            const Outcome outcome = runArmed(GetParam(), refuseAt, [&] { placement.build(longName); });
            EXPECT_EQ(outcome.granted, outcome.released);
            if (outcome.refused == 0) {
                EXPECT_EQ(outcome.transcript, complete);
                // The argument is built from the caller's string, then copied
                // (not moved) into the field: two allocations at least.
                EXPECT_GE(outcome.attempts, 2U);
                break;
            }
            EXPECT_EQ(outcome.transcript, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedAllocation,
                         testing::Values(Refusal::OnlyTheNth, Refusal::EveryFromTheNth),
                         [](const testing::TestParamInfo<Refusal>& mode) {
                             return mode.param == Refusal::OnlyTheNth ? "OnlyTheNth" : "EveryFromTheNth";
                         });

} // namespace
