// Wall-clock time for the threat analysis and the file checks, behind an interface so
// that tests drive the time windows with a clock they set.
#pragma once

#include <string>

namespace varto {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1970, with fractions.
    virtual double now() = 0;
    // The local time now as "YYYY-MM-DD HH:MM:SS" (24-hour clock).
    virtual std::string local_timestamp() = 0;
};

class SystemClock final : public Clock {
public:
    double now() override;
    std::string local_timestamp() override;
};

}  // namespace varto
