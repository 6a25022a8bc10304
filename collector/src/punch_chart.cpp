/*
 * Turns a run of hourly punch counts into inline SVG markup. Points maps the counts onto polyline
 * coordinates scaled to their peak, and both public drawers use it. SparklineSvg draws only that
 * line, red or blue depending on whether the last 24 hours are empty. FleetChartSvg adds a filled
 * area, day marks found by reading each hour in local time, and a peak label. Every coordinate is
 * written with one decimal through Fixed.
 */
#include "punch_chart.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace pq640collect {
namespace {

std::string Fixed(double value) {
  char text[24];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// "x,y x,y ..." for the hours, the peak at `top`, zero at `bottom`.
std::string Points(const HourCounts& hours, double left, double width, double top, double bottom) {
  // The peak is clamped to at least 1 so that an all-zero week divides safely and lies flat on the
  // bottom. Example: with peak 10, top 2 and bottom 18, a count of 5 gives y = 18 - 16*5/10 =
  // 10.0.
  const std::int64_t peak = std::max<std::int64_t>(1, *std::max_element(hours.begin(), hours.end()));
  std::string points;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    // Hours are spread evenly across the width, with the first at `left` and the last at `left +
    // width`.
    const double x = left + width * static_cast<double>(i) / static_cast<double>(hours.size() - 1);
    const double y = bottom - (bottom - top) * static_cast<double>(hours[i]) / static_cast<double>(peak);
    points += Fixed(x) + "," + Fixed(y) + (i + 1 < hours.size() ? " " : "");
  }
  return points;
}

std::int64_t Total(const HourCounts& hours) {
  std::int64_t total = 0;
  for (const auto count : hours) total += count;
  return total;
}

}  // namespace

std::string SparklineSvg(const HourCounts& hours, int width, int height) {
  const std::int64_t total = Total(hours);
  std::string svg = "<svg class=\"spark\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
                    "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                    "\" role=\"img\"><title>" + std::to_string(total) + " punches in 7 days</title>";
  // Punches this week but none in the last day: drawn red, as the eye should stop there.
  const bool quiet = total > 0 && std::all_of(hours.end() - 24, hours.end(), [](std::int64_t n) { return n == 0; });
  // This leaves a one-pixel margin at the sides and two pixels at the top and bottom, so the
  // stroke is not clipped.
  svg += "<polyline fill=\"none\" stroke=\"" + std::string(quiet ? "#dc2626" : "#2563eb") +
         "\" stroke-width=\"1\" points=\"" + Points(hours, 1, width - 2, 2, height - 2) + "\"/></svg>";
  return svg;
}

std::string FleetChartSvg(const HourCounts& hours, std::int64_t first_hour, int width, int height) {
  const double left = 4, right = width - 4, top = 16, bottom = height - 18;
  // Unlike the peak in Points, this one is not clamped, so an all-zero week is labelled "peak 0".
  const std::int64_t peak = *std::max_element(hours.begin(), hours.end());
  std::string svg = "<svg class=\"fleet\" width=\"100%\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" preserveAspectRatio=\"none\" role=\"img\"><title>Punches per hour, whole fleet, last 7 days: " +
                    std::to_string(Total(hours)) + "</title>";
  // A mark at each local midnight, labelled with the day that starts there.
  for (std::size_t i = 0; i < hours.size(); ++i) {
    // first_hour is in seconds since the epoch, and hour i starts i*3600 seconds later.
    // localtime_r reads that instant in the process's zone, so the marks fall on that zone's
    // midnights.
    const std::time_t at = static_cast<std::time_t>(first_hour + static_cast<std::int64_t>(i) * 3600);
    std::tm tm{};
    localtime_r(&at, &tm);
    if (tm.tm_hour != 0) continue;
    const double x = left + (right - left) * static_cast<double>(i) / static_cast<double>(hours.size() - 1);
    char day[16];
    std::strftime(day, sizeof day, "%a %d", &tm);
    svg += "<line x1=\"" + Fixed(x) + "\" y1=\"" + Fixed(top) + "\" x2=\"" + Fixed(x) + "\" y2=\"" + Fixed(bottom) +
           "\" stroke=\"#cbd5e1\"/><text x=\"" + Fixed(x + 3) + "\" y=\"" + Fixed(height - 5) +
           "\" font-size=\"11\" fill=\"#475569\">" + day + "</text>";
  }
  const std::string points = Points(hours, left, right - left, top, bottom);
  // The polygon runs from the bottom-left corner through the line's points to the bottom-right
  // corner, which closes the area under the curve. The polyline with the same points is then drawn
  // over it.
  svg += "<polygon fill=\"#bfdbfe\" points=\"" + Fixed(left) + "," + Fixed(bottom) + " " + points + " " + Fixed(right) +
         "," + Fixed(bottom) + "\"/>";
  svg += "<polyline fill=\"none\" stroke=\"#1d4ed8\" stroke-width=\"1.5\" points=\"" + points + "\"/>";
  svg += "<text x=\"" + Fixed(left) + "\" y=\"11\" font-size=\"11\" fill=\"#475569\">peak " + std::to_string(peak) +
         " punches/hour</text></svg>";
  return svg;
}

}  // namespace pq640collect
