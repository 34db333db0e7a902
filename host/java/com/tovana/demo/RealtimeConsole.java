package com.tovana.demo;

import com.tovana.app.unity.bridge.UnityRealtimeLogBridge;

/** The demo's realtime console: active, and quiet (the console listener prints lines). */
final class RealtimeConsole {
  private RealtimeConsole() {}

  static void install() {
    UnityRealtimeLogBridge.setSink(
        new UnityRealtimeLogBridge.Sink() {
          @Override
          public boolean isActive() {
            return true;
          }

          @Override
          public void logConsole(String level, String message, String stackTrace) {}

          @Override
          public void logNetwork(String payload) {}
        });
  }
}
