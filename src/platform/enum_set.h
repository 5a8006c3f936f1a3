#pragma once
// A small set of enumerators (at most 64), kept as a bit word: the option sets of the
// components and the step sets of their sequences.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace platform {

template <typename E, std::size_t N>
class TEnumSet {
    static_assert(N <= 64, "TEnumSet holds at most 64 enumerators");

  public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> items) {
        for (E e : items) insert(e);
    }

    constexpr bool contains(E e) const { return (FBits & bit(e)) != 0; }
    constexpr void insert(E e) { FBits |= bit(e); }
    constexpr void erase(E e) { FBits &= ~bit(e); }
    constexpr void clear() { FBits = 0; }
    constexpr bool empty() const { return FBits == 0; }
    constexpr std::uint64_t bits() const { return FBits; }

    friend constexpr bool operator==(TEnumSet a, TEnumSet b) { return a.FBits == b.FBits; }
    friend constexpr TEnumSet operator|(TEnumSet a, TEnumSet b) {
        a.FBits |= b.FBits;
        return a;
    }

  private:
    static constexpr std::uint64_t bit(E e) {
        return static_cast<std::size_t>(e) < N ? std::uint64_t{1} << static_cast<unsigned>(e) : 0;
    }
    std::uint64_t FBits = 0;
};

}  // namespace platform
