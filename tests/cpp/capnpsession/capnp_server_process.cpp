#include "capnpsession/capnp_server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "build_info.hpp"

extern char** environ;

namespace vornak::test {

struct CapnpServerProcess::Control {
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket{context};
  boost::asio::streambuf input;
};

namespace {

std::string readStartupLine(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error("the capnp test server did not start within 30 s");
    }
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buffer[256];
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      throw std::runtime_error("the capnp test server ended before it listened: " + line);
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

CapnpServerProcess::CapnpServerProcess(const std::string& schema)
    : control_(std::make_unique<Control>()) {
  std::vector<std::string> argv{"python3", "-m", "tests.capnp_server", "--host", "127.0.0.1",
                                "--port", "0", "--schema", schema};
  std::vector<char*> raw;
  for (auto& a : argv) {
    raw.push_back(a.data());
  }
  raw.push_back(nullptr);

  int out[2];
  int in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The server ends when its standard input closes, so it never outlives a crashed test.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, build::sourceRoot);
  const int failed = posix_spawnp(&pid_, "python3", &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  stdin_ = in[1];
  if (failed != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start python3");
  }
  std::string line;
  try {
    line = readStartupLine(out[0]);
  } catch (...) {
    ::close(out[0]);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw;
  }
  ::close(out[0]);
  std::istringstream words{line};
  std::string tag;
  unsigned port = 0;
  unsigned controlPort = 0;
  words >> tag >> port >> controlPort;
  port_ = static_cast<std::uint16_t>(port);
  control_->socket.connect(
      {boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(controlPort)});
}

CapnpServerProcess::~CapnpServerProcess() {
  control_.reset();
  if (stdin_ >= 0) {
    ::close(stdin_);
  }
  if (pid_ > 0) {
    int status = 0;
    // Closing stdin stops it; a server stuck past that is ended.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        return;
      }
      ::usleep(50000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
}

boost::json::object CapnpServerProcess::command(const boost::json::object& request) {
  const auto text = boost::json::serialize(request) + "\n";
  boost::asio::write(control_->socket, boost::asio::buffer(text));
  const auto n = boost::asio::read_until(control_->socket, control_->input, '\n');
  std::string line(boost::asio::buffers_begin(control_->input.data()),
                   boost::asio::buffers_begin(control_->input.data()) +
                       static_cast<std::ptrdiff_t>(n));
  control_->input.consume(n);
  auto answer = boost::json::parse(line).as_object();
  if (answer.contains("error")) {
    throw std::runtime_error("capnp test server: " + boost::json::serialize(answer));
  }
  return answer;
}

boost::json::array CapnpServerProcess::log() {
  return command({{"cmd", "log"}}).at("log").as_array();
}

}  // namespace vornak::test
