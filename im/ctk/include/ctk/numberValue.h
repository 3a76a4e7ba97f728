// NumberValue: a small holder for the integer widths the protocol uses, and
// the conversion of a JSON number's text into an integer of a given width.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace ctk {

class NumberValue {
  public:
    NumberValue() = default;
    template <class T, class = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    explicit NumberValue(T value)
        : bits_(static_cast<std::uint64_t>(value)), signed_(std::is_signed_v<T>) {}

    // The value converted to T with the usual integer conversion (modulo 2^width).
    template <class T>
    T as() const {
        return static_cast<T>(bits_);
    }
    bool isSigned() const { return signed_; }
    bool operator==(const NumberValue&) const = default;

    // Reads an integer from a number's text, like a formatted extraction:
    // leading white space is skipped, then an optional sign and decimal digits
    // are taken up to the first other character, so "12.9" gives 12 and "1e3"
    // gives 1. For an unsigned T a minus sign gives the value modulo 2^width
    // ("-1" is 65535 as uint16_t). No digit, or a magnitude outside T's range:
    // out = 0 and false. 8-bit targets are read as 16-bit values of the same
    // signedness and keep their low 8 bits ("300" gives 44).
    template <class T>
    static bool fromText(std::string_view text, T& out);

  private:
    // Magnitude of the leading decimal integer; false when there is no digit or
    // it exceeds limit. negative reports a leading minus sign.
    static bool scan(std::string_view text, std::uint64_t limit, std::uint64_t& magnitude,
                     bool& negative);

    std::uint64_t bits_ = 0;
    bool signed_ = true;
};

template <class T>
bool NumberValue::fromText(std::string_view text, T& out) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "integer targets only");
    if constexpr (sizeof(T) == 1) {
        using Wide = std::conditional_t<std::is_signed_v<T>, std::int16_t, std::uint16_t>;
        Wide wide = 0;
        const bool ok = fromText(text, wide);
        out = static_cast<T>(wide);
        return ok;
    } else {
        using U = std::make_unsigned_t<T>;
        constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<T>::max());
        // A signed type holds one more negative value than positive ones.
        std::uint64_t magnitude = 0;
        bool negative = false;
        const std::uint64_t limit = std::is_signed_v<T> ? kMax + 1 : kMax;
        if (!scan(text, limit, magnitude, negative) ||
            (std::is_signed_v<T> && !negative && magnitude > kMax)) {
            out = 0;
            return false;
        }
        const U bits = static_cast<U>(magnitude);
        out = static_cast<T>(negative ? static_cast<U>(U(0) - bits) : bits);
        return true;
    }
}

}  // namespace ctk
