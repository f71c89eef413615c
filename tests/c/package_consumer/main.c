/* Compiles against the installed header and calls into the installed library. */
#include <stdio.h>
#include <string.h>

#include <qvAPI.h>

/* Asks the installed library for its version and implementation list, then makes and destroys a
   handle without connecting. The first unexpected answer skips the remaining calls and ends the
   program with 1. */
int main(void) {
  const char* version = NULL;
  char names[64];
  QVConnectionProxy* handle = NULL;
  if (qvAPIGetVersion(&version) != QV_INFO_SUCCESS ||
      qvAPIListImplementations(names, sizeof names) != QV_INFO_SUCCESS ||
      strcmp(names, "qvAPI_Core") != 0 || qvAPIInit(&handle) != QV_INFO_SUCCESS ||
      qvAPIDestroy(handle) != QV_INFO_SUCCESS) {
    fprintf(stderr, "the installed library does not answer as expected\n");
    return 1;
  }
  printf("vornak %s\n", version);
  return 0;
}
