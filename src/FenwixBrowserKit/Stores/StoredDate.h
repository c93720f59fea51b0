#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>

#include "Platform/Clock.h"
#include "Platform/Json.h"

// Dates in the stored lists are seconds since 1 January 2001 00:00:00 UTC,
// with a fractional part, so that the files keep the form the lists have
// always had.
namespace Fenwix {

inline constexpr std::chrono::seconds ReferenceDateSinceUnixEpoch{978'307'200};

// Whole seconds and the fraction are converted apart: a count of nanoseconds
// since 1970 does not fit in a double exactly, so converting it whole would
// move a stored date by up to a few hundred nanoseconds on every round trip.
inline double secondsSinceReferenceDate(Platform::Clock::Date date) {
    using namespace std::chrono;
    auto since = date.time_since_epoch() - ReferenceDateSinceUnixEpoch;
    auto whole = floor<seconds>(since);
    return static_cast<double>(whole.count()) + duration<double>(since - whole).count();
}

inline Platform::Clock::Date dateFromReferenceSeconds(double value) {
    using namespace std::chrono;
    double whole = std::floor(value);
    auto fraction = round<Platform::Clock::Date::duration>(duration<double>(value - whole));
    return Platform::Clock::Date(seconds(static_cast<int64_t>(whole)) + ReferenceDateSinceUnixEpoch +
                                 fraction);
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
