/* The module's C ABI: how a host app creates the module, drives its frames, delivers
   messages to it and receives its calls.

     tn_module *m = tn_module_create(config_json, my_call, my_console, my_user);
     if (!m) fprintf(stderr, "%s\n", tn_last_error());
     tn_module_send(m, "TNAOTManager", "OnNativeMessage", envelope);   // any thread
     while (running) tn_module_frame(m, 1.0 / 60);                      // main thread
     tn_module_destroy(m);

   The thread that creates the module is its main thread: tn_module_frame, tn_module_quit
   and tn_module_destroy belong on it; tn_module_send and tn_module_low_memory may be
   called from any thread. One module lives in a process at a time; after
   tn_module_destroy a new tn_module_create starts as a new process would. */
#ifndef TOVANA_MODULE_H
#define TOVANA_MODULE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tn_module tn_module;

/* Result of tn_module_send and tn_module_frame; for any but TN_OK, tn_last_error() says
   why. */
enum {
  TN_OK = 0,
  TN_ERR_NULL_MODULE = 1,   /* the module is NULL */
  TN_ERR_NULL_ARGUMENT = 2, /* a required argument is NULL */
  TN_ERR_FAILED = 3,        /* the module could not do it (for example a failing frame) */
  TN_ERR_QUEUE_FULL = 4,    /* tn_module_send: no room; nothing was queued, send it later */
  TN_ERR_BAD_DELTA = 5      /* tn_module_frame: a manual-clock delta beyond the bound */
};

/* The largest delta_seconds tn_module_frame takes with the manual clock (one day). */
#define TN_MAX_FRAME_DELTA_SECONDS 86400.0

/* Result of a host-class call. */
enum { TN_CALL_OK = 0, TN_CALL_NO_CLASS = 1, TN_CALL_FAILED = 2 };

/* The engine's Java-style call of a static method of a host class, for example
   ("com.tovana.app.unity.bridge.UnityBridge", "onUnityMessage", 1, {envelope}).
   All arguments are UTF-8 strings (NULL for an absent one). *out_bool receives the
   result of methods that return a boolean (isActive). method == NULL only asks whether
   the class exists (TN_CALL_OK or TN_CALL_NO_CLASS): the module's class lookup.
   Called on the main thread, or on the thread that reports an unhandled failure. */
typedef int (*tn_call_static_fn)(void* user, const char* class_name, const char* method, int argc,
                                 const char* const* argv, int* out_bool);

/* Every engine console line, its text exactly as logged (no prefix, no time stamp):
   channel 0 plain, 1 warning, 2 error (error, assert and exception kinds).
   Called on the thread that logged the line: the main thread, or a worker of the
   module (file verification) or the thread that reports an unhandled failure. */
typedef void (*tn_console_fn)(void* user, int channel, const char* text);

/* config_json: {"builtinDir", "dataDir", "clock": "steady"|"manual",
   "device": {"platform", "model", "systemMemoryMb", "processorCount",
              "graphicsDeviceType", "graphicsMemoryMb", "screenWidth",
              "screenHeight", "buildGuid", "isEditor",
              "androidMemoryInfo": {"availMem", "totalMem", "threshold", "lowMemory",
                                    "isLowRamDevice"} | null},
   "packagePublicKeyFile": PEM file of the Ed25519 key that signs package manifests,
   "creatorBaseUrlProduction", "creatorBaseUrlNonProduction": the two deployment
   base URLs of the launch's remote endpoints (defaults in one place in the code),
   "traceFile": where to write the launch timeline (trace event JSON; absent = off),
   "messageQueueMaxBytes": room for messages sent and not yet delivered (their texts
   plus about a hundred bytes each; at least 65536, default 67108864),
   ...}  Returns NULL on bad config; tn_last_error() says why.

   "builtinDir" (an existing folder) and "dataDir" (created when missing, and refused
   when the module cannot write there, with the system's reason) are required; path
   members may not contain a NUL; "packagePublicKeyFile" is loaded and checked at
   create; "clock" defaults to "steady"; every "device" member is optional and defaults
   to a generic Linux device ("screenWidth" and "screenHeight" take any 32-bit value: a
   device reports 0 before its surface exists, and the module then leaves the resolution
   alone); integers may be written as integral numbers such as 1080.0; members not named
   here are kept for later use and otherwise ignored. call and console may be NULL (no
   host classes; console lines dropped). */
tn_module* tn_module_create(const char* config_json, tn_call_static_fn call, tn_console_fn console,
                            void* user);
/* The host delivers one string to a method of a named object (for example
   "TNAOTManager", "OnNativeMessage", envelope). Any thread; delivered in order from the
   start of the next frame. A frame delivers queued messages for up to 8 ms (at least one
   message), so a backlog drains over several frames. Returns TN_OK; TN_ERR_QUEUE_FULL
   when the queue holds messageQueueMaxBytes and this message does not fit (nothing is
   queued and nothing is ever dropped silently: the host sends it again after a frame);
   TN_ERR_NULL_MODULE, TN_ERR_NULL_ARGUMENT (a NULL object_name or method; a NULL
   argument is the empty text) or TN_ERR_FAILED. Every send must have returned before
   tn_module_destroy starts: a send during or after it is outside this contract. */
int tn_module_send(tn_module* m, const char* object_name, const char* method, const char* argument);
/* Runs one frame. With the manual clock, time first advances by delta_seconds (a
   negative one counts as 0). Returns TN_OK, TN_ERR_NULL_MODULE, TN_ERR_FAILED, or
   TN_ERR_BAD_DELTA, without running the frame, when the manual clock is given more than
   TN_MAX_FRAME_DELTA_SECONDS or NaN (so the clock never wraps). A frame after
   tn_module_destroy is outside this contract. */
int tn_module_frame(tn_module* m, double delta_seconds);
/* The frame rate the module asks for (30 on low-end devices, else 60, once the first
   scene has started; 60 before, and for a NULL module); a host paces its frames by it.
   Main thread. */
int tn_module_target_frame_rate(tn_module* m);
void tn_module_low_memory(tn_module* m); /* operating-system low-memory warning */
void tn_module_quit(tn_module* m);       /* the app is quitting */
void tn_module_destroy(tn_module* m);    /* after this a new create is a new process */
/* Why the last failed call on this thread failed ("" when none has; a successful
   tn_module_create clears it). The text is the calling thread's own and stays valid
   until that thread's next call into the module; copy it to keep it. */
const char* tn_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* TOVANA_MODULE_H */
