package com.orvik.util;

/** Loads the Java class, and with it its native library, and prints the version word it reports. */
public final class LoadCheck {
    private LoadCheck() {}

    public static void main(String[] args) {
        System.out.printf("loaded, version 0x%x%n", TalvexEncrypt.nativeTalvexGetVersion());
    }
}
