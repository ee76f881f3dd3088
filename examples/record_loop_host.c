/* A host that writes event records of a given size in a loop until it is killed; the
   kill experiment (scripts/kill-experiment) runs it. Usage: QEV_RecordLoop <text bytes> */
#include <stdlib.h>
#include <string.h>

#include "QEV_Logger.h"

int main(int argc, char** argv) {
  size_t size = argc > 1 ? (size_t)strtoul(argv[1], NULL, 10) : 300;
  char* text = malloc(size + 1);
  if (text == NULL) return 1;
  memset(text, 'x', size);
  text[size] = 0;
  InitializeQEVLogger(NULL);
  for (;;) LogQEVMessage(__FILE__, __LINE__, "Loop", "L-1", QEV_EVENT, text, NULL, NULL);
}
