// Times as people read them in messages, titles and progress lines.
#ifndef QUILLMERE_REPORT_TIME_TEXT_H
#define QUILLMERE_REPORT_TIME_TEXT_H

#include <string>

// "M:SS", or "H:MM:SS" from an hour on; negative times read as 0:00.
std::string FormatClock(double seconds);
// The same with tenths: "M:SS.t" or "H:MM:SS.t", rounded down.
std::string FormatClockTenths(double seconds);

#endif
