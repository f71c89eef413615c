#include "emulator_process.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "build_info.hpp"

extern char** environ;

namespace vornak::test {

namespace {

// One line, read byte by byte so that nothing after it is consumed.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  return line;
}

}  // namespace

EmulatorProcess::EmulatorProcess(const std::string& scenario) {
  std::vector<std::string> args = {VORNAK_TEST_PYTHON, "-m", "tests.emulator", "--port", "0", "--control-port", "0",
                                   "--scenario", scenario};
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> variables = {std::string("PYTHONPATH=") + build::sourceRoot};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::string(*variable).rfind("PYTHONPATH=", 0) != 0) {
      variables.emplace_back(*variable);
    }
  }
  std::vector<char*> envp;
  for (auto& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);

  int ends[2];
  if (::pipe(ends) != 0) {
    throw std::runtime_error("no pipe for the emulator");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  output_ = ends[0];
  if (spawned != 0) {
    pid_ = 0;
    throw std::runtime_error("the emulator could not be started");
  }
  const std::string line = readLine(output_);
  unsigned port = 0;
  unsigned controlPort = 0;
  if (std::sscanf(line.c_str(), "LISTENING %u %u", &port, &controlPort) != 2) {
    throw std::runtime_error("the emulator did not start: " + line);
  }
  port_ = static_cast<uint16_t>(port);
  controlPort_ = static_cast<uint16_t>(controlPort);
}

EmulatorProcess::~EmulatorProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) {
    ::close(output_);
  }
}

std::string EmulatorProcess::control(const std::string& command) const {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(controlPort_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  const std::string line = command + "\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    reply = readLine(fd);
  }
  ::close(fd);
  return reply;
}

}  // namespace vornak::test
