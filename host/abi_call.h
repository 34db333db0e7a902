#pragma once
// AbiCall: the one admission check of every entry point of the C ABI (tovana/module.h).
// It turns a handle into the live module or a refusal with its code, holds the call to
// its thread rule, keeps the module's own callbacks from starting a frame, a quit or a
// destroy under it, and owns this thread's tn_last_error() text.
//
//   int tn_module_frame(tn_module* m, double dt) {
//     tn::host::AbiCall call(m, {"tn_module_frame", tn::host::CallRule::MainThreadNoCallback});
//     if (!call) return call.status();          // refused; tn_last_error() says why
//     call.module().engine->RunFrame();
//     return call.Succeed();                    // TN_OK, tn_last_error() ""
//   }
//
// A new entry point of the ABI declares its AbiEntry (its name and rule) and admits itself
// the same way; a call that returns a count answers its own misuse value (-1) when the
// call is refused. tests/install/ checks that every function of the header is exported.
//
// Handles are numbers handed out once each and never again, not addresses: a handle that
// is not the live module's (destroyed, even after a new create) is refused with
// TN_ERR_DESTROYED without being looked through. Calls of other threads hold a lease on
// the live module for as long as they run, and destroy waits for the leases to end, so a
// send that overlaps a destroy is refused or done, never a use of freed memory.
//
// Thread safety: an AbiCall lives on the stack of the thread that makes the call; calls
// on different threads check and hold the shared slot safely against each other.

#include <memory>
#include <string>
#include <string_view>

#include "host/live_module.h"
#include "tovana/module.h"

namespace tn::host {

enum class CallRule {
  // Any thread, also from inside a callback (send, low memory).
  AnyThread,
  // The main thread; also from inside a callback, as it runs no module code that calls
  // the host (the target frame rate).
  MainThread,
  // The main thread, never from inside a callback: it runs module code that calls the
  // host back (frame, quit, destroy), and the module is marked running meanwhile.
  MainThreadNoCallback,
};

struct AbiEntry {
  const char* name;  // the C function, as tn_last_error() names it
  CallRule rule;
};

class AbiCall {
 public:
  AbiCall(tn_module* handle, AbiEntry entry);
  ~AbiCall();
  AbiCall(const AbiCall&) = delete;
  AbiCall& operator=(const AbiCall&) = delete;

  // TN_OK when the call may go on; else the refusal's code, tn_last_error() already set.
  int status() const { return m_Status; }
  explicit operator bool() const { return m_Status == TN_OK; }
  // The live module; only when admitted.
  LiveModule& module() const { return *m_Module; }

  // The call did what it was asked: clears tn_last_error() and returns TN_OK.
  int Succeed();
  // The admitted call failed on its own account: tn_last_error() is "<name>: <reason>";
  // returns code.
  int Fail(int code, std::string_view reason);
  // Ends the admitted module (destroy): its handle is refused from now on, calls of other
  // threads still inside are waited for, then the module is deleted and the process's
  // module slot freed for the next create.
  void EndModule();

 private:
  void Refuse(int code, std::string_view reason);

  AbiEntry m_Entry;
  int m_Status = TN_OK;
  LiveModule* m_Module = nullptr;
  bool m_HoldsLease = false;
  bool m_MarkedRunning = false;
};

// tn_module_create's side of the slot: one module lives in a process at a time.
class ModuleSlot {
 public:
  // Takes the process's slot, or refuses (tn_last_error() set) while a module lives.
  ModuleSlot();
  // Frees the slot unless a module was published into it.
  ~ModuleSlot();
  ModuleSlot(const ModuleSlot&) = delete;
  ModuleSlot& operator=(const ModuleSlot&) = delete;

  explicit operator bool() const { return m_Taken; }
  // Makes the module live on the calling thread (its main thread) and returns its new
  // handle; clears tn_last_error().
  tn_module* Publish(std::unique_ptr<LiveModule> module);

 private:
  bool m_Taken = false;
  bool m_Published = false;
};

// This thread's tn_last_error() text.
void SetLastError(std::string text);
const char* LastError();

}  // namespace tn::host
