/* A host that returns from main while eight threads log with a configuration folder and
   another thread changes the environment. Its own exit handler, registered before it
   loads the library, lingers after the library's destructors have run, as a host's
   clean-up may. It passes when it exits with status 0: nothing of the library may have
   been torn down under the threads. Usage: QEV_ExitHost <library> <empty folder> */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "QEV_Logger.h"

typedef void (*LogFunction)(const char*, int, const char*, const char*, int, const char*, const char*, const char*);
typedef void (*StartFunction)(const QEV_WChar*);

static LogFunction g_Log;
static char g_ValueFile[4096];

static void SleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

static void Linger(void) { SleepMs(300); }

static void* LogForEver(void* unused) {
  (void)unused;
  for (unsigned n = 0;; ++n) g_Log("", 0, "Op", NULL, n % 16 == 0 ? QEV_ERROR : QEV_WARNING, "exit", NULL, NULL);
  return NULL;
}

/* Another value of the machine environment, rewritten now and then. */
static void* ChangeEnvironment(void* unused) {
  (void)unused;
  for (unsigned n = 0;; ++n) {
    FILE* value = fopen(g_ValueFile, "w");
    if (value != NULL) {
      fprintf(value, "%u", n);
      fclose(value);
    }
    SleepMs(5);
  }
  return NULL;
}

static void MakeFolders(const char* base, const char* path) {
  char folder[4096];
  size_t length = strlen(path);
  mkdir(base, 0777);
  for (size_t end = 1; end <= length; ++end)
    if (path[end] == '/' || path[end] == 0) {
      snprintf(folder, sizeof folder, "%s/%.*s", base, (int)end, path);
      mkdir(folder, 0777);
    }
}

/* Small files that cycle, so that runs leave little behind. */
static void WriteConfig(const char* folder) {
  char path[4096];
  snprintf(path, sizeof path, "%s/QEV_Log_Config.txt", folder);
  FILE* config = fopen(path, "wb");
  if (config == NULL) return;
  fputs("\xEF\xBB\xBFSize = 1\r\nMaxFiles = 1\r\n", config);
  fclose(config);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const char* base = argv[2];
  const char* key = "machine/HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment";
  MakeFolders(base, key);
  MakeFolders(base, "machine/ProgramData");
  MakeFolders(base, "cwd");
  snprintf(g_ValueFile, sizeof g_ValueFile, "%s/%s/QEV_OTHER_VALUE", base, key);
  char path[4096];
  snprintf(path, sizeof path, "%s/machine", base);
  setenv("QEV_PLATFORM_ROOT", path, 1);
  snprintf(path, sizeof path, "%s/cwd", base);
  if (chdir(path) != 0) return 2;
  WriteConfig(path);

  atexit(Linger); /* before the library's destructors are registered, so it runs after them */
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == NULL) return 2;
  StartFunction start = (StartFunction)dlsym(library, "InitializeQEVLogger");
  g_Log = (LogFunction)dlsym(library, "LogQEVMessage");
  if (start == NULL || g_Log == NULL) return 2;
  QEV_WChar folder[4096];
  size_t length = strlen(path);
  for (size_t i = 0; i <= length; ++i) folder[i] = (QEV_WChar)path[i];
  start(folder);

  pthread_t thread;
  for (int i = 0; i < 8; ++i)
    if (pthread_create(&thread, NULL, LogForEver, NULL) != 0) return 2;
  if (pthread_create(&thread, NULL, ChangeEnvironment, NULL) != 0) return 2;
  SleepMs(100);
  return 0;
}
