package com.tovana.module;

/**
 * The engine-side module inside a JVM app, over its C ABI (libtovana_jni).
 *
 * <pre>
 *   Module.setConsoleListener((channel, line) -> System.out.println(line));
 *   try (Module m = Module.create(configJson)) {
 *     m.send("TNAOTManager", "OnNativeMessage", envelope);   // any thread
 *     while (running) m.frame(1.0 / 60);                     // the creating thread
 *   }
 * </pre>
 *
 * The thread that creates the module is its main thread: frame, quit, close,
 * targetFrameRate and backgroundWork belong on it; send and lowMemory may be called from
 * any thread (delivered at the next frame, in order). The module calls the host's classes
 * (UnityBridge, UnityRealtimeLogBridge, UnityCrashlyticsBridge) through JNI; a class
 * missing from the class path is looked up once and then treated as absent.
 *
 * <p>Every refusal of the module is seen: send returns its code (the constants below);
 * frame throws {@link ModuleCallException} with the code; quit, lowMemory, targetFrameRate,
 * backgroundWork and close throw IllegalStateException with the module's reason. frame,
 * quit, backgroundWork and close are refused from inside a callback of the module (a host
 * class's method or the console listener, while a frame runs) and from another thread; a
 * refused close keeps the module open, so it can still be used and closed later.
 */
public final class Module implements AutoCloseable {
  static {
    System.loadLibrary("tovana_jni");
  }

  /** The ABI version these constants belong to (TN_ABI_VERSION); see {@link #abiVersion}. */
  public static final int ABI_VERSION = 1;

  // Return codes of send and frame, as the C ABI's TN_OK .. TN_ERR_TOO_LARGE.
  public static final int OK = 0;
  public static final int ERR_NULL_MODULE = 1;
  public static final int ERR_NULL_ARGUMENT = 2;
  public static final int ERR_FAILED = 3;
  /** send: no room now; nothing was queued, send it again after a frame. */
  public static final int ERR_QUEUE_FULL = 4;
  public static final int ERR_BAD_DELTA = 5;
  /** Called from inside a callback of the module; nothing ran. */
  public static final int ERR_REENTRANT = 6;
  /** A main-thread call from another thread; nothing was done. */
  public static final int ERR_WRONG_THREAD = 7;
  public static final int ERR_DESTROYED = 8;
  /** send: the message can never fit the queue; sending it again cannot help. */
  public static final int ERR_TOO_LARGE = 9;

  /** Receives every engine console line: channel 0 plain, 1 warning, 2 error. */
  public interface ConsoleListener {
    void onLine(int channel, String text);
  }

  private static volatile ConsoleListener consoleListener;
  private long handle;

  private Module(long handle) {
    this.handle = handle;
  }

  /** Creates the module; one lives in a process at a time. */
  public static Module create(String configJson) throws ModuleException {
    return new Module(nativeCreate(configJson));
  }

  public static void setConsoleListener(ConsoleListener listener) {
    consoleListener = listener;
  }

  /** The ABI version of the loaded library; a host refuses one older than ABI_VERSION. */
  public static native int abiVersion();

  /**
   * Queues one string for a method of a named object: OK when queued, ERR_QUEUE_FULL (send
   * it again after a frame), ERR_TOO_LARGE, or another code; {@link #lastError} says why.
   */
  public int send(String objectName, String method, String argument) {
    return nativeSend(live(), objectName, method, argument);
  }

  /** Why the last call of this thread failed ("" when it succeeded). */
  public static String lastError() {
    return nativeLastError();
  }

  /** Runs one frame (with the manual clock, time first advances by deltaSeconds). */
  public void frame(double deltaSeconds) {
    int code = nativeFrame(live(), deltaSeconds);
    if (code != OK) throw new ModuleCallException(code, nativeLastError());
  }

  /** The frame rate the module asks for (30 on low-end devices, else 60). */
  public int targetFrameRate() {
    int[] rate = new int[1];
    refused(nativeTargetFrameRate(live(), rate));
    return rate[0];
  }

  /**
   * The module's background jobs in flight (file verification, bundle reads and decodes,
   * downloads, record saves). A host on the manual clock runs frames with delta 0 while
   * this is above 0, for a bounded real time, so module time does not run out on work
   * that takes real time, and a server that never answers still ends in its time-out:
   *
   * <pre>
   *   while (running) m.frame(m.backgroundWork() > 0 && waited < bound ? 0.0 : step);
   * </pre>
   */
  public int backgroundWork() {
    int work = nativeBackgroundWork(live());
    if (work < 0) throw new IllegalStateException(nativeLastError());
    return work;
  }

  public void lowMemory() {
    refused(nativeLowMemory(live()));
  }

  public void quit() {
    refused(nativeQuit(live()));
  }

  /**
   * Destroys the module; a later create starts as a new process would. Refused (and the
   * module kept) from inside a callback of the module or from another thread.
   */
  @Override
  public void close() {
    if (handle != 0) {
      refused(nativeDestroy(handle));
      handle = 0;
    }
  }

  /** How often the JNI layer looked the host class up (diagnostics: at most once). */
  public static native int hostClassLookups(String className);

  /** Host calls that failed: a Java exception, or no such method. */
  public static native int failedHostCalls();

  private static void refused(String reason) {
    if (reason != null) throw new IllegalStateException(reason);
  }

  private long live() {
    if (handle == 0) throw new IllegalStateException("the module was closed");
    return handle;
  }

  // Called by the native layer for each console line, on the thread that logged it.
  private static void dispatchConsole(int channel, String text) {
    ConsoleListener listener = consoleListener;
    if (listener != null) listener.onLine(channel, text);
  }

  private static native long nativeCreate(String configJson) throws ModuleException;

  private static native int nativeSend(long handle, String objectName, String method, String arg);

  private static native int nativeFrame(long handle, double deltaSeconds);

  // The count, or -1 when refused (nativeLastError says why).
  private static native int nativeBackgroundWork(long handle);

  // The calls below answer null when done, else the module's reason.
  private static native String nativeTargetFrameRate(long handle, int[] rate);

  private static native String nativeLowMemory(long handle);

  private static native String nativeQuit(long handle);

  private static native String nativeDestroy(long handle);

  private static native String nativeLastError();
}
