// Reading /metrics text in the tests: one sample's value, and promtool's
// verdict on the whole.
#pragma once

#include <optional>
#include <string>

namespace pq640collect::testing {

// A sample's value in /metrics text; nothing when the sample is absent.
std::optional<double> Sample(const std::string& metrics, const std::string& series);

// promtool's verdict on the text ("" when it has nothing to say), or nothing
// when promtool is not installed. Writes its files into `dir`.
std::optional<std::string> PromtoolProblems(const std::string& text, const std::string& dir);

}  // namespace pq640collect::testing
