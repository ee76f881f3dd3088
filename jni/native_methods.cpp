// The two Java native methods, exported under the short names that the virtual
// machine looks for (formed from the host's class in jni_names.h at build time).
#include <jni.h>

#include "QEV_Logger.h"
#include "java_string.h"
#include "jni_names.h"

namespace {

const QEV_WChar* Wide(const qev::JavaString& converted) {
  return reinterpret_cast<const QEV_WChar*>(converted.copy);
}

}  // namespace

// The second argument is the declaring class or the receiving object: never read.
extern "C" JNIEXPORT void JNICALL QEV_JNI_INITIALIZE_NAME(JNIEnv* env, jobject, jstring folder) {
  qev::JavaString converted;
  // A null folder must not turn into a start without one.
  if (!qev::ConvertJavaString(env, folder, &converted)) return;
  kx_InitializeQEVLogging(Wide(converted));
  qev::ReleaseJavaStrings(env, &converted, 1);
}

extern "C" JNIEXPORT jboolean JNICALL QEV_JNI_CONFIGURE_NAME(JNIEnv* env, jobject, jstring folder,
                                                             jstring location, jstring product,
                                                             jstring version, jint size, jint logLevel,
                                                             jint traceLevel, jint maxFiles,
                                                             jint enableLogging, jint enableTracing) {
  const jstring strings[4] = {folder, location, product, version};
  qev::JavaString converted[4];
  int count = qev::ConvertJavaStrings(env, strings, 4, converted);
  if (count < 4) {
    qev::ReleaseJavaStrings(env, converted, count);
    return JNI_FALSE;
  }
  int result = kx_ConfigureQEVLogging(Wide(converted[0]), Wide(converted[1]), Wide(converted[2]),
                                      Wide(converted[3]), size, logLevel, traceLevel, maxFiles, enableLogging,
                                      enableTracing);
  qev::ReleaseJavaStrings(env, converted, 4);
  return result == 0 ? JNI_TRUE : JNI_FALSE;
}
