#include "support/utc_time.h"

#include <cstdio>

std::string UtcTimeText(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // The calendar types turn the days since 1970 into a civil date with no
    // call to the C library's non-reentrant gmtime.
    const auto seconds = floor<std::chrono::seconds>(t);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}
