#pragma once

#include <chrono>

#include "Platform/Clock.h"
#include "Platform/Json.h"

// Dates in the stored lists are seconds since 1 January 2001 00:00:00 UTC,
// with a fractional part, so that the files keep the form the lists have
// always had.
namespace Fenwix {

inline constexpr std::chrono::seconds ReferenceDateSinceUnixEpoch{978'307'200};

inline double secondsSinceReferenceDate(Platform::Clock::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch() - ReferenceDateSinceUnixEpoch).count();
}

inline Platform::Clock::Date dateFromReferenceSeconds(double seconds) {
    auto sinceEpoch = std::chrono::duration<double>(seconds) + ReferenceDateSinceUnixEpoch;
    return Platform::Clock::Date(std::chrono::round<Platform::Clock::Date::duration>(sinceEpoch));
}

} // namespace Fenwix

template <> struct Platform::Json::Coder<Platform::Clock::Date> {
    static void encode(Value& out, const Platform::Clock::Date& date) {
        Coder<double>::encode(out, Fenwix::secondsSinceReferenceDate(date));
    }
    static Platform::Clock::Date decode(const Value& v, int = 0) {
        double seconds = Coder<double>::decode(v);
        // Far beyond any real date; converting it would overflow the clock's count.
        if (!(seconds > -1e11 && seconds < 1e11))
            fail("date out of range");
        return Fenwix::dateFromReferenceSeconds(seconds);
    }
};
