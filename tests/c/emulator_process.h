/* The data-server emulator (tests/emulator, Python) in a process of its own, so that C test
 * programs talk to a server without Python in their own process. */
#ifndef VORNAK_TESTS_C_EMULATOR_PROCESS_H
#define VORNAK_TESTS_C_EMULATOR_PROCESS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef struct EmulatorProcess {
  pid_t pid;
  int output; /* the emulator's standard output, kept open while it runs */
  uint16_t port;
  uint16_t controlPort;
} EmulatorProcess;

/* Starts `python3 -m tests.emulator` on free ports with the named scenario and waits until it
 * listens; the module is found through PYTHONPATH. Returns 0 on success. */
int startEmulator(EmulatorProcess* emulator, const char* scenario);
/* The same with further command-line options of the emulator (a NULL-terminated list, at most
 * 16, or NULL), such as "--hello" and the greeting line to send. */
int startEmulatorWith(EmulatorProcess* emulator, const char* scenario, const char* const* options);
void stopEmulator(EmulatorProcess* emulator);

/* Sends one JSON command line to the control port and stores the reply line (NUL-terminated,
 * cut to the buffer). Returns 0 on success. */
int emulatorControl(const EmulatorProcess* emulator, const char* command, char* reply,
                    size_t replySize);
/* The connections the emulator holds open, or -1 when it does not answer. */
int emulatorClients(const EmulatorProcess* emulator);

#endif /* VORNAK_TESTS_C_EMULATOR_PROCESS_H */
