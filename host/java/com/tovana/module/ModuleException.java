package com.tovana.module;

/** The module could not start; the message is the module's own reason. */
public final class ModuleException extends Exception {
  public ModuleException(String message) {
    super(message);
  }
}
