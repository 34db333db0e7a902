package com.tovana.bridge;

import java.util.Locale;

/** Numbers as the module writes and parses them in text (its invariant forms). */
final class NumberText {
  private NumberText() {}

  private static boolean isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x0B || c == '\f';
  }

  private static String trimWhite(String t) {
    int b = 0;
    int e = t.length();
    while (b < e && isWhite(t.charAt(b))) b++;
    while (e > b && isWhite(t.charAt(e - 1))) e--;
    return t.substring(b, e);
  }

  /** [white][sign]digits[white] within 64 bits; IllegalArgumentException otherwise. */
  static long parseInteger(String text) {
    String t = trimWhite(text);
    int i = 0;
    if (i < t.length() && (t.charAt(i) == '+' || t.charAt(i) == '-')) i++;
    if (i == t.length()) throw new IllegalArgumentException(text);
    for (int k = i; k < t.length(); k++) {
      char c = t.charAt(k);
      if (c < '0' || c > '9') throw new IllegalArgumentException(text);
    }
    return Long.parseLong(t.charAt(0) == '+' ? t.substring(1) : t); // NumberFormatException too
  }

  /**
   * [white][sign]digits[.digits][(e|E)[sign]digits][white] with digits on one side of the
   * point at least, or NaN / Infinity / -Infinity in any case; null for another shape.
   * Beyond the range it reads an infinity or a signed zero, as the module does.
   */
  static Double parseDouble(String text) {
    String t = trimWhite(text);
    if (t.equalsIgnoreCase("nan")) return Double.NaN;
    if (t.equalsIgnoreCase("infinity")) return Double.POSITIVE_INFINITY;
    if (t.equalsIgnoreCase("-infinity")) return Double.NEGATIVE_INFINITY;
    if (!t.matches("[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?")) return null;
    return Double.parseDouble(t);
  }

  /**
   * The shortest digits that read back as the same double, in fixed form or, when the
   * decimal exponent is 15 or more or below -4, as "1E+20" / "1.5E-07".
   */
  static String doubleText(double d) {
    if (Double.isNaN(d)) return "NaN";
    if (Double.isInfinite(d)) return d > 0 ? "Infinity" : "-Infinity";
    if (d == 0) return (1 / d < 0) ? "-0" : "0";
    String sci = null;
    for (int p = 1; p <= 17; p++) {
      sci = String.format(Locale.ROOT, "%." + (p - 1) + "e", d);
      if (Double.parseDouble(sci) == d) break;
    }
    boolean negative = sci.charAt(0) == '-';
    String body = negative ? sci.substring(1) : sci;
    int e = body.indexOf('e');
    String digits = body.substring(0, e).replace(".", "");
    int exponent = Integer.parseInt(body.substring(e + 1));
    while (digits.length() > 1 && digits.endsWith("0")) digits = digits.substring(0, digits.length() - 1);
    StringBuilder out = new StringBuilder(negative ? "-" : "");
    if (exponent >= 15 || exponent < -4) {
      out.append(digits.charAt(0));
      if (digits.length() > 1) out.append('.').append(digits, 1, digits.length());
      out.append('E').append(exponent < 0 ? '-' : '+');
      int abs = Math.abs(exponent);
      if (abs < 10) out.append('0');
      out.append(abs);
    } else if (exponent < 0) {
      out.append("0.");
      for (int k = -1; k > exponent; k--) out.append('0');
      out.append(digits);
    } else if (digits.length() <= exponent + 1) {
      out.append(digits);
      for (int k = digits.length(); k <= exponent; k++) out.append('0');
    } else {
      out.append(digits, 0, exponent + 1).append('.').append(digits, exponent + 1, digits.length());
    }
    return out.toString();
  }
}
