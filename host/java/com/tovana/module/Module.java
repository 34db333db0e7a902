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
 * The thread that creates the module is its main thread: frame, quit and close belong on
 * it; send and lowMemory may be called from any thread (delivered at the next frame, in
 * order). The module calls the host's classes (UnityBridge, UnityRealtimeLogBridge,
 * UnityCrashlyticsBridge) through JNI; a class missing from the class path is looked up
 * once and then treated as absent.
 */
public final class Module implements AutoCloseable {
  static {
    System.loadLibrary("tovana_jni");
  }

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

  /** Queues one string for a method of a named object; 0 when queued. */
  public int send(String objectName, String method, String argument) {
    return nativeSend(live(), objectName, method, argument);
  }

  /** Runs one frame (with the manual clock, time first advances by deltaSeconds). */
  public void frame(double deltaSeconds) {
    if (nativeFrame(live(), deltaSeconds) != 0) throw new IllegalStateException(nativeLastError());
  }

  /** The frame rate the module asks for (30 on low-end devices, else 60). */
  public int targetFrameRate() {
    return nativeTargetFrameRate(live());
  }

  public void lowMemory() {
    nativeLowMemory(live());
  }

  public void quit() {
    nativeQuit(live());
  }

  /** Destroys the module; a later create starts as a new process would. */
  @Override
  public void close() {
    if (handle != 0) {
      nativeDestroy(handle);
      handle = 0;
    }
  }

  /** How often the JNI layer looked the host class up (diagnostics: at most once). */
  public static native int hostClassLookups(String className);

  /** Host calls that failed: a Java exception, or no such method. */
  public static native int failedHostCalls();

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

  private static native int nativeTargetFrameRate(long handle);

  private static native void nativeLowMemory(long handle);

  private static native void nativeQuit(long handle);

  private static native void nativeDestroy(long handle);

  private static native String nativeLastError();
}
