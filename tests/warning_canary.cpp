// Must not compile where warnings are errors: each case below draws one
// warning of the project's list, named in the comment above it as the
// compilers name it (clang++'s name in brackets where it differs).
// tests/check_warning_canary.sh builds it and checks that each of them stopped
// the compile. Two flags of the list have no case here: -Wcast-align warns
// only on processors that refuse unaligned access, and -Wnull-dereference
// only after optimisation, which a file with errors never reaches.
#include <cstdint>
#include <cstdio>

struct Base {
    virtual void shown(int value);
    virtual ~Base() = default;
};
// draws: overloaded-virtual
struct Derived : Base {
    void shown(double value);
};
// draws: non-virtual-dtor
struct NoVirtualDestructor {
    virtual void shown();
};

// draws: conversion [shorten-64-to-32]
int narrowedFromLong(std::int64_t wide)
{
    return wide;
}

// draws: conversion [implicit-int-conversion]
short narrowedFromInt(int wide)
{
    return wide;
}

// draws: sign-conversion
unsigned withSignChanged(int value)
{
    return value;
}

// draws: double-promotion
double promoted(float value)
{
    return value * 2.0;
}

// draws: old-style-cast
int castTheOldWay(double value)
{
    return (int)value;
}

// draws: format-security
void printsAnything(const char* format)
{
    std::printf(format);
}

// draws: unused-parameter
int unusedParameter(int value, int unused)
{
    return value;
}

// draws: implicit-fallthrough
int fallsThrough(int value)
{
    switch (value) {
    case 0:
        ++value;
    case 1:
        return value;
    default:
        return 0;
    }
}

// draws: shadow
int shadows(int count)
{
    int total = count;
    {
        const int count = 2;
        total += count;
    }
    return total;
}

// draws: unused-variable
// draws: pedantic [zero-length-array]
int main()
{
    int unused = 0;
    int nothing[0] = {};
    return nothing[0] + 1;
}

#if defined(__GNUC__) && !defined(__clang__)
// The warnings that the project asks of g++ alone.

// g++ draws: useless-cast
int castToItsOwnType(int value)
{
    return static_cast<int>(value);
}

// g++ draws: logical-op
bool sameTestTwice(int value)
{
    return value > 0 && value > 0;
}

// g++ draws: duplicated-cond
int sameCondition(int value)
{
    if (value == 1) {
        return 1;
    } else if (value == 1) {
        return 2;
    }
    return 0;
}

// g++ draws: duplicated-branches
int sameBranches(int value)
{
    if (value > 2) {
        value += 3;
    } else {
        value += 3;
    }
    return value;
}

// g++ draws: misleading-indentation
// clang-format off
int misleading(int value)
{
    if (value > 0)
        ++value;
        ++value;
    return value;
}
// clang-format on
#endif
