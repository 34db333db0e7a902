// libtovana_jni: the module embedded in a JVM app. Java loads it with
// System.loadLibrary("tovana_jni") through com.tovana.module.Module, whose native methods
// are registered here; the module's host-class calls become static Java calls.
//
// Host classes are looked up once each (a global reference, or a remembered miss) and
// their method IDs cached; arguments cross as real UTF-16 (JNI's modified UTF-8 is not
// UTF-8). A thread the JVM does not know (a worker of the module reporting a failure) is
// attached for the call and detached after.

#include <jni.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/jni/utf16.h"
#include "tovana/module.h"

namespace {

using tn::jni::Utf16ToUtf8;
using tn::jni::Utf8ToUtf16;

constexpr const char* kModuleClass = "com/tovana/module/Module";
constexpr const char* kModuleErrorClass = "com/tovana/module/ModuleException";

JavaVM* g_Vm = nullptr;
jclass g_Module = nullptr;              // global reference
jmethodID g_DispatchConsole = nullptr;  // Module.dispatchConsole(int, String)

struct HostMethod {
  jmethodID id = nullptr;
  bool returnsBoolean = false;
};

struct HostClassEntry {
  jclass cls = nullptr;  // global reference; null when the class is missing
  int lookups = 0;
  std::unordered_map<std::string, HostMethod> methods;  // by "name/argc"
};

std::mutex g_ClassesMutex;
std::unordered_map<std::string, HostClassEntry> g_Classes;  // by dotted class name
std::atomic<int> g_FailedCalls{0};

// The JNIEnv of this thread, attaching it to the JVM for the scope when it is not.
class ThreadEnv {
 public:
  ThreadEnv() {
    if (g_Vm->GetEnv(reinterpret_cast<void**>(&m_Env), JNI_VERSION_1_8) == JNI_EDETACHED) {
      if (g_Vm->AttachCurrentThread(reinterpret_cast<void**>(&m_Env), nullptr) == JNI_OK) {
        m_Attached = true;
      } else {
        m_Env = nullptr;
      }
    }
  }
  ~ThreadEnv() {
    if (m_Attached) g_Vm->DetachCurrentThread();
  }
  ThreadEnv(const ThreadEnv&) = delete;
  ThreadEnv& operator=(const ThreadEnv&) = delete;
  JNIEnv* get() const { return m_Env; }

 private:
  JNIEnv* m_Env = nullptr;
  bool m_Attached = false;
};

// A Java string of UTF-8 text (null stays null); a local reference.
jstring NewJavaString(JNIEnv* env, const char* utf8) {
  if (utf8 == nullptr) return nullptr;
  const std::u16string units = Utf8ToUtf16(utf8);
  return env->NewString(reinterpret_cast<const jchar*>(units.data()),
                        static_cast<jsize>(units.size()));
}

std::string FromJavaString(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  const jsize length = env->GetStringLength(text);
  std::u16string units(static_cast<size_t>(length), u'\0');
  env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.data()));
  return Utf16ToUtf8(units);
}

// True (and cleared) when a Java exception is pending.
bool ClearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// The class, looked up once per name; null when it is not on the class path.
jclass FindHostClass(JNIEnv* env, const std::string& dottedName) {
  std::lock_guard lock(g_ClassesMutex);
  auto [it, added] = g_Classes.try_emplace(dottedName);
  if (!added) return it->second.cls;
  ++it->second.lookups;
  std::string path = dottedName;
  for (char& c : path) c = c == '.' ? '/' : c;
  jclass local = env->FindClass(path.c_str());
  if (ClearException(env) || local == nullptr) return nullptr;  // ClassNotFoundException
  it->second.cls = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return it->second.cls;
}

// A static method taking argc strings and returning void or boolean; cached per class.
HostMethod FindHostMethod(JNIEnv* env, const std::string& dottedName, jclass cls,
                          const char* method, int argc) {
  const std::string key = std::string(method) + "/" + std::to_string(argc);
  {
    std::lock_guard lock(g_ClassesMutex);
    auto& methods = g_Classes[dottedName].methods;
    if (auto it = methods.find(key); it != methods.end()) return it->second;
  }
  std::string params = "(";
  for (int i = 0; i < argc; ++i) params += "Ljava/lang/String;";
  params += ")";
  HostMethod found;
  for (const bool returnsBoolean : {false, true}) {
    const std::string signature = params + (returnsBoolean ? "Z" : "V");
    found.id = env->GetStaticMethodID(cls, method, signature.c_str());
    if (!ClearException(env) && found.id != nullptr) {
      found.returnsBoolean = returnsBoolean;
      break;
    }
    found.id = nullptr;
  }
  std::lock_guard lock(g_ClassesMutex);
  g_Classes[dottedName].methods[key] = found;
  return found;
}

int CallStatic(void*, const char* className, const char* method, int argc, const char* const* argv,
               int* outBool) {
  if (className == nullptr) return TN_CALL_NO_CLASS;
  ThreadEnv threadEnv;
  JNIEnv* env = threadEnv.get();
  if (env == nullptr) return TN_CALL_FAILED;
  const std::string name = className;
  jclass cls = FindHostClass(env, name);
  if (cls == nullptr) return TN_CALL_NO_CLASS;
  if (method == nullptr) return TN_CALL_OK;  // the module only asked whether it exists

  const HostMethod m = FindHostMethod(env, name, cls, method, argc);
  if (m.id == nullptr) {
    g_FailedCalls.fetch_add(1);
    return TN_CALL_FAILED;  // no such method: a failed call, the class is there
  }
  std::vector<jvalue> args(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args[i].l = NewJavaString(env, argv ? argv[i] : nullptr);
  jboolean result = JNI_FALSE;
  if (m.returnsBoolean) {
    result = env->CallStaticBooleanMethodA(cls, m.id, args.data());
  } else {
    env->CallStaticVoidMethodA(cls, m.id, args.data());
  }
  const bool threw = ClearException(env);
  for (jvalue& a : args) {
    if (a.l != nullptr) env->DeleteLocalRef(a.l);
  }
  if (threw) {
    g_FailedCalls.fetch_add(1);
    return TN_CALL_FAILED;
  }
  if (m.returnsBoolean && outBool != nullptr) *outBool = result == JNI_TRUE ? 1 : 0;
  return TN_CALL_OK;
}

void Console(void*, int channel, const char* text) {
  ThreadEnv threadEnv;
  JNIEnv* env = threadEnv.get();
  if (env == nullptr || g_Module == nullptr) return;
  jstring line = NewJavaString(env, text ? text : "");
  env->CallStaticVoidMethod(g_Module, g_DispatchConsole, static_cast<jint>(channel), line);
  ClearException(env);  // a listener's failure must not reach the module
  env->DeleteLocalRef(line);
}

// The Java side keeps the module as the number it was handed.
tn_module* Handle(jlong handle) {
  return reinterpret_cast<tn_module*>(handle);  // NOLINT(performance-no-int-to-ptr)
}

jlong NativeCreate(JNIEnv* env, jclass, jstring config) {
  const std::string text = FromJavaString(env, config);
  tn_module* m = tn_module_create(text.c_str(), &CallStatic, &Console, nullptr);
  if (m == nullptr) {
    jclass error = env->FindClass(kModuleErrorClass);
    if (error != nullptr) {
      // ThrowNew takes modified UTF-8; the reason is made a Java string first instead.
      jmethodID ctor = env->GetMethodID(error, "<init>", "(Ljava/lang/String;)V");
      jstring reason = NewJavaString(env, tn_last_error());
      if (ctor != nullptr && reason != nullptr)
        env->Throw(static_cast<jthrowable>(env->NewObject(error, ctor, reason)));
    }
    return 0;
  }
  return reinterpret_cast<jlong>(m);
}

jint NativeSend(JNIEnv* env, jclass, jlong handle, jstring object, jstring method,
                jstring argument) {
  const std::string o = FromJavaString(env, object);
  const std::string m = FromJavaString(env, method);
  const std::string a = FromJavaString(env, argument);
  return tn_module_send(Handle(handle), o.c_str(), m.c_str(), a.c_str());
}

jint NativeFrame(JNIEnv*, jclass, jlong handle, jdouble deltaSeconds) {
  return tn_module_frame(Handle(handle), deltaSeconds);
}

// The count, or -1 when refused (tn_last_error() says why).
jint NativeBackgroundWork(JNIEnv*, jclass, jlong handle) {
  return tn_module_background_work(Handle(handle));
}

// The calls that return nothing answer null when done and the module's reason when it
// refused (tn_last_error() is "" after every call that succeeded).
jstring RefusalOf(JNIEnv* env) {
  const char* error = tn_last_error();
  return error[0] == '\0' ? nullptr : NewJavaString(env, error);
}

jstring NativeLowMemory(JNIEnv* env, jclass, jlong handle) {
  tn_module_low_memory(Handle(handle));
  return RefusalOf(env);
}
jstring NativeQuit(JNIEnv* env, jclass, jlong handle) {
  tn_module_quit(Handle(handle));
  return RefusalOf(env);
}
jstring NativeDestroy(JNIEnv* env, jclass, jlong handle) {
  tn_module_destroy(Handle(handle));
  return RefusalOf(env);
}
jstring NativeTargetFrameRate(JNIEnv* env, jclass, jlong handle, jintArray rate) {
  const jint value = tn_module_target_frame_rate(Handle(handle));
  env->SetIntArrayRegion(rate, 0, 1, &value);
  return RefusalOf(env);
}
jint NativeAbiVersion(JNIEnv*, jclass) { return tn_module_abi_version(); }

jstring NativeLastError(JNIEnv* env, jclass) { return NewJavaString(env, tn_last_error()); }

jint NativeHostClassLookups(JNIEnv* env, jclass, jstring className) {
  const std::string name = FromJavaString(env, className);
  std::lock_guard lock(g_ClassesMutex);
  const auto it = g_Classes.find(name);
  return it == g_Classes.end() ? 0 : it->second.lookups;
}

jint NativeFailedHostCalls(JNIEnv*, jclass) { return g_FailedCalls.load(); }

template <typename F>
void* Fn(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  g_Vm = vm;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) return JNI_ERR;
  jclass module = env->FindClass(kModuleClass);
  if (module == nullptr) return JNI_ERR;
  g_Module = static_cast<jclass>(env->NewGlobalRef(module));
  g_DispatchConsole = env->GetStaticMethodID(module, "dispatchConsole", "(ILjava/lang/String;)V");
  if (g_DispatchConsole == nullptr) return JNI_ERR;
  const JNINativeMethod natives[] = {
      {const_cast<char*>("nativeCreate"), const_cast<char*>("(Ljava/lang/String;)J"),
       Fn(&NativeCreate)},
      {const_cast<char*>("nativeSend"),
       const_cast<char*>("(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"),
       Fn(&NativeSend)},
      {const_cast<char*>("nativeFrame"), const_cast<char*>("(JD)I"), Fn(&NativeFrame)},
      {const_cast<char*>("nativeBackgroundWork"), const_cast<char*>("(J)I"),
       Fn(&NativeBackgroundWork)},
      {const_cast<char*>("nativeTargetFrameRate"), const_cast<char*>("(J[I)Ljava/lang/String;"),
       Fn(&NativeTargetFrameRate)},
      {const_cast<char*>("nativeLowMemory"), const_cast<char*>("(J)Ljava/lang/String;"),
       Fn(&NativeLowMemory)},
      {const_cast<char*>("nativeQuit"), const_cast<char*>("(J)Ljava/lang/String;"),
       Fn(&NativeQuit)},
      {const_cast<char*>("nativeDestroy"), const_cast<char*>("(J)Ljava/lang/String;"),
       Fn(&NativeDestroy)},
      {const_cast<char*>("abiVersion"), const_cast<char*>("()I"), Fn(&NativeAbiVersion)},
      {const_cast<char*>("nativeLastError"), const_cast<char*>("()Ljava/lang/String;"),
       Fn(&NativeLastError)},
      {const_cast<char*>("hostClassLookups"), const_cast<char*>("(Ljava/lang/String;)I"),
       Fn(&NativeHostClassLookups)},
      {const_cast<char*>("failedHostCalls"), const_cast<char*>("()I"), Fn(&NativeFailedHostCalls)},
  };
  if (env->RegisterNatives(module, natives, sizeof natives / sizeof natives[0]) != JNI_OK)
    return JNI_ERR;
  env->DeleteLocalRef(module);
  return JNI_VERSION_1_8;
}
