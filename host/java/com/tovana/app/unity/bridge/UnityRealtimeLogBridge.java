package com.tovana.app.unity.bridge;

/** The host's realtime console; the app installs a sink. */
public final class UnityRealtimeLogBridge {
  public interface Sink {
    boolean isActive();

    void logConsole(String level, String message, String stackTrace);

    void logNetwork(String payload);
  }

  private static volatile Sink sink;

  private UnityRealtimeLogBridge() {}

  public static void setSink(Sink s) {
    sink = s;
  }

  public static boolean isActive() {
    Sink s = sink;
    return s != null && s.isActive();
  }

  public static void logConsole(String level, String message, String stackTrace) {
    Sink s = sink;
    if (s != null) s.logConsole(level, message, stackTrace);
  }

  public static void logConsole(String level, String message) {
    logConsole(level, message, null);
  }

  public static void logNetwork(String payload) {
    Sink s = sink;
    if (s != null) s.logNetwork(payload);
  }
}
