package com.tovana.app.utils;

/** The host's crash reporter; the app installs a sink. */
public final class UnityCrashlyticsBridge {
  public interface Sink {
    void log(String line);

    void recordNonFatal(String tag, String message, String stackTrace);

    void setUserId(String userId);
  }

  private static volatile Sink sink;

  private UnityCrashlyticsBridge() {}

  public static void setSink(Sink s) {
    sink = s;
  }

  public static void log(String line) {
    Sink s = sink;
    if (s != null) s.log(line);
  }

  public static void recordNonFatal(String tag, String message, String stackTrace) {
    Sink s = sink;
    if (s != null) s.recordNonFatal(tag, message, stackTrace);
  }

  public static void setUserId(String userId) {
    Sink s = sink;
    if (s != null) s.setUserId(userId);
  }
}
