package com.tovana.test;

import com.tovana.bridge.BridgeError;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;

/**
 * The checks of the JVM test programs: each failure is printed as it happens, and the
 * program ends on the line "N passed, M failed" with its exit status.
 */
final class Checks {
  private static int passed;
  private static final List<String> failures = new ArrayList<>();

  private Checks() {}

  static void check(boolean ok, String what) {
    if (ok) {
      passed++;
    } else {
      failures.add(what);
      System.out.println("FAILED: " + what);
    }
  }

  /** Prints "N passed, M failed"; the exit status, 0 when nothing failed. */
  static int summary() {
    System.out.println(passed + " passed, " + failures.size() + " failed");
    return failures.isEmpty() ? 0 : 1;
  }

  /** The BridgeError a failed future carries, or null. */
  static BridgeError errorOf(CompletableFuture<?> f) throws InterruptedException {
    try {
      f.get();
      return null;
    } catch (ExecutionException e) {
      return e.getCause() instanceof BridgeError ? (BridgeError) e.getCause() : null;
    }
  }
}
