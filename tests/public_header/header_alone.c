/* The public header with nothing included before it: everything a host needs to call
   the four functions is declared by it. */
#include "QEV_Logger.h"

int QEV_HeaderAloneUse(void) {
  const QEV_WChar* folder = NULL;
  InitializeQEVLogger(folder);
  kx_InitializeQEVLogging(NULL);
  LogQEVMessage(__FILE__, __LINE__, "Event", NULL, QEV_EVENT, "text", NULL, NULL);
  return kx_ConfigureQEVLogging(folder, NULL, NULL, NULL, 30, QEV_ERROR, QEV_TRACE_MIN, 5, 1, 0);
}
