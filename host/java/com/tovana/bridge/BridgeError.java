package com.tovana.bridge;

/**
 * A failed bridge call: the error code and message of a response ("method_not_found",
 * "invalid_params", "timeout", ...). The app throws it from a request handler to answer
 * with that error; a typed client's future fails with it.
 */
public final class BridgeError extends Exception {
  public static final String METHOD_NOT_FOUND = "method_not_found";
  public static final String INVALID_PARAMS = "invalid_params";
  public static final String INTERNAL_ERROR = "internal_error";
  public static final String TIMEOUT = "timeout";
  public static final String TRANSPORT_ERROR = "transport_error";
  public static final String INVALID_RESPONSE = "invalid_response";
  public static final String CANCELLED = "cancelled";

  private final String code;

  public BridgeError(String code, String message) {
    super(message);
    this.code = code;
  }

  public String code() {
    return code;
  }

  /** The answer for a method the app does not serve. */
  public static BridgeError notImplemented(String method) {
    return new BridgeError(METHOD_NOT_FOUND, "The host does not serve " + method);
  }

  @Override
  public String toString() {
    return code + ": " + getMessage();
  }
}
