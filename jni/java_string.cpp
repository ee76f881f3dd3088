// Conversion of Java string arguments into wide strings for the native entry points.
#include "java_string.h"

#include <cstdlib>

namespace qev {

namespace {

// A negative length (never seen from a working virtual machine) gets no buffer,
// so the terminator can never land before the buffer.
char16_t* AllocateCopy(jsize length) {
  if (length < 0) return nullptr;
  return static_cast<char16_t*>(std::calloc(static_cast<std::size_t>(length) + 1, sizeof(char16_t)));
}

}  // namespace

bool ConvertJavaString(JNIEnv* env, jstring string, JavaString* out) {
  *out = JavaString{nullptr, nullptr, nullptr};
  if (string == nullptr) return false;
  jsize length = env->GetStringLength(string);
  const jchar* chars = env->GetStringChars(string, nullptr);
  char16_t* copy = AllocateCopy(length);
  if (chars == nullptr || copy == nullptr) {
    if (chars != nullptr) env->ReleaseStringChars(string, chars);
    std::free(copy);
    return false;
  }
  // The virtual machine's characters need not end in a zero unit: copy exactly length.
  for (jsize i = 0; i < length; ++i) copy[i] = static_cast<char16_t>(chars[i]);
  copy[length] = 0;
  *out = JavaString{string, chars, copy};
  return true;
}

int ConvertJavaStrings(JNIEnv* env, const jstring* strings, int count, JavaString* out) {
  for (int i = 0; i < count; ++i) {
    if (!ConvertJavaString(env, strings[i], &out[i])) return i;
  }
  return count;
}

void ReleaseJavaStrings(JNIEnv* env, JavaString* converted, int count) {
  for (int i = 0; i < count; ++i) env->ReleaseStringChars(converted[i].string, converted[i].chars);
  for (int i = 0; i < count; ++i) std::free(converted[i].copy);
}

}  // namespace qev
