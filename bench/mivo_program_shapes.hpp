#pragma once

// The generated Mivo programs of the compile benchmarks: one generator per shape of program,
// each making a program of about the given number of lines.

#include <sstream>
#include <string>

namespace vornak::bench {

inline constexpr int WAVES = 32;

// A few dozen waves, then blocks of 10 lines; the branches and loops keep the program well
// inside 32,768 words.
inline std::string plainProgram(int lines) {
  std::ostringstream out;
  int written = 0;
  for (int w = 0; w < WAVES && written < lines; ++w, ++written) {
    out << "wave w" << w << " = sine(" << 64 * (w % 8 + 1) << ", 1, 0, " << w % 5 + 1 << ");\n";
  }
  for (int block = 0; written + 10 <= lines; ++block) {
    out << "var a" << block << " = " << block % 97 << ";\n"
        << "const c" << block << " = " << block << " * 2 + 1;\n"
        << "const e" << block << " = c" << block << " * 3;\n"
        << "if (a" << block << " > 5) {\n"
        << "  a" << block << " -= 1;\n"
        << "} else {\n"
        << "  playWave(w" << block % WAVES << ");\n"
        << "}\n"
        << "repeat (3) { a" << block << " += 1; }\n"
        << "const d" << block << " = c" << block << " % 7;\n";
    written += 10;
  }
  return out.str();
}

// One declaration of a name of its own per line.
inline std::string declarationProgram(const char* keyword, int lines) {
  std::ostringstream out;
  for (int i = 0; i < lines; ++i) {
    out << keyword << " v" << i << " = " << i % 1000 << ";\n";
  }
  return out.str();
}

inline std::string cvarProgram(int lines) { return declarationProgram("cvar", lines); }

inline std::string variableProgram(int lines) { return declarationProgram("var", lines); }

// Every wave differs from all before it, so none is reused.
inline std::string waveProgram(int lines) {
  std::ostringstream out;
  for (int i = 0; i + 2 <= lines; i += 2) {
    out << "wave w" << i << " = sine(64, 1, " << i << " * 1e-4, 1);\n"
        << "const k" << i << " = " << i << ";\n";
  }
  return out.str();
}

inline std::string functionProgram(int lines) {
  std::ostringstream out;
  const int count = lines / 2;
  for (int i = 0; i < count; ++i) {
    out << "void f" << i << "() { setUserReg(0, " << i % 1000 << "); }\n";
  }
  for (int i = 0; i < count; ++i) {
    out << "f" << i << "();\n";
  }
  return out.str();
}

inline std::string switchProgram(int lines, bool runTime) {
  std::ostringstream out;
  out << (runTime ? "var s = getUserReg(0);\n" : "cvar s = 7;\n") << "switch (s) {\n";
  for (int i = 0; i + 3 < lines; ++i) {
    out << "  case " << i << ": setUserReg(1, " << i % 1000 << ");\n";
  }
  out << "}\n";
  return out.str();
}

inline std::string compileTimeSwitchProgram(int lines) { return switchProgram(lines, false); }
inline std::string runTimeSwitchProgram(int lines) { return switchProgram(lines, true); }

// An unrolled loop around a run-time one, six lines each.
inline std::string nestedLoopProgram(int lines) {
  std::ostringstream out;
  for (int i = 0; i + 6 <= lines; i += 6) {
    out << "cvar i" << i << ";\n"
        << "for (i" << i << " = 0; i" << i << " < 2; i" << i << "++) {\n"
        << "  repeat (3) {\n"
        << "    setUserReg(1, i" << i << ");\n"
        << "  }\n"
        << "}\n";
  }
  return out.str();
}

inline std::string elseIfProgram(int lines) {
  std::ostringstream out;
  out << "var x = getUserReg(0);\n";
  for (int i = 0; i + 2 < lines; ++i) {
    out << (i == 0 ? "if" : "else if") << " (x == " << i << ") { setUserReg(1, " << i % 1000
        << "); }\n";
  }
  out << "else { setUserReg(1, 0); }\n";
  return out.str();
}

inline std::string sumProgram(int lines) {
  std::ostringstream out;
  out << "cvar s = 0\n";
  for (int i = 1; i + 1 < lines; ++i) {
    out << "  + " << i % 1000 << "\n";
  }
  out << ";\nsetUserReg(0, s);\n";
  return out.str();
}

struct Shape {
  const char* name;
  const char* title;
  std::string (*make)(int);
  // The driver's table shows parsing alone beside it, as the floor of the compilation.
  bool floor;
};

inline const Shape shapes[] = {
    {"plain", "plain statements, branches, loops and plays", &plainProgram, true},
    {"cvar", "unique cvar declarations", &cvarProgram, false},
    {"waves", "one distinct wave per two lines", &waveProgram, false},
    {"functions", "one user function per two lines, each called once", &functionProgram, false},
    {"ctswitch", "compile-time switch, one case per line", &compileTimeSwitchProgram, false},
    {"rtswitch", "run-time switch, one case per line", &runTimeSwitchProgram, false},
    {"loops", "an unrolled loop around a run-time loop, six lines each", &nestedLoopProgram, false},
    {"vars", "one var declaration per line", &variableProgram, false},
    {"elseif", "one if/else-if chain, one branch per line", &elseIfProgram, false},
    {"sum", "one sum, one term per line", &sumProgram, false},
};

}  // namespace vornak::bench
