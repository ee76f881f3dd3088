/* A small host: starts the logger from a folder, writes a few records and says
   where its log file went. Usage: QEV_Demo [configuration folder] */
#include <stdio.h>

#include "QEV_Logger.h"

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 1) {
    /* The folder must reach the logger as UTF-16; ASCII is enough for a demo. */
    static QEV_WChar folder[256];
    int i = 0;
    for (; argv[1][i] != 0 && i < 255; ++i) folder[i] = (QEV_WChar)(unsigned char)argv[1][i];
    folder[i] = 0;
    InitializeQEVLogger(folder);
  } else {
    InitializeQEVLogger(NULL);
  }
  LogQEVMessage(__FILE__, __LINE__, "Demo", "D-1", QEV_EVENT, "Demo host started", NULL, NULL);
  LogQEVMessage(__FILE__, __LINE__, "Demo", "D-2", QEV_ERROR, "Something went wrong", "A made-up error",
                "Nothing to do: this is a demo");
  LogQEVMessage(__FILE__, __LINE__, "Demo", "D-3", QEV_FATAL, "A fatal record", NULL, NULL);
  LogQEVMessage(__FILE__, __LINE__, NULL, NULL, QEV_TRACE_MIN, "A trace record: written only while tracing is on",
                NULL, NULL);
  printf("QEV_Demo wrote its records\n");
  return 0;
}
