/* QEV Logger: a process-wide logger that writes event, log and trace records
   into size-limited, cycling XML log files. */
#ifndef QEV_LOGGER_H
#define QEV_LOGGER_H

#include <stddef.h> /* NULL; wchar_t in C */

#ifdef _WIN32
typedef wchar_t QEV_WChar; /* UTF-16 on Windows */
#if defined(QEV_LOGGER_BUILDING)
#define QEV_API
#else
#define QEV_API __declspec(dllimport)
#endif
#else
#ifndef __cplusplus
#include <uchar.h>
#endif
typedef char16_t QEV_WChar;
#define QEV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Record kinds */
#define QEV_EVENT (-1)
#define QEV_FATAL 1
#define QEV_ERROR 2
#define QEV_WARNING 3
#define QEV_INFO 4
#define QEV_TRACE_MIN 5
#define QEV_TRACE_MAX 6

/* Starts the logger once per process from a configuration folder holding
   QEV_Log_Config.txt, or with the defaults when folder is NULL. Later calls do nothing. */
QEV_API void InitializeQEVLogger(const QEV_WChar* folder);
/* The same as InitializeQEVLogger. */
QEV_API void kx_InitializeQEVLogging(const QEV_WChar* folder);

/* Writes one record. kind: QEV_EVENT, QEV_FATAL..QEV_INFO, QEV_TRACE_MIN or QEV_TRACE_MAX.
   Events need eventName and text, log records eventName, trace records sourceFile;
   every other string may be NULL. Starts the logger with the defaults if nothing has. */
QEV_API void LogQEVMessage(const char* sourceFile, int line, const char* eventName, const char* messageId, int kind,
                           const char* text, const char* description, const char* userAction);

/* Rewrites folder/QEV_Log_Config.txt with the nine settings; keeps its comment lines.
   Returns 0 on success, 501 on any failure. */
QEV_API int kx_ConfigureQEVLogging(const QEV_WChar* folder, const QEV_WChar* location, const QEV_WChar* product,
                                   const QEV_WChar* version, int size, int logLevel, int traceLevel, int maxFiles,
                                   int enableLogging, int enableTracing);

#ifdef __cplusplus
}
#endif

#endif
