// Adding a value to a sum of the program's width.  Both widths compute in
// unsigned arithmetic: exact for 64 bits within the store's capacity, and
// wrapping modulo 2^32 for 32 bits, without signed overflow.
#pragma once

#include <cstdint>
#include <type_traits>

template <typename sum_type>
inline void add_value(sum_type& sum, std::int32_t value) {
    using bits = std::make_unsigned_t<sum_type>;
    sum = static_cast<sum_type>(static_cast<bits>(sum) + static_cast<bits>(static_cast<sum_type>(value)));
}

template <typename sum_type>
inline void subtract_value(sum_type& sum, std::int32_t value) {
    using bits = std::make_unsigned_t<sum_type>;
    sum = static_cast<sum_type>(static_cast<bits>(sum) - static_cast<bits>(static_cast<sum_type>(value)));
}
