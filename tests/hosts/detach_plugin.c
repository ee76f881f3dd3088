/* A plugin DLL that logs from its DLL_PROCESS_DETACH, as a DLL's global destructor would:
   at ExitProcess that runs after Windows has ended every other thread where it stood. */
#include <windows.h>

#include "QEV_Logger.h"

static volatile LONG g_armed = 0;

__declspec(dllexport) void ArmDetachRecord(void) { InterlockedExchange(&g_armed, 1); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_DETACH && g_armed)
    LogQEVMessage(NULL, 0, "Detach", NULL, QEV_ERROR, "detach", NULL, NULL);
  return TRUE;
}
