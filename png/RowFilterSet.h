// The PNG filter types (TRowFilter) and a set of them (TRowFilters), as the writer's setting holds it.
#pragma once

#include <cstdint>
#include <initializer_list>

// PNG filter types; a set of them is a byte with bit i for type i.
enum TRowFilter : std::uint8_t { rfNone = 0, rfSub = 1, rfUp = 2, rfAverage = 3, rfPaeth = 4 };

class TRowFilters {
 public:
  constexpr TRowFilters() = default;
  constexpr TRowFilters(std::initializer_list<TRowFilter> filters) {
    for (TRowFilter f : filters) bits_ |= static_cast<std::uint8_t>(1u << f);
  }
  static constexpr TRowFilters FromBits(std::uint8_t bits) {
    TRowFilters set;
    set.bits_ = bits;
    return set;
  }
  constexpr bool Contains(int filterType) const { return (bits_ >> filterType) & 1u; }
  constexpr bool IsEmpty() const { return bits_ == 0; }
  constexpr std::uint8_t Bits() const { return bits_; }
  constexpr bool operator==(const TRowFilters&) const = default;

 private:
  std::uint8_t bits_ = 0;
};
