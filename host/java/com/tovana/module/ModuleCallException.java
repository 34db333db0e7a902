package com.tovana.module;

/** The module refused or failed a call; code is its return code (Module.ERR_*). */
public final class ModuleCallException extends IllegalStateException {
  private final int code;

  public ModuleCallException(int code, String message) {
    super(message);
    this.code = code;
  }

  public int code() {
    return code;
  }
}
