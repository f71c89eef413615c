// Speed and memory of the whole compile driver on generated WQTSG programs of 1,000 to 100,000
// lines, one table per shape of program: plain statements (declarations, arithmetic, branches
// and loops playing a few dozen waves), unique cvar declarations, one distinct wave per two
// lines, one user function per two lines (defined, then called once), a compile-time and a
// run-time switch with one case per line, nested loops, many var variables, one long
// if/else-if chain, one long sum, run-time chains of sums, of && and || and of mixed operators
// over vars, a run-time switch that plays a wave in every case, an unrolled loop growing a
// string, two-channel plays in run-time branches, info with widths, string joins, plays of CSV
// wave files and one long vect. For each size: CPU seconds, the wall-clock seconds of the same runs, microseconds per
// line (CPU), the peak memory of the process and the growth exponent between neighbouring sizes;
// parsing alone as the floor for the plain statements;
// then 10,000 lines again with the timing analysis switched on, and how long waves too large
// for wave memory take to be refused. Each size is measured as the best of three compilations
// (one at 100,000 lines), each in a child process of its own. The load average of the machine
// is printed with each table: on a shared machine the wall clock counts the other work too.
// Programs beyond the instruction memory are compiled to the end and refused there (or, 64 times
// beyond it, where that is seen); their time counts all the same. Run on demand:
//   build/bench/bench_mivo_compile_driver [shape [lines]]
//   build/bench/bench_mivo_compile_driver fib N
//   build/bench/bench_mivo_compile_driver gaps [lines [shape | fifo | texts]]
// With a shape it measures that shape's table alone; with a line count as well it compiles that
// one size once, for a profiler; "fib N" computes fib(N) by recursion at compile time once;
// "gaps" compiles every shape (50,000 lines by default), a large FIFO wave, operations on long
// waves, a text too long to compile and the longest texts of empty statements, empty blocks,
// vect values and case labels with a cancel callback that never cancels, and prints
// the longest stretch of work between two of its questions (with a shape, of that shape alone;
// "fifo" and "texts" the FIFO waves or the texts alone).
#include <execinfo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/AWGCompiler.hpp"
#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "mivo_program_shapes.hpp"

namespace {

using vornak::bench::Shape;
using vornak::bench::shapes;
using vornak::bench::plainProgram;

vornak::AWGCompilerConfig config(bool timing) {
  vornak::AWGCompilerConfig c;
  c.deviceType = vornak::AWG_DEVICE_MORSK_SG;
  c.sampleFormat = vornak::SAMPLE_FORMAT_PALLUN16;
  // As the front door sets it for this device type.
  c.directMemoryPlay = 1;
  c.maxUnrollIterations = 131072;
  c.timingOutput = timing ? 1 : 0;
  return c;
}

// CPU seconds of this process: on a machine shared with other work they vary far less than
// the wall clock, and the compiler runs on one thread.
double secondsOf(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double cpuNow() { return secondsOf(CLOCK_PROCESS_CPUTIME_ID); }
double wallNow() { return secondsOf(CLOCK_MONOTONIC); }

// The machine's load average over the last minute.
double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// CPU seconds of the best of `runs` compilations, and in `wall` the best wall-clock seconds;
// `refusal` is the failure's text, if any.
double compileSeconds(const std::string& text, bool timing, int runs, std::size_t& words,
                      std::string& refusal, double* wall = nullptr,
                      const std::vector<std::string>& waveFiles = {}) {
  double best = 1e30;
  double bestWall = 1e30;
  for (int i = 0; i < runs; ++i) {
    const vornak::AWGCompilerConfig c = config(timing);
    vornak::AWGCompiler compiler(c);
    const double start = cpuNow();
    const double wallStart = wallNow();
    refusal.clear();
    try {
      compiler.addWaveforms(waveFiles);
      compiler.compileString(text);
    } catch (const std::exception& e) {
      refusal = e.what();
      if (refusal.find("generating assembly") == std::string::npos) {
        refusal += ": " + compiler.getCompileReport().substr(0, 200);
      }
    }
    best = std::min(best, cpuNow() - start);
    bestWall = std::min(bestWall, wallNow() - wallStart);
    words = compiler.getOpcode().size();
  }
  if (wall != nullptr) {
    *wall = bestWall;
  }
  return best;
}

long peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

double parseSeconds(const std::string& text, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const vornak::AWGCompilerConfig c = config(false);
    const vornak::DeviceConstants constants = vornak::getDeviceConstants(c.deviceType);
    auto wavetable = std::make_shared<vornak::Wavetable>(constants, 0, 0, "");
    vornak::Compiler compiler(c, constants, wavetable);
    const double start = cpuNow();
    compiler.parse(text);
    best = std::min(best, cpuNow() - start);
  }
  return best;
}

// One compilation measured in a child process of its own, so that every run of every size
// starts from the same heap, as a program that compiles once does: a process that compiled
// before keeps its heap grown or trimmed, so a second run of a small program would find its
// pages ready while one of a large program (whose blocks go back to the system) would not.
struct Measured {
  double seconds = 0;
  double wall = 0;
  double parse = 0;
  std::size_t words = 0;
  long peak = 0;
  bool refused = false;
  char refusal[160] = {};
};

Measured measureInChild(const std::string& text, bool floor,
                        const std::vector<std::string>& waveFiles) {
  int channel[2];
  if (pipe(channel) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    Measured m;
    std::string refusal;
    m.seconds = compileSeconds(text, false, 1, m.words, refusal, &m.wall, waveFiles);
    m.refused = !refusal.empty();
    std::strncpy(m.refusal, refusal.c_str(), sizeof m.refusal - 1);
    m.parse = floor ? parseSeconds(text, 1) : 0.0;
    m.peak = peakMegabytes();
    const ssize_t written = write(channel[1], &m, sizeof m);
    _exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
  }
  close(channel[1]);
  Measured m;
  const ssize_t got = read(channel[0], &m, sizeof m);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (child < 0 || got != static_cast<ssize_t>(sizeof m) || status != 0) {
    throw std::runtime_error("measuring child failed");
  }
  return m;
}

// The best of `runs` children's compilations.
Measured measureBestOf(const std::string& text, bool floor, int runs,
                       const std::vector<std::string>& waveFiles) {
  Measured best = measureInChild(text, floor, waveFiles);
  for (int i = 1; i < runs; ++i) {
    const Measured m = measureInChild(text, floor, waveFiles);
    best.seconds = std::min(best.seconds, m.seconds);
    best.wall = std::min(best.wall, m.wall);
    best.parse = std::min(best.parse, m.parse);
    best.peak = std::max(best.peak, m.peak);
  }
  return best;
}

// The wave files a shape plays: written once into a folder of their own, which is registered.
std::vector<std::string> waveFilesOf(const Shape& shape) {
  if (!shape.waveFiles) {
    return {};
  }
  static std::string folder;
  if (folder.empty()) {
    char name[] = "/tmp/mivo_bench_waves_XXXXXX";
    if (mkdtemp(name) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    folder = name;
    for (int i = 0; i < vornak::bench::WAVE_FILES; ++i) {
      std::ofstream(folder + "/f" + std::to_string(i) + ".csv") << vornak::bench::waveFileText(i);
    }
  }
  return {folder};
}

void table(const Shape& shape) {
  const std::vector<int> sizes{1000, 10000, 50000, 100000};
  std::vector<double> seconds;
  std::vector<double> walls;
  std::printf("%s (load average %.1f)\n%8s %8s %10s %10s %10s %8s %14s  %s\n", shape.title,
              loadAverage(), "lines", "words", "CPU s", "wall s", "us/line", "peak MB",
              shape.floor ? "parse us/line" : "", "growth");
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const int lines = sizes[k];
    const Measured m = measureBestOf(shape.make(lines), shape.floor, lines >= 100000 ? 1 : 3,
                                     waveFilesOf(shape));
    seconds.push_back(m.seconds);
    walls.push_back(m.wall);
    std::printf("%8d %8zu %10.3f %10.3f %10.2f %8ld", lines, m.words, m.seconds, m.wall,
                1e6 * m.seconds / lines, m.peak);
    if (shape.floor) {
      std::printf(" %14.2f", 1e6 * m.parse / lines);
    } else {
      std::printf(" %14s", "");
    }
    if (k > 0) {
      std::printf("  n^%.2f", std::log(m.seconds / seconds[k - 1]) /
                                  std::log(static_cast<double>(lines) / sizes[k - 1]));
    }
    if (m.refused) {
      const bool tooLarge = std::strstr(m.refusal, "generating assembly") != nullptr;
      std::printf("  (refused at the end: %s)", tooLarge ? "too large" : m.refusal);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("50000 / 10000 lines: %.2fx the CPU time, %.2fx the wall time (load average %.1f)\n\n",
              seconds[2] / seconds[1], walls[2] / walls[1], loadAverage());
}

double threadCpuNow() { return secondsOf(CLOCK_THREAD_CPUTIME_ID); }

// Records the longest stretch of the compiler's own work (CPU time of the compiling thread)
// between two questions to its cancel callback, from the start of the compilation to the end
// of writing its image (or the failure): how late a cancel can be noticed. With
// VORNAK_GAP_TRACE set, it also keeps the call stacks of the two questions around the longest
// stretch and prints them (addresses within the program, for addr2line -f -C -e); set to a
// number of milliseconds, it prints those of every stretch longer than that as well, with the
// page faults taken in it: on a machine short of free memory a fault can cost milliseconds.
class QuestionGaps : public vornak::CancelCallback {
public:
  explicit QuestionGaps(double start)
      : last_(start), trace_(std::getenv("VORNAK_GAP_TRACE") != nullptr),
        over_(1e-3 * std::atof(trace_ ? std::getenv("VORNAK_GAP_TRACE") : "0")) {}
  bool cancel() const override {
    mark();
    ++questions_;
    return false;
  }
  void mark() const {
    const double now = threadCpuNow();
    Stack here;
    if (trace_) {
      here.depth = ::backtrace(here.frames, kFrames);
    }
    if (trace_ && over_ > 0 && now - last_ > over_) {
      rusage u{};
      getrusage(RUSAGE_THREAD, &u);
      std::printf("GAP %.3f ms faults %ld\n  from:\n", 1e3 * (now - last_), u.ru_minflt - faults_);
      print(previous_);
      std::printf("  to:\n");
      print(here);
    }
    if (now - last_ > longest_) {
      longest_ = now - last_;
      if (trace_) {
        longestFrom_ = previous_;
        longestTo_ = here;
      }
    }
    previous_ = here;
    if (over_ > 0) {
      rusage u{};
      getrusage(RUSAGE_THREAD, &u);
      faults_ = u.ru_minflt;
    }
    last_ = threadCpuNow();
  }
  double longest() const { return longest_; }
  long questions() const { return questions_; }
  void printTrace() const {
    if (!trace_) {
      return;
    }
    std::printf("  longest stretch from:\n");
    print(longestFrom_);
    std::printf("  to:\n");
    print(longestTo_);
  }

private:
  static constexpr int kFrames = 24;
  struct Stack {
    void* frames[kFrames] = {};
    int depth = 0;
  };
  static void print(const Stack& stack) {
    std::fflush(stdout);
    ::backtrace_symbols_fd(const_cast<void* const*>(stack.frames), stack.depth, 1);
  }

  mutable double last_;
  mutable double longest_ = 0;
  mutable long questions_ = 0;
  bool trace_;
  // Stretches longer than this (seconds) are printed as they end, when it is above 0.
  double over_;
  mutable long faults_ = 0;
  mutable Stack previous_;
  mutable Stack longestFrom_;
  mutable Stack longestTo_;
};

// One compilation and its image with a recording cancel callback.
void questionGaps(const std::string& name, const std::string& text, vornak::AWGCompilerConfig c,
                  const std::vector<std::string>& waveFiles = {}) {
  const double start = threadCpuNow();
  const auto gaps = std::make_shared<QuestionGaps>(start);
  std::string outcome = "compiled";
  std::size_t image = 0;
  {
    vornak::AWGCompiler compiler(c);
    compiler.setCancelCallback(gaps);
    std::string bytes;
    try {
      compiler.addWaveforms(waveFiles);
      compiler.compileString(text);
      bytes = compiler.writeToString("gaps", 0);
      image = bytes.size();
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    // Up to here, not what freeing the image and the compiler takes after it has ended.
    gaps->mark();
  }
  std::printf("%-12s %9.3f s %9ld questions, longest gap %7.3f ms, image %10zu bytes: %.60s\n",
              name.c_str(), threadCpuNow() - start, gaps->questions(), 1e3 * gaps->longest(),
              image, outcome.c_str());
  gaps->printTrace();
  std::fflush(stdout);
}

vornak::AWGCompilerConfig fifoConfig() {
  vornak::AWGCompilerConfig c;
  c.deviceType = vornak::AWG_DEVICE_PALLUN;
  c.sampleFormat = vornak::SAMPLE_FORMAT_PALLUN16;
  c.directMemoryPlay = 1;
  c.fifoPlay = 1;
  c.sampleRate = 2.4e9;
  c.maxUnrollIterations = 131072;
  return c;
}

void allQuestionGaps(int lines, const std::string& only) {
  std::printf("The longest stretch of work between two questions to the cancel callback, %d lines "
              "(load average %.1f)\n", lines, loadAverage());
  for (const Shape& shape : shapes) {
    if (only.empty() || only == shape.name) {
      questionGaps(shape.name, shape.make(lines), config(false), waveFilesOf(shape));
    }
  }
  if (!only.empty() && only != "texts" && only != "fifo") {
    return;
  }
  if (only.empty() || only == "fifo") {
    questionGaps("fifo sine", "wave w = sine(268435456, 1, 0, 1);\nplayWave(w);\n",
                 fifoConfig());
    questionGaps("wave ops", "wave w = sine(20000000, 1, 0, 1);\nwave v = w * 0.5 + "
                             "randomUniform(20000000, 0.1);\nplayWave(join(v, flip(w)));\n",
                 fifoConfig());
  }
  if (only == "fifo") {
    return;
  }
  std::string text;
  while (text.size() < 8500000) {
    text += "setUserReg(0, 1);\n";
  }
  questionGaps("long text", text, config(false));
  // The longest texts the compiler reads (just below 256 bytes per instruction of WQTSG8's
  // memory) of the statements that make least: every token is read, none makes much.
  const auto longest = [](const std::string& head, const std::string& piece,
                          const std::string& tail) {
    std::string made = head;
    while (made.size() + piece.size() + tail.size() < 8388000) {
      made += piece;
    }
    return made + tail;
  };
  questionGaps("8 MB ;", longest("", ";", ""), config(false));
  questionGaps("8 MB {}", longest("", "{}", ""), config(false));
  questionGaps("8 MB vect", longest("wave w = vect(", "0.5,", "1);\n"), config(false));
  questionGaps("8 MB case", longest("var x = getUserReg(0);\nswitch (x) {\n", "case 1:\n",
                                    "  wait(1);\n}\n"), config(false));
}

const Shape* findShape(const std::string& name) {
  for (const Shape& shape : shapes) {
    if (name == shape.name) {
      return &shape;
    }
  }
  return nullptr;
}

std::string fibProgram(int n) {
  return "const fib(const n) { if (n < 2) return n; return fib(n-1) + fib(n-2); }\n"
         "setUserReg(0, fib(" + std::to_string(n) + "));\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string(argv[1]) == "gaps") {
      allQuestionGaps(argc > 2 ? std::stoi(argv[2]) : 50000, argc > 3 ? argv[3] : "");
      return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "fib") {
      std::size_t words = 0;
      std::string refusal;
      const double s = compileSeconds(fibProgram(std::stoi(argv[2])), false, 1, words, refusal);
      std::printf("fib(%s) at compile time: %.3f s %s\n", argv[2], s, refusal.c_str());
      return 0;
    }
    if (argc > 1) {
      const Shape* shape = findShape(argv[1]);
      if (shape == nullptr) {
        std::fprintf(stderr, "unknown shape %s; shapes:", argv[1]);
        for (const Shape& s : shapes) {
          std::fprintf(stderr, " %s", s.name);
        }
        std::fprintf(stderr, "\n");
        return 2;
      }
      if (argc > 2) {
        const int lines = std::stoi(argv[2]);
        std::size_t words = 0;
        std::string refusal;
        double wall = 0;
        const double s = compileSeconds(shape->make(lines), false, 1, words, refusal, &wall,
                                        waveFilesOf(*shape));
        std::printf("%s, %d lines, %zu words: %.3f s CPU, %.3f s wall, %.2f us/line, peak %ld MB, "
                    "load average %.1f %s\n",
                    shape->name, lines, words, s, wall, 1e6 * s / lines, peakMegabytes(),
                    loadAverage(), refusal.c_str());
        return 0;
      }
      table(*shape);
      return 0;
    }
    for (const Shape& shape : shapes) {
      table(shape);
    }
    std::size_t words = 0;
    std::string refusal;
    const double timed = compileSeconds(plainProgram(10000), true, 3, words, refusal);
    std::printf("10000 lines with timingOutput: %.3f s, %.2f us/line\n\n", timed,
                1e6 * timed / 10000);
    const double fib = compileSeconds(fibProgram(30), false, 1, words, refusal);
    std::printf("fib(30) at compile time: ended in %.2f s: %s\n\n", fib, refusal.c_str());
    std::printf("peak memory before the large waves: %ld MB\n", peakMegabytes());
    for (const char* wave : {"zeros(4294967295)", "sine(300000000,1,0,1)"}) {
      const std::string text = std::string("wave w = ") + wave + ";\nplayWave(w);\n";
      const double s = compileSeconds(text, false, 1, words, refusal);
      std::printf("%-22s refused in %.4f s, peak memory %ld MB: %s\n", wave, s,
                  peakMegabytes(), refusal.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compilation failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
