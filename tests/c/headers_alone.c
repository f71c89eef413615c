/* The public headers need nothing but their own folder: compiled with -I include alone. */
#include "qvAPI.h"

int main(void) {
  QVEvent* event = NULL;
  QVResult_enum result = QV_INFO_SUCCESS;
  return event == NULL && result == QV_INFO_SUCCESS ? 0 : 1;
}
