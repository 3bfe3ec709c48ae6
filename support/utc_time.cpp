/*
 * Writes a time point as ISO 8601 text in UTC; both public functions go through Format and differ
 * only in whether milliseconds are shown.
 */
#include "support/utc_time.h"

#include <cstdio>

namespace {

std::string Format(std::chrono::system_clock::time_point t, bool millis) {
    using namespace std::chrono;
    // The calendar types turn the days since 1970 into a civil date with no
    // call to the C library's non-reentrant gmtime.
    const auto seconds = floor<std::chrono::seconds>(t);
    // floor rounds down before 1970 too, so the time of day stays non-negative: -1 s is day -1
    // plus 86399 s, 23:59:59.
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{seconds - day};
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                                int(time.minutes().count()), int(time.seconds().count()));
    const auto ms = duration_cast<milliseconds>(t - seconds).count();
    // Padded to three digits: 5 ms gives .005Z, not .5Z.
    if (millis) std::snprintf(text + n, sizeof text - n, ".%03dZ", int(ms));
    else std::snprintf(text + n, sizeof text - n, "Z");
    return text;
}

}  // namespace

std::string UtcTimeText(std::chrono::system_clock::time_point t) { return Format(t, false); }

std::string UtcTimeTextMs(std::chrono::system_clock::time_point t) { return Format(t, true); }
