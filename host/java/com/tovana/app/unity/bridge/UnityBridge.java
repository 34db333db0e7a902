package com.tovana.app.unity.bridge;

/** The bridge class the module sends every envelope to; the app installs a listener. */
public final class UnityBridge {
  public interface Listener {
    void onUnityMessage(String envelope);
  }

  private static volatile Listener listener;

  private UnityBridge() {}

  public static void setListener(Listener l) {
    listener = l;
  }

  /** Called by the module on its main thread with one envelope. */
  public static void onUnityMessage(String envelope) {
    Listener l = listener;
    if (l != null) l.onUnityMessage(envelope);
  }
}
