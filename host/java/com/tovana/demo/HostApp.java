package com.tovana.demo;

import com.tovana.app.unity.bridge.UnityBridge;
import com.tovana.app.unity.bridge.UnityBridgeMethodNames;
import com.tovana.app.utils.UnityCrashlyticsBridge;
import com.tovana.module.Module;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;

/**
 * Plays the native app around the module, as a JVM host would: serves the three host
 * classes, answers the module's own requests ("config.getAppVersion",
 * "config.setResourceVersion"), and records what arrives, for the demo host and the
 * tests. Answers go back through Module.send to "TNAOTManager"."OnNativeMessage".
 */
public final class HostApp {
  public final List<String> envelopes = Collections.synchronizedList(new ArrayList<>());
  public final List<Double> progress = Collections.synchronizedList(new ArrayList<>());
  public final List<String> crashLog = Collections.synchronizedList(new ArrayList<>());
  public final List<String> hostLog = Collections.synchronizedList(new ArrayList<>());
  public final List<String> console = Collections.synchronizedList(new ArrayList<>());
  public volatile boolean logoCompleted;
  public volatile String appVersion = "1.44.0";
  /** An envelope containing this text makes onUnityMessage throw (to test failed calls). */
  public volatile String throwOn;
  private volatile Module module;
  private final boolean print;

  public HostApp(boolean print) {
    this.print = print;
    UnityBridge.setListener(this::onEnvelope);
    UnityCrashlyticsBridge.setSink(
        new UnityCrashlyticsBridge.Sink() {
          @Override
          public void log(String line) {
            crashLog.add(line);
          }

          @Override
          public void recordNonFatal(String tag, String message, String stackTrace) {
            crashLog.add("non-fatal " + tag + ": " + message);
          }

          @Override
          public void setUserId(String userId) {}
        });
    try {
      RealtimeConsole.install();
    } catch (NoClassDefFoundError absent) {
      // This app ships without the realtime console: the module finds no such class.
    }
    Module.setConsoleListener(
        (channel, text) -> {
          console.add(text);
          if (print) System.out.println("[console " + channel + "] " + text);
        });
  }

  public void attach(Module m) {
    module = m;
  }

  @SuppressWarnings("unchecked")
  private void onEnvelope(String text) {
    envelopes.add(text);
    String trigger = throwOn;
    if (trigger != null && text.contains(trigger)) throw new IllegalStateException("host refused");
    Map<String, Object> envelope = (Map<String, Object>) Json.parse(text);
    Object method = envelope.get("method");
    Object id = envelope.get("id");
    Map<String, Object> params =
        envelope.get("params") instanceof Map ? (Map<String, Object>) envelope.get("params") : Map.of();
    if (id == null) {
      if ("system.unityLifecycle".equals(method)) {
        if ("logoProgress".equals(params.get("phase"))) {
          double p = ((Number) params.get("progress")).doubleValue();
          progress.add(p);
          if (print) System.out.printf("[launch] progress %.2f%n", p);
        } else if ("logoCompleted".equals(params.get("phase"))) {
          logoCompleted = true;
          if (print) System.out.println("[launch] logo completed: the start scene runs");
        }
      } else if (UnityBridgeMethodNames.LOGGING_WRITE.equals(method)) {
        hostLog.add(String.valueOf(params.get("json")));
      }
      return;
    }
    String answer;
    if (UnityBridgeMethodNames.CONFIG_GET_APP_VERSION.equals(method)) {
      answer =
          "{\"id\":" + id + ",\"result\":{\"appVersion\":" + Json.quote(appVersion)
              + ",\"appVersionCode\":144,\"buildType\":\"debug\"}}";
    } else if (UnityBridgeMethodNames.CONFIG_SET_RESOURCE_VERSION.equals(method)) {
      answer = "{\"id\":" + id + ",\"result\":{}}";
    } else {
      answer =
          "{\"id\":" + id + ",\"error\":{\"code\":\"method_not_found\",\"message\":"
              + Json.quote("the JVM host does not serve " + method) + "}}";
    }
    Module m = module;
    if (m != null) m.send("TNAOTManager", "OnNativeMessage", answer);
  }
}
