// The native methods against a stand-in virtual machine and stand-in entry points:
// what they borrow, when they release it, and what reaches the entry point.
#include <gtest/gtest.h>

#include <jni.h>

#include <climits>
#include <string>
#include <vector>

#include "QEV_Logger.h"
#include "jni_names.h"

// The tests call the two exported native methods directly, through a JNIEnv whose function table
// points at fakes, while the logger's entry points are defined here as recorders. Fakes and
// recorders append to one global list of events, so that a single comparison covers the whole
// order of borrowing, calling and releasing. Building a FakeMachine clears that list and the
// configured result, so it has to come before a test sets either. A jstring is the address of a
// FakeString, which must therefore stay in place during the call.
extern "C" JNIEXPORT void JNICALL QEV_JNI_INITIALIZE_NAME(JNIEnv*, jobject, jstring);
extern "C" JNIEXPORT jboolean JNICALL QEV_JNI_CONFIGURE_NAME(JNIEnv*, jobject, jstring, jstring, jstring, jstring,
                                                             jint, jint, jint, jint, jint, jint);

namespace {

// A Java string of the stand-in machine; its characters carry no zero unit at the end.
struct FakeString {
  std::string name;
  std::u16string units;
  bool charsAvailable = true;
  // The buffer that GetStringChars hands out. Its address is what the release is checked against,
  // so a string must not be lent twice before it is released: the new assignment could move the
  // buffer.
  std::vector<jchar> lent;
};

std::vector<std::string> g_Events;  // "get x", "release x", "initialize ...", "configure ..."
int g_ConfigureResult = 0;

// Undoes Java below. A null handle has to be stopped by the native method itself, since the fakes
// read through the pointer unchecked.
FakeString* Fake(jstring s) { return reinterpret_cast<FakeString*>(s); }
jstring Java(FakeString& s) { return reinterpret_cast<jstring>(&s); }

jsize JNICALL GetStringLength(JNIEnv*, jstring s) { return static_cast<jsize>(Fake(s)->units.size()); }

const jchar* JNICALL GetStringChars(JNIEnv*, jstring s, jboolean* isCopy) {
  FakeString* f = Fake(s);
  // Recorded before the availability check, so a refused request shows as a "get" with no
  // "release" after it.
  g_Events.push_back("get " + f->name);
  if (isCopy != nullptr) *isCopy = JNI_TRUE;
  if (!f->charsAvailable) return nullptr;
  // For "conf" five units are lent, the last one '#'. A copy of more than the four counted units
  // would turn the event into "initialize conf#".
  f->lent.assign(f->units.begin(), f->units.end());
  f->lent.push_back(u'#');  // no terminator: the copy must stop at the length
  return f->lent.data();
}

void JNICALL ReleaseStringChars(JNIEnv*, jstring s, const jchar* chars) {
  FakeString* f = Fake(s);
  // A pointer other than the lent one gives a different event text, which makes the comparison of
  // the events fail.
  g_Events.push_back(chars == f->lent.data() ? "release " + f->name : "release of a foreign pointer");
}

// Only these three functions exist: any other call of the methods would crash the test.
struct FakeMachine {
  JNINativeInterface_ table{};
  JNIEnv env{};
  FakeMachine() {
    table.GetStringLength = GetStringLength;
    table.GetStringChars = GetStringChars;
    table.ReleaseStringChars = ReleaseStringChars;
    // env points into this same object, so a FakeMachine must not be copied: the copy would go on
    // using the table of the first.
    env.functions = &table;
    g_Events.clear();
    g_ConfigureResult = 0;
  }
};

// Needs a non-null text, and stops only at the zero unit that the native method's own copy has to
// supply.
std::string Utf8(const QEV_WChar* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);  // the tests use ASCII
  return out;
}

}  // namespace

extern "C" void kx_InitializeQEVLogging(const QEV_WChar* folder) { g_Events.push_back("initialize " + Utf8(folder)); }

extern "C" int kx_ConfigureQEVLogging(const QEV_WChar* folder, const QEV_WChar* location, const QEV_WChar* product,
                                      const QEV_WChar* version, int size, int logLevel, int traceLevel, int maxFiles,
                                      int enableLogging, int enableTracing) {
  g_Events.push_back("configure " + Utf8(folder) + "," + Utf8(location) + "," + Utf8(product) + "," +
                     Utf8(version) + " " + std::to_string(size) + "," + std::to_string(logLevel) + "," +
                     std::to_string(traceLevel) + "," + std::to_string(maxFiles) + "," +
                     std::to_string(enableLogging) + "," + std::to_string(enableTracing));
  return g_ConfigureResult;
}

namespace {

using Events = std::vector<std::string>;

TEST(InitializeNative, ReleasesTheFolderAfterTheStartReturned) {
  FakeMachine vm;
  FakeString folder{"folder", u"conf"};
  QEV_JNI_INITIALIZE_NAME(&vm.env, nullptr, Java(folder));
  EXPECT_EQ(g_Events, (Events{"get folder", "initialize conf", "release folder"}));
}

// A null string is turned away before its characters are asked for, so no event appears.
// Unavailable characters leave the one "get", and there is nothing to release.
TEST(InitializeNative, DoesNotStartWithoutCharacters) {
  FakeMachine vm;
  QEV_JNI_INITIALIZE_NAME(&vm.env, nullptr, nullptr);
  EXPECT_EQ(g_Events, Events{});
  FakeString folder{"folder", u"conf", false};
  QEV_JNI_INITIALIZE_NAME(&vm.env, nullptr, Java(folder));
  EXPECT_EQ(g_Events, (Events{"get folder"}));
}

struct ConfigureCase {
  const char* description;
  // Elements left out of the braces are false: {} means no null string and {true} a null folder
  // only. For the same reason charsAvailable is spelled out in full, as a missing element there
  // would mean no characters.
  bool nullString[4];
  bool charsAvailable[4];
  int result;
  jboolean expected;
  Events events;
};

void PrintTo(const ConfigureCase& c, std::ostream* os) { *os << c.description; }

class ConfigureNative : public testing::TestWithParam<ConfigureCase> {};

TEST_P(ConfigureNative, BorrowsInOrderAndReleasesEverything) {
  const ConfigureCase& c = GetParam();
  FakeMachine vm;
  // Set after the FakeMachine is built, because its constructor puts the result back to 0.
  g_ConfigureResult = c.result;
  FakeString strings[4] = {{"folder", u"f"}, {"location", u"l"}, {"product", u"p"}, {"version", u"v"}};
  jstring args[4];
  for (int i = 0; i < 4; ++i) {
    strings[i].charsAvailable = c.charsAvailable[i];
    args[i] = c.nullString[i] ? nullptr : Java(strings[i]);
  }
  // The six numbers all differ and include both limits of int, so a swapped or narrowed argument
  // would change the event. The switches are -1 and 2 to show that they are passed on as they are,
  // not reduced to 0 or 1.
  jboolean result = QEV_JNI_CONFIGURE_NAME(&vm.env, nullptr, args[0], args[1], args[2], args[3], 10, INT_MIN, 7,
                                           INT_MAX, -1, 2);
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(g_Events, c.events);
}

const Events kAllGot = {"get folder", "get location", "get product", "get version"};
// Takes the first list by value, so that kAllGot stays unchanged for the next case.
Events Then(Events first, const Events& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}
const Events kCallAndRelease = {"configure f,l,p,v 10,-2147483648,7,2147483647,-1,2", "release folder",
                                "release location", "release product", "release version"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureNative,
    testing::Values(
        ConfigureCase{"Rewritten", {}, {true, true, true, true}, 0, JNI_TRUE, Then(kAllGot, kCallAndRelease)},
        ConfigureCase{"Failed", {}, {true, true, true, true}, 501, JNI_FALSE, Then(kAllGot, kCallAndRelease)},
        ConfigureCase{"AnyOtherCode", {}, {true, true, true, true}, 1, JNI_FALSE, Then(kAllGot, kCallAndRelease)},
        ConfigureCase{"NullFolder", {true}, {true, true, true, true}, 0, JNI_FALSE, {}},
        ConfigureCase{"NullProduct",
                      {false, false, true},
                      {true, true, true, true},
                      0,
                      JNI_FALSE,
                      {"get folder", "get location", "release folder", "release location"}},
        ConfigureCase{"NullVersion",
                      {false, false, false, true},
                      {true, true, true, true},
                      0,
                      JNI_FALSE,
                      {"get folder", "get location", "get product", "release folder", "release location",
                       "release product"}},
        ConfigureCase{"LocationCharsUnavailable",
                      {},
                      {true, false, true, true},
                      0,
                      JNI_FALSE,
                      {"get folder", "get location", "release folder"}}),
    [](const testing::TestParamInfo<ConfigureCase>& info) { return std::string(info.param.description); });

}  // namespace
