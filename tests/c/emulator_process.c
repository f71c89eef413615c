#define _POSIX_C_SOURCE 200809L

#include "emulator_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/* Reads one line from `fd` byte by byte, so that nothing after it is consumed. */
static int readLine(int fd, char* line, size_t size) {
  size_t length = 0;
  while (length + 1 < size) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) {
      return -1;
    }
    if (c == '\n') {
      break;
    }
    line[length++] = c;
  }
  line[length] = '\0';
  return 0;
}

int startEmulator(EmulatorProcess* emulator, const char* scenario) {
  return startEmulatorWith(emulator, scenario, NULL);
}

int startEmulatorWith(EmulatorProcess* emulator, const char* scenario, const char* const* options) {
  enum { fixedArguments = 9, maxOptions = 16 };
  char* argv[fixedArguments + maxOptions + 1] = {
      VORNAK_TEST_PYTHON, "-m", "tests.emulator", "--port", "0", "--control-port", "0", "--scenario", (char*)scenario};
  size_t count = fixedArguments;
  posix_spawn_file_actions_t actions;
  int pipeEnds[2];
  char line[128];
  unsigned port = 0;
  unsigned controlPort = 0;
  int spawned;

  memset(emulator, 0, sizeof *emulator);
  while (options != NULL && *options != NULL) {
    if (count == fixedArguments + maxOptions) {
      return -1;
    }
    argv[count++] = (char*)*options++;
  }
  argv[count] = NULL;
  if (pipe(pipeEnds) != 0) {
    return -1;
  }
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  spawned = posix_spawnp(&emulator->pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  emulator->output = pipeEnds[0];
  if (spawned != 0) {
    close(emulator->output);
    emulator->pid = 0;
    return -1;
  }
  if (readLine(emulator->output, line, sizeof line) != 0 ||
      sscanf(line, "LISTENING %u %u", &port, &controlPort) != 2) {
    fprintf(stderr, "the emulator did not start: \"%s\"\n", line);
    stopEmulator(emulator);
    return -1;
  }
  emulator->port = (uint16_t)port;
  emulator->controlPort = (uint16_t)controlPort;
  return 0;
}

void stopEmulator(EmulatorProcess* emulator) {
  if (emulator->pid > 0) {
    kill(emulator->pid, SIGTERM);
    waitpid(emulator->pid, NULL, 0);
    close(emulator->output);
  }
  emulator->pid = 0;
}

int emulatorControl(const EmulatorProcess* emulator, const char* command, char* reply,
                    size_t replySize) {
  struct sockaddr_in address;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const size_t length = strlen(command);
  int result = -1;
  if (fd < 0) {
    return -1;
  }
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(emulator->controlPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) == 0 &&
      write(fd, command, length) == (ssize_t)length && write(fd, "\n", 1) == 1) {
    result = readLine(fd, reply, replySize);
  }
  close(fd);
  return result;
}

int emulatorClients(const EmulatorProcess* emulator) {
  char reply[256];
  int count = -1;
  const char* field;
  if (emulatorControl(emulator, "{\"cmd\": \"clients\"}", reply, sizeof reply) != 0) {
    return -1;
  }
  field = strstr(reply, "\"count\":");
  if (field == NULL || sscanf(field, "\"count\": %d", &count) != 1) {
    return -1;
  }
  return count;
}
