// `/`: the fleet on one self-contained HTML page (no scripts, fonts or
// styles from elsewhere, so it works on an offline site network). It
// reloads itself; the terminals that need attention come first.
#pragma once

#include <string>

#include "fleet_snapshot.h"

namespace pq640collect {

inline constexpr int kPageRefreshSeconds = 30;

std::string EscapeHtml(const std::string& text);
std::string StatusPage(const FleetSnapshot& snapshot);

}  // namespace pq640collect
