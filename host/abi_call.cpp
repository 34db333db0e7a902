#include "host/abi_call.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace tn::host {

namespace {

// The process's one module. The handle is published after the module and cleared before
// it goes; a call reads the module only while it holds a lease taken before it looked at
// the handle, and the end of a module waits for every lease (both sides seq_cst).
std::atomic<bool> g_SlotTaken{false};
std::atomic<uintptr_t> g_LiveHandle{0};
std::atomic<LiveModule*> g_Live{nullptr};
std::atomic<int> g_Leases{0};
// Handles count up and are never given twice; the step keeps them looking like aligned
// addresses to debuggers and to hosts that store them as pointers.
constexpr uintptr_t kHandleStep = 16;
std::atomic<uintptr_t> g_LastHandle{0};

// The text, and whether it holds one: a success only clears the flag, a plain thread
// local that costs no initialisation check on the hot calls.
thread_local std::string t_LastError;
thread_local bool t_HasLastError = false;

void ClearLastError() { t_HasLastError = false; }

uintptr_t ValueOf(const tn_module* handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

void SetLastError(std::string text) {
  t_LastError = std::move(text);
  t_HasLastError = !t_LastError.empty();
}
const char* LastError() { return t_HasLastError ? t_LastError.c_str() : ""; }

AbiCall::AbiCall(tn_module* handle, AbiEntry entry) : m_Entry(entry) {
  if (handle == nullptr) {
    Refuse(TN_ERR_NULL_MODULE, "module is NULL");
    return;
  }
  // A handle that is not live is refused before it takes a lease, so a flood of late sends
  // cannot keep a destroy waiting for the count to fall to zero; the check after taking
  // it is the one that counts.
  const uintptr_t value = ValueOf(handle);
  bool isLive = g_LiveHandle.load() == value;
  if (isLive) {
    g_Leases.fetch_add(1);
    m_HoldsLease = true;
    isLive = g_LiveHandle.load() == value;
  }
  if (!isLive) {
    Refuse(TN_ERR_DESTROYED,
           "the module of this handle was destroyed; the handle stays invalid (a new module has "
           "a handle of its own); nothing was done");
    return;
  }
  LiveModule* live = g_Live.load();
  if (entry.rule != CallRule::AnyThread && std::this_thread::get_id() != live->mainThread) {
    Refuse(TN_ERR_WRONG_THREAD,
           "called on a thread other than the module's main thread (the thread that created it); "
           "nothing was done");
    return;
  }
  if (entry.rule == CallRule::MainThreadNoCallback) {
    if (live->runningCall != nullptr) {
      Refuse(TN_ERR_REENTRANT,
             fmt::format("called from inside a callback of the module while {} runs; nothing was "
                         "done and the module runs on: call it after {} has returned",
                         live->runningCall, live->runningCall));
      return;
    }
    live->runningCall = entry.name;
    m_MarkedRunning = true;
  }
  // A module ends only on its main thread, outside callbacks: a main-thread call cannot
  // overlap that, so only the calls of other threads keep their lease.
  if (entry.rule != CallRule::AnyThread) {
    g_Leases.fetch_sub(1);
    m_HoldsLease = false;
  }
  m_Module = live;
}

AbiCall::~AbiCall() {
  if (m_MarkedRunning) m_Module->runningCall = nullptr;
  if (m_HoldsLease) g_Leases.fetch_sub(1);
}

int AbiCall::Succeed() {
  ClearLastError();
  return TN_OK;
}

int AbiCall::Fail(int code, std::string_view reason) {
  SetLastError(fmt::format("{}: {}", m_Entry.name, reason));
  return code;
}

void AbiCall::Refuse(int code, std::string_view reason) {
  Fail(code, reason);
  m_Status = code;
  if (m_HoldsLease) {
    g_Leases.fetch_sub(1);
    m_HoldsLease = false;
  }
}

void AbiCall::EndModule() {
  g_LiveHandle.store(0);
  while (g_Leases.load() != 0) std::this_thread::yield();
  LiveModule* live = g_Live.exchange(nullptr);
  m_Module = nullptr;
  m_MarkedRunning = false;
  // The engine's teardown may log, and the host may call back: the handle is refused by
  // now, and the slot stays taken until the teardown is over.
  delete live;
  g_SlotTaken.store(false);
}

ModuleSlot::ModuleSlot() {
  bool expected = false;
  m_Taken = g_SlotTaken.compare_exchange_strong(expected, true);
  if (!m_Taken) {
    SetLastError("tn_module_create: a module is already running in this process; destroy it first");
  }
}

ModuleSlot::~ModuleSlot() {
  if (m_Taken && !m_Published) g_SlotTaken.store(false);
}

tn_module* ModuleSlot::Publish(std::unique_ptr<LiveModule> module) {
  module->mainThread = std::this_thread::get_id();
  const uintptr_t handle = g_LastHandle.fetch_add(kHandleStep) + kHandleStep;
  g_Live.store(module.release());
  g_LiveHandle.store(handle);
  m_Published = true;
  ClearLastError();
  // A handle is a number, never the module's address.
  return reinterpret_cast<tn_module*>(handle);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace tn::host
