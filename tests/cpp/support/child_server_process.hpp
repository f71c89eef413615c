#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

#include "build_info.hpp"

extern char** environ;

namespace vornak::test {

// A test server of tests/ (`python3 -m <module> ...`) as a child process on free loopback ports.
// It announces "LISTENING <port> <control port>", answers one JSON line per JSON command on its
// control port, and ends when its standard input closes, so it never outlives a crashed test.
class ChildServerProcess {
public:
  // `name` says which server it is in failure messages; `arguments` follow the interpreter's.
  ChildServerProcess(std::string name, std::vector<std::string> arguments) : name_(std::move(name)) {
    std::vector<char*> raw;
    for (auto& a : arguments) {
      raw.push_back(a.data());
    }
    raw.insert(raw.begin(), python_.data());
    raw.push_back(nullptr);

    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, build::sourceRoot);
    const int failed = posix_spawnp(&pid_, python_.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    stdin_ = in[1];
    if (failed != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + python_);
    }
    std::string line;
    try {
      line = readStartupLine(out[0]);
    } catch (...) {
      ::close(out[0]);
      stop();
      throw;
    }
    ::close(out[0]);
    std::istringstream words{line};
    std::string tag;
    unsigned port = 0;
    unsigned controlPort = 0;
    words >> tag >> port >> controlPort;
    port_ = static_cast<std::uint16_t>(port);
    control_.socket.connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(controlPort)});
  }

  ~ChildServerProcess() {
    boost::system::error_code ignored;
    control_.socket.close(ignored);
    stop();
  }

  ChildServerProcess(const ChildServerProcess&) = delete;
  ChildServerProcess& operator=(const ChildServerProcess&) = delete;

  std::uint16_t port() const noexcept { return port_; }

  // Sends one command and returns the answer; a reported error throws std::runtime_error.
  // Blocks the calling thread: a command that needs the client's event loop (streaming) must be
  // sent while that loop runs.
  boost::json::object command(const boost::json::object& request) {
    const auto text = boost::json::serialize(request) + "\n";
    boost::asio::write(control_.socket, boost::asio::buffer(text));
    const auto n = boost::asio::read_until(control_.socket, control_.input, '\n');
    const auto data = control_.input.data();
    std::string line(boost::asio::buffers_begin(data),
                     boost::asio::buffers_begin(data) + static_cast<std::ptrdiff_t>(n));
    control_.input.consume(n);
    auto answer = boost::json::parse(line).as_object();
    if (answer.contains("error")) {
      throw std::runtime_error(name_ + ": " + boost::json::serialize(answer));
    }
    return answer;
  }

private:
  struct Control {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket{context};
    boost::asio::streambuf input;
  };

  std::string readStartupLine(int fd) const {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        throw std::runtime_error(name_ + " did not start within 30 s");
      }
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      char buffer[256];
      const auto n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        throw std::runtime_error(name_ + " ended before it listened: " + line);
      }
      line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  // Closing standard input ends the server; SIGTERM spares the wait for it to notice, and a
  // server stuck past five seconds is killed.
  void stop() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
    if (pid_ <= 0) {
      return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      ::usleep(50000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string name_;
  std::string python_ = VORNAK_TEST_PYTHON;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
  Control control_;
};

}  // namespace vornak::test
