// kx_InitializeQEVLogging: the same start as InitializeQEVLogger.
#include "QEV_Logger.h"

extern "C" QEV_API void kx_InitializeQEVLogging(const QEV_WChar* folder) { InitializeQEVLogger(folder); }
