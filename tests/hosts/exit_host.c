/* A host that ends with ExitProcess while eight threads log with a configuration folder;
   its plugin then logs from its detach. Usage: QEV_ExitHost <configuration folder> */
#include <windows.h>

#include "QEV_Logger.h"

void ArmDetachRecord(void);

static DWORD WINAPI LogForEver(LPVOID unused) {
  (void)unused;
  for (;;) LogQEVMessage(NULL, 0, "Thread", NULL, QEV_ERROR, "thread", NULL, NULL);
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  InitializeQEVLogger(argv[1]);
  ArmDetachRecord();
  for (int i = 0; i < 8; ++i)
    if (CreateThread(NULL, 0, LogForEver, NULL, 0, NULL) == NULL) return 3;
  Sleep(300);
  ExitProcess(0);
}
