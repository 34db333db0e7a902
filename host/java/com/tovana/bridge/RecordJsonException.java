package com.tovana.bridge;

/**
 * A value that does not fit its record field: the message names the value, the target
 * type and the key path, as the module words its own reading failures ("Cannot convert
 * ... to ...", "Cannot read ... as ...").
 */
public final class RecordJsonException extends IllegalArgumentException {
  private final String path;
  private final String targetType;

  RecordJsonException(String message, String path, String targetType) {
    super(message);
    this.path = path;
    this.targetType = targetType;
  }

  /** The key path of the value, as "items[2].name". */
  public String path() {
    return path;
  }

  public String targetType() {
    return targetType;
  }
}
