package com.tovana.bridge;

import com.tovana.module.Module;
import java.time.Duration;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Consumer;
import org.json.JSONException;
import org.json.JSONObject;

/**
 * The host side of the envelope channel. It numbers the app's requests and waits for their
 * answers (each with its time-out), answers the module's requests from the services the
 * app serves ({@link NativeApi}), and hands its notifications to them as typed events.
 *
 * <pre>
 *   Bridge bridge = Bridge.over(module);
 *   UnityBridge.setListener(bridge::onUnityMessage);
 *   bridge.serve(NativeApi.config(myConfig)).serve(NativeApi.events(myEvents));
 *   bridge.unity().kid.setSession(params).thenAccept(r -> ...);
 * </pre>
 *
 * A module request no service implements is answered "method_not_found"; a handler that
 * throws {@link BridgeError} answers with its code and message, a record that does not
 * read answers "invalid_params", any other exception "internal_error". Thread-safe:
 * requests may start on any thread; the module's envelopes arrive on its main thread.
 */
public final class Bridge implements AutoCloseable {
  /** Sends one envelope to the module; returns the module's code (Module.OK when queued). */
  public interface Sender {
    int send(String envelope);
  }

  /** Answers one request's params with its result, or throws BridgeError. */
  public interface RequestHandler {
    JSONObject handle(JSONObject params) throws BridgeError;
  }

  /** Takes one notification's params. */
  public interface NotificationHandler {
    void handle(JSONObject params);
  }

  /** Handlers by wire name (and, for "system.unityLifecycle", by phase). */
  public static final class Service {
    final Map<String, RequestHandler> requests = new ConcurrentHashMap<>();
    final Map<String, NotificationHandler> notifications = new ConcurrentHashMap<>();

    public Service request(String method, RequestHandler handler) {
      requests.put(method, handler);
      return this;
    }

    public Service notification(String method, NotificationHandler handler) {
      notifications.put(method, handler);
      return this;
    }

    /** A notification told apart by its "phase" member; "" takes the method whole. */
    public Service phase(String method, String phase, NotificationHandler handler) {
      notifications.put(phase.isEmpty() ? method : method + '\0' + phase, handler);
      return this;
    }
  }

  private static final ScheduledExecutorService TIMER =
      Executors.newSingleThreadScheduledExecutor(
          r -> {
            Thread t = new Thread(r, "tovana-bridge-timeouts");
            t.setDaemon(true);
            return t;
          });

  private final Sender sender;
  private final AtomicLong nextId = new AtomicLong(1);
  private final Map<Long, CompletableFuture<Object>> pending = new ConcurrentHashMap<>();
  private final Service served = new Service();
  private final UnityApi.Client unity = new UnityApi.Client(this);
  private volatile Consumer<String> problems = line -> System.err.println("[Bridge] " + line);

  public Bridge(Sender sender) {
    this.sender = sender;
  }

  /** A bridge that sends to the module's receiver ("TNAOTManager"."OnNativeMessage"). */
  public static Bridge over(Module module) {
    return new Bridge(envelope -> module.send("TNAOTManager", "OnNativeMessage", envelope));
  }

  /** Where envelopes that cannot be read and stray answers are reported (stderr by default). */
  public Bridge onProblem(Consumer<String> sink) {
    problems = sink;
    return this;
  }

  /** Adds a service's handlers; a later service replaces an earlier one's same method. */
  public Bridge serve(Service service) {
    served.requests.putAll(service.requests);
    served.notifications.putAll(service.notifications);
    return this;
  }

  /** The typed clients of the module's domain methods. */
  public UnityApi.Client unity() {
    return unity;
  }

  /** Requests in flight. */
  public int pendingCount() {
    return pending.size();
  }

  /**
   * Sends a request; the future completes with the raw result (null when there is none), or
   * fails with BridgeError: the module's answer, "transport_error" when the module did not
   * take the envelope, "timeout" after the time-out, "cancelled" when the bridge closes.
   */
  public CompletableFuture<Object> request(String method, JSONObject params, Duration timeout) {
    long id = nextId.getAndIncrement();
    CompletableFuture<Object> future = new CompletableFuture<>();
    JSONObject envelope = new JSONObject();
    RecordJson.put(envelope, "method", method);
    RecordJson.put(envelope, "params", params == null ? JSONObject.NULL : params);
    RecordJson.put(envelope, "id", id);
    pending.put(id, future);
    ScheduledFuture<?> timer =
        TIMER.schedule(
            () -> fail(id, BridgeError.TIMEOUT,
                "'" + method + "' timed out after " + timeout.toMillis() + "ms"),
            timeout.toMillis(), TimeUnit.MILLISECONDS);
    future.whenComplete((r, e) -> timer.cancel(false));
    int code = sender.send(envelope.toString());
    if (code != Module.OK) {
      fail(id, BridgeError.TRANSPORT_ERROR, "the module did not take '" + method + "' (code " + code + ")");
    }
    return future;
  }

  private void fail(long id, String code, String message) {
    CompletableFuture<Object> f = pending.remove(id);
    if (f != null) f.completeExceptionally(new BridgeError(code, message));
  }

  /** The UnityBridge listener: one envelope from the module. */
  public void onUnityMessage(String text) {
    JSONObject envelope;
    try {
      envelope = new JSONObject(text);
    } catch (JSONException e) {
      problems.accept("dropped an envelope that is not a JSON object: " + e.getMessage());
      return;
    }
    Object id = envelope.opt("id");
    String method = envelope.optString("method", "");
    boolean hasId = !RecordJson.isNull(id);
    if (hasId && method.isEmpty()) {
      complete(id, envelope);
    } else if (hasId) {
      answer(id, method, paramsOf(envelope));
    } else if (!method.isEmpty()) {
      notify(method, paramsOf(envelope));
    } else {
      problems.accept("dropped an envelope without id and method");
    }
  }

  private static JSONObject paramsOf(JSONObject envelope) {
    JSONObject params = envelope.optJSONObject("params");
    return params != null ? params : new JSONObject();
  }

  private void complete(Object id, JSONObject envelope) {
    CompletableFuture<Object> f = id instanceof Number ? pending.remove(((Number) id).longValue()) : null;
    if (f == null) {
      problems.accept("stray response " + id);
      return;
    }
    JSONObject error = envelope.optJSONObject("error");
    if (error != null) {
      Object code = error.opt("code");
      f.completeExceptionally(new BridgeError(
          RecordJson.isNull(code) ? "unknown" : String.valueOf(code), error.optString("message", "")));
    } else {
      Object result = envelope.opt("result");
      f.complete(RecordJson.isNull(result) ? null : result);
    }
  }

  private void answer(Object id, String method, JSONObject params) {
    JSONObject response = new JSONObject();
    RecordJson.put(response, "id", id);
    RequestHandler handler = served.requests.get(method);
    try {
      if (handler == null) throw BridgeError.notImplemented(method);
      JSONObject result = handler.handle(params);
      RecordJson.put(response, "result", result == null ? new JSONObject() : result);
    } catch (BridgeError e) {
      RecordJson.put(response, "error", error(e.code(), e.getMessage()));
    } catch (RecordJsonException e) {
      RecordJson.put(response, "error", error(BridgeError.INVALID_PARAMS, e.getMessage()));
    } catch (RuntimeException e) {
      RecordJson.put(response, "error", error(BridgeError.INTERNAL_ERROR, String.valueOf(e)));
    }
    int code = sender.send(response.toString());
    if (code != Module.OK) problems.accept("the answer to " + method + " was not taken (code " + code + ")");
  }

  private static JSONObject error(String code, String message) {
    JSONObject error = new JSONObject();
    RecordJson.put(error, "code", code);
    RecordJson.put(error, "message", message == null ? "" : message);
    return error;
  }

  private void notify(String method, JSONObject params) {
    NotificationHandler handler = null;
    Object phase = params.opt("phase");
    if (phase instanceof String) handler = served.notifications.get(method + '\0' + phase);
    if (handler == null) handler = served.notifications.get(method);
    if (handler == null) return; // a notification nobody serves needs no answer
    try {
      handler.handle(params);
    } catch (RuntimeException e) {
      problems.accept("the handler of " + method + " failed: " + e);
    }
  }

  /** Fails every request in flight with "cancelled". */
  @Override
  public void close() {
    for (Long id : pending.keySet()) fail(id, BridgeError.CANCELLED, "the bridge was closed");
  }
}
