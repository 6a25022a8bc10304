/*
 * Reads /metrics text. Sample finds one series by its exact name and parses the number after it.
 * PromtoolProblems writes the text to a file and runs promtool's check on it, returning nothing
 * when promtool is absent and the report's text when the check fails.
 */
#include "metrics_check.h"

#include <cstdlib>
#include <fstream>

#include "collector_process.h"

namespace pq640collect::testing {

std::optional<double> Sample(const std::string& metrics, const std::string& series) {
  // The leading newline and trailing space make the match exact, so a longer name that begins with
  // the series is not taken instead.
  const auto at = metrics.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(metrics.substr(at + series.size() + 2));
}

std::optional<std::string> PromtoolProblems(const std::string& text, const std::string& dir) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string file = dir + "/metrics.txt";
  {
    std::ofstream out(file);
    out << text;
  }
  const std::string report = dir + "/promtool.txt";
  const int status = std::system(("promtool check metrics < " + file + " > " + report + " 2>&1").c_str());
  // Both files in dir are overwritten on each call.
  return status == 0 ? std::string() : "promtool: " + ReadFile(report);
}

}  // namespace pq640collect::testing
