/*
 * Keeps set membership in a single unsigned integer, so union, difference and intersection (+, -
 * and *) are one bitwise step each and return new sets. Include and Exclude change the set in
 * place, and Bit supplies the mask they share with Contains.
 */
#pragma once
// A set over a small enumeration, one bit per member. Storage picks the width
// where a layout is fixed (a one-byte set uses std::uint8_t).

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace swivlet {

template <class E, std::unsigned_integral Storage = std::uint32_t>
requires std::is_enum_v<E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members) {
    for (E m : members) Include(m);
  }

  constexpr void Include(E m) { FBits = static_cast<Storage>(FBits | Bit(m)); }
  constexpr void Exclude(E m) { FBits = static_cast<Storage>(FBits & ~Bit(m)); }
  constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr void Clear() { FBits = 0; }
  constexpr Storage Bits() const { return FBits; }
  // The bits are taken unchecked; those matching no enumerator still count in Empty and ==.
  static constexpr TSet FromBits(Storage bits) {
    TSet s;
    s.FBits = bits;
    return s;
  }

  constexpr TSet operator+(TSet o) const { return FromBits(static_cast<Storage>(FBits | o.FBits)); }
  constexpr TSet operator-(TSet o) const { return FromBits(static_cast<Storage>(FBits & ~o.FBits)); }
  constexpr TSet operator*(TSet o) const { return FromBits(static_cast<Storage>(FBits & o.FBits)); }
  friend constexpr bool operator==(TSet, TSet) = default;

 private:
  // The enumerator's value must be below the bit width of Storage. With std::uint8_t, value 8
  // shifts to 256, which the cast cuts to 0, so Include would add nothing.
  static constexpr Storage Bit(E m) {
    const auto index = static_cast<unsigned>(m);
    return static_cast<Storage>(Storage{1} << index);
  }
  Storage FBits = 0;
};

}  // namespace swivlet
