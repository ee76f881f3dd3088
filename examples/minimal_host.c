#include "QEV_Logger.h"

int main(void) {
    InitializeQEVLogger(NULL); /* or a configuration folder, as UTF-16 */
    LogQEVMessage(__FILE__, __LINE__, "Startup", "APP-1", QEV_ERROR,
                  "Could not open the database", "Missing file", "Check the path");
    /* Dropped: tracing is off by default. */
    LogQEVMessage(__FILE__, __LINE__, NULL, NULL, QEV_TRACE_MIN, "detail", NULL, NULL);
    return 0;
}
