/* The machine-dependent part of jni.h for the Windows x64 build: the JDK on the
   build machine is a Linux one, so its own jni_md.h does not fit this target. */
#ifndef QEV_JNI_MD_H
#define QEV_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall /* ignored on x64, where there is one calling convention */

typedef long jint; /* 32 bits on Windows, long included */
typedef long long jlong;
typedef signed char jbyte;

#endif
