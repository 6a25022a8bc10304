// Delivering one alert: the command with the event in its environment, the
// webhook with the same as JSON. Both bounded in time; a failure is logged
// and reported, never thrown, so collection goes on whatever an alert does.
#pragma once

#include "alert_plan.h"
#include "config_file.h"

namespace pq640collect {

// The longest a command or a webhook may take before it counts as failed.
inline constexpr int kAlertCommandSeconds = 30;
inline constexpr long kAlertWebhookSeconds = 10;

// The webhook's body: {"kind", "terminal" or "sink", "message"}, as the command's
// PQ640_ALERT_KIND, PQ640_ALERT_TERMINAL or PQ640_ALERT_SINK and PQ640_ALERT_MESSAGE.
std::string AlertJson(const AlertEvent& event);

// True when every configured channel took the event.
bool DeliverAlert(const AlertConfig& config, const AlertEvent& event);

}  // namespace pq640collect
