/* The module's C ABI: how a host app creates the module, drives its frames, delivers
   messages to it and receives its calls.

     tn_module *m = tn_module_create(config_json, my_call, my_console, my_user);
     if (!m) fprintf(stderr, "%s\n", tn_last_error());
     tn_module_send(m, "TNAOTManager", "OnNativeMessage", envelope);   // any thread
     while (running) tn_module_frame(m, 1.0 / 60);                      // main thread
     tn_module_destroy(m);

   The thread that creates the module is its main thread: tn_module_frame, tn_module_quit,
   tn_module_destroy and tn_module_target_frame_rate belong on it; tn_module_send and
   tn_module_low_memory may be called from any thread. One module lives in a process at a
   time; after tn_module_destroy a new tn_module_create starts as a new process would.

   Misuse is refused, never undefined: tn_module_frame, tn_module_quit and
   tn_module_destroy from another thread (TN_ERR_WRONG_THREAD) or from inside one of the
   module's callbacks (TN_ERR_REENTRANT: the host answers a call and would pump a frame
   or end the module under it), and any call with a handle that was destroyed
   (TN_ERR_DESTROYED; handles are never reused, also after a new create) do nothing.
   Every call sets this thread's tn_last_error(): "" when it succeeded, else why not, so
   a host can tell a refused tn_module_quit or tn_module_destroy (which return nothing)
   from a done one. A refused call leaves the module running as it was.

   The ABI is versioned: TN_ABI_VERSION is raised only by an incompatible change (a
   changed signature, a removed function, a changed meaning of a return code); new
   return codes and new functions are compatible, so a host should treat a code it does
   not know as a failure. */
#ifndef TOVANA_MODULE_H
#define TOVANA_MODULE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tn_module tn_module;

/* The version of this ABI; tn_module_abi_version() says which one the library speaks. */
#define TN_ABI_VERSION 1

/* Result of tn_module_send and tn_module_frame; for any but TN_OK, tn_last_error() says
   why. */
enum {
  TN_OK = 0,
  TN_ERR_NULL_MODULE = 1,   /* the module is NULL */
  TN_ERR_NULL_ARGUMENT = 2, /* a required argument is NULL */
  TN_ERR_FAILED = 3,        /* the module could not do it (for example a failing frame) */
  TN_ERR_QUEUE_FULL = 4,    /* tn_module_send: no room now; nothing was queued, send it
                               again after a frame */
  TN_ERR_BAD_DELTA = 5,     /* tn_module_frame: a manual-clock delta beyond the bound */
  TN_ERR_REENTRANT = 6,     /* called from inside a callback of the module while one of its
                               calls runs (tn_module_frame, tn_module_quit, tn_module_destroy);
                               nothing ran */
  TN_ERR_WRONG_THREAD = 7,  /* a main-thread call from another thread; nothing was done */
  TN_ERR_DESTROYED = 8,     /* the handle's module was destroyed; nothing was done */
  TN_ERR_TOO_LARGE = 9      /* tn_module_send: the message can never fit the queue
                               (messageQueueMaxBytes); sending it again cannot help */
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
   base URLs of the launch's remote endpoints, absolute http or https URLs with a host
   (defaults in one place in the code),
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
   here are kept for later use and otherwise ignored, and one that looks like a misspelt
   member (the same without regard to case, or within two edits, such as "builtinDIr"),
   at the top level or in "device", gets one warning line on the console naming both.
   call and console may be NULL (no host classes; console lines dropped). */
tn_module* tn_module_create(const char* config_json, tn_call_static_fn call, tn_console_fn console,
                            void* user);
/* The host delivers one string to a method of a named object (for example
   "TNAOTManager", "OnNativeMessage", envelope). Any thread; delivered in order from the
   start of the next frame. A frame delivers queued messages for up to 8 ms (at least one
   message), so a backlog drains over several frames. Returns TN_OK; TN_ERR_QUEUE_FULL
   when the queue holds messageQueueMaxBytes and this message does not fit (nothing is
   queued and nothing is ever dropped silently: the host sends it again after a frame);
   TN_ERR_TOO_LARGE when the message alone (its texts plus about a hundred bytes) is more
   than messageQueueMaxBytes, so no frame can make room for it; TN_ERR_NULL_MODULE,
   TN_ERR_NULL_ARGUMENT (a NULL object_name or method; a NULL argument is the empty
   text), TN_ERR_DESTROYED or TN_ERR_FAILED. A send from inside a callback is fine (it is
   delivered at the next frame). A send that overlaps tn_module_destroy on another thread
   is either queued and then discarded with the module, or refused with TN_ERR_DESTROYED;
   destroy waits for it to return. */
int tn_module_send(tn_module* m, const char* object_name, const char* method, const char* argument);
/* Runs one frame. With the manual clock, time first advances by delta_seconds (a
   negative one counts as 0). Returns TN_OK, TN_ERR_NULL_MODULE, TN_ERR_FAILED, or
   TN_ERR_BAD_DELTA, without running the frame, when the manual clock is given more than
   TN_MAX_FRAME_DELTA_SECONDS or NaN (so the clock never wraps); TN_ERR_REENTRANT from
   inside a callback, TN_ERR_WRONG_THREAD off the main thread, TN_ERR_DESTROYED after
   tn_module_destroy, each without running the frame. */
int tn_module_frame(tn_module* m, double delta_seconds);
/* The frame rate the module asks for (30 on low-end devices, else 60, once the first
   scene has started; 60 before); a host paces its frames by it. Main thread; also from
   a callback. 60, with tn_last_error() set, for a NULL or destroyed module and off the
   main thread. */
int tn_module_target_frame_rate(tn_module* m);
/* The operating system's low-memory warning. Any thread. */
void tn_module_low_memory(tn_module* m);
/* The app is quitting: components hear of it and the preferences are saved. Main thread,
   not from inside a callback (refused: tn_last_error() says why, the module runs on). */
void tn_module_quit(tn_module* m);
/* Ends the module; after this a new create is a new process, and the handle stays
   refused (TN_ERR_DESTROYED) for good. Main thread, not from inside a callback: a refused
   destroy leaves the module running and tn_last_error() saying why; "" means it is gone.
   tn_module_destroy(NULL) does nothing and leaves tn_last_error() as it was, as
   free(NULL) does, so clean-up code may destroy what a failed create returned. */
void tn_module_destroy(tn_module* m);
/* The number of the module's background jobs in flight: file verification, bundle reads
   and decodes, downloads started or queued, saves of verification records, preference
   and package-record writes on their way to the disk. A host that
   drives the manual clock calls it after each frame and, while it is above 0, runs its
   frames with delta 0: module time stands still while every poll, download and completion
   still runs, so a 30 s time-out is never reached only because the host stepped faster
   than the disk or the network. It bounds that wait in real time and then lets module
   time move on, so a server that never answers still ends in its time-out:

     while (running) {
       const int work = tn_module_background_work(m);
       tn_module_frame(m, work > 0 && waited < bound ? 0.0 : step);
     }

   Main thread, not from inside a callback. -1, with tn_last_error() set, for a NULL or
   destroyed module, off the main thread and from a callback. */
int tn_module_background_work(tn_module* m);
/* TN_ABI_VERSION of the library that answers: a host built against a newer header can
   refuse an older library at start instead of failing on a missing meaning later. */
int tn_module_abi_version(void);
/* Why the last call into the module on this thread failed or was refused ("" when it
   succeeded): it names the call and, for a refusal, the rule. The text is the calling
   thread's own and stays valid until that thread's next call into the module; copy it
   to keep it. */
const char* tn_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* TOVANA_MODULE_H */
