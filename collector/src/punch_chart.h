// Punches per hour over the last week as inline SVG, drawn on the server so
// the page needs no script: a terminal gone quiet is a flat line at the
// bottom where its neighbours still move.
#pragma once

#include <cstdint>
#include <string>

#include "fleet_snapshot.h"

namespace pq640collect {

// A sparkline for a table row: the line alone, scaled to its own peak.
std::string SparklineSvg(const HourCounts& hours, int width, int height);
// The fleet's chart: the line over a filled area, a mark and a label per
// day, and the peak written at the top.
std::string FleetChartSvg(const HourCounts& hours, std::int64_t first_hour, int width, int height);

}  // namespace pq640collect
