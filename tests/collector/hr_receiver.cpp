/*
 * Runs the receiver script with python3 as a child process. The constructor forks and execs it
 * with a port file and a log in the given directory, then polls the port file for up to 200 × 50
 * ms until it holds a number. The destructor kills and reaps the child. Received reads the log as
 * one JSON object per line.
 */
#include "hr_receiver.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pq640collect::testing {

HrReceiver::HrReceiver(const std::string& dir, const std::vector<std::string>& options) {
  // The process id and a per-process counter keep file names distinct across receivers and across
  // test processes sharing a directory.
  static int count = 0;
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++count);
  const std::string port_file = dir + "/receiver-" + tag + ".port";
  log_ = dir + "/receiver-" + tag + ".log";
  std::vector<std::string> argv_storage{"python3", PQ640_HR_RECEIVER, "--port-file", port_file, "--log", log_};
  argv_storage.insert(argv_storage.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv points into argv_storage's strings, which stay alive until execvp has copied them into
  // the new program.
  for (auto& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    execvp("python3", argv.data());
    // Only reached if exec failed. _exit leaves the child without running the parent's exit
    // handlers or flushing its buffers.
    _exit(127);
  }
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::ifstream in(port_file);
    if (!(in >> port_)) {
      // Setting 0 again keeps the loop going after an empty or partly written file.
      port_ = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (port_ == 0) throw std::runtime_error("the HR receiver did not start");
}

HrReceiver::~HrReceiver() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string HrReceiver::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<nlohmann::json> HrReceiver::Received() const {
  std::vector<nlohmann::json> lines;
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // A line still being written has no newline yet: it is read next time.
  std::size_t start = 0;
  for (std::size_t end = all.find('\n'); end != std::string::npos; start = end + 1, end = all.find('\n', start)) {
    // Blank lines are skipped; every other complete line must parse as JSON or parse throws.
    if (end > start) lines.push_back(nlohmann::json::parse(all.substr(start, end - start)));
  }
  return lines;
}

std::string WriteSecret(const std::string& dir, const std::string& name, const std::string& secret) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << secret;
  // The mode is set after the secret is written.
  chmod(path.c_str(), 0600);
  return path;
}

}  // namespace pq640collect::testing
