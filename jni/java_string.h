// Java strings as NUL-terminated UTF-16 copies, for the length of one native call:
// the characters stay borrowed from the virtual machine until the call has returned.
#pragma once

#include <jni.h>

namespace qev {

// One converted argument: what the virtual machine lent us and our own copy of it.
struct JavaString {
  jstring string;
  const jchar* chars;
  char16_t* copy;
};

// Borrows the characters and copies them into a zero-filled buffer of length + 1
// units. False for a null string or a failure, with nothing kept in *out.
bool ConvertJavaString(JNIEnv* env, jstring string, JavaString* out);

// Converts strings in order, each completely before the next is touched; stops at
// the first failure. Returns how many were converted.
int ConvertJavaStrings(JNIEnv* env, const jstring* strings, int count, JavaString* out);

// Releases the characters of the first count strings, then frees their copies,
// each in argument order.
void ReleaseJavaStrings(JNIEnv* env, JavaString* converted, int count);

}  // namespace qev
