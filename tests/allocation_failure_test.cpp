// Runs the code under test once for every allocation it makes, refusing that
// allocation (or that one and all after it), and checks the exact outcome.
// The allocator that counts and refuses is in refusing_allocator.cpp.

#include "capture.hpp"
#include "employee.hpp"
#include "refusing_allocator.hpp"
#include "transcript.hpp"
#include "unwinding.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// The sized forms of delete, which <new> declares only where the compiler
// passes sizes to delete (g++, clang++ 19; clang++ 14 only with
// -fsized-deallocation). refusing_allocator.cpp defines them either way.
#ifndef __cpp_sized_deallocation
void operator delete(void* block, std::size_t size) noexcept;
void operator delete[](void* block, std::size_t size) noexcept;
void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept;
void operator delete[](void* block, std::size_t size, std::align_val_t alignment) noexcept;
#endif

namespace {

using refusing_allocator::Plan;
using refusing_allocator::Refusal;
using refusing_allocator::Tally;

struct Outcome {
    std::string transcript;
    Tally tally;
};

// Runs `code` with std::cout captured and the allocator armed with `plan`.
template <typename Code> Outcome runArmed(const Plan& plan, Code code)
{
    FixedBuffer out;
    {
        const CoutCapture capture{&out};
        const refusing_allocator::Armed armed{plan, out};
        code();
    }
    return {std::string(out.text()), refusing_allocator::lastTally()};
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
    EXPECT_EQ(outcome.tally.granted, outcome.tally.released)
        << "every granted block must be returned exactly once";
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
    const Outcome reference = runArmed({GetParam()}, demonstrateUnwinding);
    ASSERT_EQ(reference.transcript, completeScenario());
    ASSERT_GE(reference.tally.attempts, 1U) << "the second employee lives on the free store";
    ASSERT_LE(reference.tally.attempts, reference.tally.writtenAtAttempt.size());
    expectBalanced(reference);

    std::size_t refuseAt = 1;
    for (;; ++refuseAt) {
        ASSERT_LT(refuseAt, giveUpAfter);
        SCOPED_TRACE("refusing allocation " + std::to_string(refuseAt));
        const Outcome outcome = runArmed({GetParam(), refuseAt}, demonstrateUnwinding);
        if (outcome.tally.refused == 0) {
            EXPECT_EQ(outcome.transcript, completeScenario());
            expectBalanced(outcome);
            break;
        }
        // Until the refusal the run is the reference run, so the reference
        // shows how far the scenario had got.
        const std::string_view before = std::string_view(reference.transcript)
                                            .substr(0, reference.tally.writtenAtAttempt.at(refuseAt - 1));
        ASSERT_EQ(occurrences(before, "The destructor for "), 0U)
            << "allocation " << refuseAt << " happened after the throw";
        const std::size_t built = occurrences(before, "Created an employee named ");
        EXPECT_EQ(outcome.transcript, scenarioAfterFailure(built));
        expectBalanced(outcome);
    }
    EXPECT_EQ(refuseAt, reference.tally.attempts + 1) << "every allocation point was tried";
}

// Tests the documented case literally: without storage for the second
// employee, Zefra is created and destroyed, the handler reports the
// allocation failure, and the closing note follows.
TEST_P(RefusedAllocation, SecondEmployeeWithoutStorage)
{
    const Outcome outcome = runArmed({GetParam(), 0, sizeof(Employee)}, demonstrateUnwinding);
    EXPECT_GE(outcome.tally.refused, 1U);
    EXPECT_EQ(outcome.transcript, "Created an employee named Zefra\n\n"
                                  "The destructor for Zefra has run....\n\n\n"
                                  "Exception was caught: " +
                                      std::string(std::bad_alloc().what()) +
                                      "\n\n"
                                      "Notice how the objects are destroyed in the reverse order they were "
                                      "created! \n\n\n");
    expectBalanced(outcome);
}

void buildAutomatic(const std::string& name)
{
    const Employee employee{std::string(name)};
}

void buildOnFreeStore(const std::string& name)
{
    const std::unique_ptr<Employee> owner{new Employee(std::string(name))};
}

// The everyday idiom: std::make_unique gives the storage back just the same.
void buildWithMakeUnique(const std::string& name)
{
    const auto owner = std::make_unique<Employee>(std::string(name));
}

struct Placement {
    const char* label;
    void (*build)(const std::string& name);
};

constexpr std::array<Placement, 3> placements{
    {{"automatic", buildAutomatic}, {"free store", buildOnFreeStore}, {"make_unique", buildWithMakeUnique}}};

// Tests that an employee whose name cannot be had announces nothing, now or
// later, that the storage of a free-store one is returned, whether it was made
// by a plain new-expression or by std::make_unique, and that std::bad_alloc
// reaches the caller.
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
            bool badAllocReachedTheCaller = false;
            const Outcome outcome = runArmed({GetParam(), refuseAt}, [&] {
                try {
                    placement.build(longName);
                } catch (const std::bad_alloc&) {
                    badAllocReachedTheCaller = true;
                }
            });
            EXPECT_EQ(badAllocReachedTheCaller, outcome.tally.refused != 0);
            EXPECT_EQ(outcome.tally.granted, outcome.tally.released);
            if (outcome.tally.refused == 0) {
                EXPECT_EQ(outcome.transcript, complete);
                // The argument is built from the caller's string, then copied
                // (not moved) into the field: two allocations at least.
                EXPECT_GE(outcome.tally.attempts, 2U);
                break;
            }
            EXPECT_EQ(outcome.transcript, "");
        }
    }
}

// Each replaceable form of operator new, called as the standard library,
// GoogleTest or a sanitizer's runtime may call it, with one form of operator
// delete each, so that between them they name all twelve of delete's forms.
constexpr std::size_t formSize = 24;
constexpr std::size_t wideAlignment = 4 * __STDCPP_DEFAULT_NEW_ALIGNMENT__;
constexpr std::align_val_t wide{wideAlignment};

struct AllocationForm {
    const char* label;
    bool nothrow; // a refusal gives nullptr rather than std::bad_alloc
    std::size_t alignment;
    void* (*allocate)();
    void (*release)(void* block);
};

constexpr std::size_t plainAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
const std::array<AllocationForm, 12> allocationForms{{
    {"new, delete", false, plainAlignment, [] { return ::operator new(formSize); },
     [](void* block) { ::operator delete(block); }},
    {"new, sized delete", false, plainAlignment, [] { return ::operator new(formSize); },
     [](void* block) { ::operator delete(block, formSize); }},
    {"new[], delete[]", false, plainAlignment, [] { return ::operator new[](formSize); },
     [](void* block) { ::operator delete[](block); }},
    {"new[], sized delete[]", false, plainAlignment, [] { return ::operator new[](formSize); },
     [](void* block) { ::operator delete[](block, formSize); }},
    {"nothrow new, nothrow delete", true, plainAlignment,
     [] { return ::operator new(formSize, std::nothrow); },
     [](void* block) { ::operator delete(block, std::nothrow); }},
    {"nothrow new[], nothrow delete[]", true, plainAlignment,
     [] { return ::operator new[](formSize, std::nothrow); },
     [](void* block) { ::operator delete[](block, std::nothrow); }},
    {"aligned new, aligned delete", false, wideAlignment, [] { return ::operator new(formSize, wide); },
     [](void* block) { ::operator delete(block, wide); }},
    {"aligned new, sized aligned delete", false, wideAlignment, [] { return ::operator new(formSize, wide); },
     [](void* block) { ::operator delete(block, formSize, wide); }},
    {"aligned new[], aligned delete[]", false, wideAlignment, [] { return ::operator new[](formSize, wide); },
     [](void* block) { ::operator delete[](block, wide); }},
    {"aligned new[], sized aligned delete[]", false, wideAlignment,
     [] { return ::operator new[](formSize, wide); },
     [](void* block) { ::operator delete[](block, formSize, wide); }},
    {"aligned nothrow new, aligned nothrow delete", true, wideAlignment,
     [] { return ::operator new(formSize, wide, std::nothrow); },
     [](void* block) { ::operator delete(block, wide, std::nothrow); }},
    {"aligned nothrow new[], aligned nothrow delete[]", true, wideAlignment,
     [] { return ::operator new[](formSize, wide, std::nothrow); },
     [](void* block) { ::operator delete[](block, wide, std::nothrow); }},
}};

// Tests that every form of operator new and operator delete goes through the
// refusing allocator: each is counted, each can be refused, and each block
// comes back, aligned as asked, to a delete that counts it as released. A form
// left to the runtime would go uncounted, and where the runtime's allocator is
// not malloc (the sanitizers', or the aligned forms), its blocks and this
// allocator's would meet the wrong delete.
TEST(RefusingAllocator, CountsAndRefusesEveryForm)
{
    for (const AllocationForm& form : allocationForms) {
        SCOPED_TRACE(form.label);
        const Outcome refused = runArmed({Refusal::OnlyTheNth, 1}, [&] {
            if (form.nothrow) {
                EXPECT_EQ(form.allocate(), nullptr);
            } else {
                EXPECT_THROW(form.allocate(), std::bad_alloc);
            }
        });
        EXPECT_EQ(refused.tally.attempts, 1U);
        EXPECT_EQ(refused.tally.refused, 1U);
        EXPECT_EQ(refused.tally.granted, 0U);

        const Outcome granted = runArmed({}, [&] {
            void* const block = form.allocate();
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % form.alignment, 0U);
            form.release(block);
        });
        EXPECT_EQ(granted.tally.attempts, 1U);
        EXPECT_EQ(granted.tally.granted, 1U);
        EXPECT_EQ(granted.tally.released, 1U);
    }
}

// A block allocated before the allocator was armed and deleted while it is
// armed was never counted as granted, so it is not counted as released
// either: counting it would let it stand in for a block of the code under
// test that leaked.
TEST(RefusingAllocator, CountsOnlyWhatItCountedWhenGranted)
{
    void* const before = ::operator new(formSize);
    const Outcome outcome = runArmed({}, [&] { ::operator delete(before); });
    EXPECT_EQ(outcome.tally.attempts, 0U);
    EXPECT_EQ(outcome.tally.granted, 0U);
    EXPECT_EQ(outcome.tally.released, 0U);
}

// A block this allocator did not make stops the test at its delete, saying
// so, instead of being freed. The block is made up in the middle of a buffer,
// so that reading the header below it reads bytes that are there (below a
// block of another allocator lie that allocator's own bytes, or none that the
// sanitizers let a program read); none of those bytes is zero, so no field of
// the header but the mark can tell it from a block of ours.
TEST(RefusingAllocatorDeathTest, StopsAtABlockItDidNotMake)
{
    // The child runs the test program again up to this statement, instead of
    // a fork from inside it, which GoogleTest advises where threads may run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<unsigned char> buffer(256, 0x5a);
    // (Read through a volatile pointer: the compiler, seeing where it points,
    // would refuse to compile a delete of it.)
    void* volatile const madeUp = &buffer.at(buffer.size() / 2);
    void* const block = madeUp;
    EXPECT_DEATH(::operator delete(block),
                 "refusing_allocator: operator delete was given a block that this allocator did not make");
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedAllocation,
                         testing::Values(Refusal::OnlyTheNth, Refusal::EveryFromTheNth),
                         [](const testing::TestParamInfo<Refusal>& mode) {
                             return mode.param == Refusal::OnlyTheNth ? "OnlyTheNth" : "EveryFromTheNth";
                         });

} // namespace
