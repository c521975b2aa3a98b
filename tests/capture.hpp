#pragma once

#include <array>
#include <cstddef>
#include <iostream>
#include <streambuf>
#include <string_view>

// Sends everything written to std::cout into another buffer for as long as it
// lives, and gives std::cout its own buffer back even if a test throws.
class CoutCapture {
  public:
    explicit CoutCapture(std::streambuf* into) : previous(std::cout.rdbuf(into)) {}
    ~CoutCapture() { std::cout.rdbuf(previous); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    CoutCapture(CoutCapture&&) = delete;
    CoutCapture& operator=(CoutCapture&&) = delete;

  private:
    std::streambuf* previous;
};

// A stream buffer over fixed storage: writing to it never allocates, so it can
// record a transcript while every allocation is being counted or refused.
class FixedBuffer : public std::streambuf {
  public:
    FixedBuffer() { setp(storage.data(), storage.data() + storage.size()); }

    [[nodiscard]] std::string_view text() const
    {
        return {pbase(), static_cast<std::size_t>(pptr() - pbase())};
    }

  private:
    std::array<char, 4096> storage{};
};
