/* A host whose own fork handlers log, registered before it loads the library, as a Java
   virtual machine's are before System.load: prepare and parent handlers run while our
   prepare handler holds the logger, the child handler before our child handler.
   Usage: QEV_ForkHandlersHost <library> <configuration folder, ASCII>
   Exits 0 when the fork came back and its child ended by itself with status 0. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

typedef void (*LogFunction)(const char*, int, const char*, const char*, int, const char*, const char*, const char*);
typedef void (*StartFunction)(const uint16_t*);

static LogFunction g_log;

static void Log(const char* text) {
  if (g_log != NULL) g_log(NULL, 0, "Fork", NULL, 1, text, NULL, NULL);
}
static void Prepare(void) { Log("prepare"); }
static void Parent(void) { Log("parent"); }
static void Child(void) { Log("child handler"); }

int main(int argc, char** argv) {
  if (argc < 3 || pthread_atfork(Prepare, Parent, Child) != 0) return 2;
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == NULL) return 3;
  g_log = (LogFunction)dlsym(library, "LogQEVMessage");
  StartFunction start = (StartFunction)dlsym(library, "InitializeQEVLogger");
  if (g_log == NULL || start == NULL) return 4;
  uint16_t folder[512] = {0};
  for (size_t i = 0; argv[2][i] != 0 && i < 511; ++i) folder[i] = (unsigned char)argv[2][i];
  start(folder);
  Log("before");
  pid_t child = fork();
  if (child == 0) {
    Log("child");
    _exit(0);
  }
  if (child < 0) return 5;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 6;
  Log("after");
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 7;
}
