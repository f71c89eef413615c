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

// Run-time expressions: one long expression over vars, one term per line. Each operator's
// result takes over the instructions of its operands, so that a left-leaning chain stays
// linear.
inline std::string runTimeChain(int lines, const char* const* operators, std::size_t count) {
  std::ostringstream out;
  out << "var a = getUserReg(0);\nvar b = getUserReg(1);\nvar x = a\n";
  const char* const operands[] = {"a", "b", "(a + 1)", "b"};
  for (int i = 0; i + 4 < lines; ++i) {
    out << "  " << operators[i % count] << " " << operands[i % 4] << "\n";
  }
  out << ";\nsetUserReg(2, x);\n";
  return out.str();
}

inline std::string varSumProgram(int lines) {
  const char* const plus[] = {"+"};
  return runTimeChain(lines, plus, 1);
}

inline std::string logicProgram(int lines) {
  const char* const logic[] = {"&&", "||"};
  return runTimeChain(lines, logic, 2);
}

inline std::string mixedOperatorProgram(int lines) {
  const char* const mixed[] = {"+", "-", "&", "|", "==", "&&", "<", "||", "!=", ">", "<<", ">="};
  return runTimeChain(lines, mixed, sizeof mixed / sizeof mixed[0]);
}

// A run-time switch whose every case plays a wave: the prefetch planner puts a load in front
// of each case's play.
inline std::string playSwitchProgram(int lines) {
  std::ostringstream out;
  for (int w = 0; w < WAVES; ++w) {
    out << "wave w" << w << " = sine(" << 64 * (w % 8 + 1) << ", 1, 0, " << w % 5 + 1 << ");\n";
  }
  out << "var s = getUserReg(0);\nswitch (s) {\n";
  for (int i = 0; i + WAVES + 3 < lines; ++i) {
    out << "  case " << i << ": playWave(w" << i % WAVES << ");\n";
  }
  out << "}\n";
  return out.str();
}

// An unrolled loop that appends a piece to a string in every pass, one pass per line: each
// join extends the string's buffer in place.
inline std::string stringGrowthProgram(int lines) {
  std::ostringstream out;
  out << "string s = \"\";\ncvar i;\nfor (i = 0; i < " << lines
      << "; i++) {\n  s = s + \"/node\";\n}\nsetUserReg(0, i);\n";
  return out.str();
}

// Two-channel plays in the alternatives of run-time branches, one branch per line: the planner
// decides for every play whether it sets its configuration.
inline std::string branchPlayProgram(int lines) {
  std::ostringstream out;
  out << "wave w = sine(64, 1, 0, 1);\nwave v = cosine(64, 1, 0, 1);\nvar x = getUserReg(0);\n";
  for (int i = 0; i + 3 < lines; ++i) {
    out << "if (x == " << i << ") { playWave(1, w, 2, v); } else { playWave(1, v); }\n";
  }
  return out.str();
}

// An info message with widths and precisions in every line.
inline std::string infoProgram(int lines) {
  std::ostringstream out;
  for (int i = 0; i < lines; ++i) {
    out << "info(\"%6d|%-10s|%8.3f\", " << i << ", \"line\", " << i << " * 0.5);\n";
  }
  return out.str();
}

// A string joined from four parts, a string variable among them, in every line.
inline std::string joinProgram(int lines) {
  std::ostringstream out;
  out << "string d = \"/dev1234\";\nstring s = \"\";\n";
  for (int i = 2; i < lines; ++i) {
    out << "s = d + \"/awgs/\" + \"" << i % 1000 << "\" + \"/userregs\";\n";
  }
  return out.str();
}

// The CSV wave files the wave-file shape plays, each of 64 samples, named f0 to f31.
inline constexpr int WAVE_FILES = 32;
inline std::string waveFileText(int index) {
  std::ostringstream out;
  for (int k = 0; k < 64; ++k) {
    out << (k % 2 == 0 ? 0.5 : -0.5) * (index + 1) / WAVE_FILES << "\n";
  }
  return out.str();
}

// A play of one of the wave files in every other line, in a run-time branch so that none is
// merged with the play before it.
inline std::string waveFileProgram(int lines) {
  std::ostringstream out;
  out << "var x = getUserReg(0);\n";
  for (int i = 0; i + 2 < lines; i += 2) {
    out << "if (x == " << i << ") {\n  playWave(\"f" << i / 2 % WAVE_FILES << "\"); }\n";
  }
  return out.str();
}

// One vect of one value per line.
inline std::string vectProgram(int lines) {
  std::ostringstream out;
  out << "wave v = vect(\n";
  for (int i = 0; i + 3 < lines; ++i) {
    out << "  " << (i % 200 - 100) * 0.005 << ",\n";
  }
  out << "  0.0);\nplayWave(v);\n";
  return out.str();
}

struct Shape {
  const char* name;
  const char* title;
  std::string (*make)(int);
  // The driver's table shows parsing alone beside it, as the floor of the compilation.
  bool floor;
  // The program plays the wave files f0 to f31 (`waveFileText`), which the driver writes.
  bool waveFiles = false;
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
    {"varsum", "one run-time sum of vars, one term per line", &varSumProgram, false},
    {"logic", "one run-time chain of && and ||, one term per line", &logicProgram, false},
    {"mixed", "one run-time chain of mixed operators, one term per line", &mixedOperatorProgram,
     false},
    {"playswitch", "run-time switch playing a wave in every case, one case per line",
     &playSwitchProgram, false},
    {"strings", "an unrolled loop growing a string, one pass per line", &stringGrowthProgram,
     false},
    {"branchplays", "two-channel plays in run-time branches, one branch per line",
     &branchPlayProgram, false},
    {"info", "an info with widths and precisions per line", &infoProgram, false},
    {"joins", "a string joined from four parts per line", &joinProgram, false},
    {"wavefiles", "a play of one of 32 CSV wave files per two lines", &waveFileProgram, false,
     true},
    {"vect", "one vect, one value per line", &vectProgram, false},
};

}  // namespace vornak::bench
