package com.orvik.util;

import org.jetbrains.annotations.Nullable;

/**
 * Byte-array cipher services of the native library {@link TalvexLibrary#NAME}: B64 text,
 * AES envelopes (versions 1 and 2, as bytes or as B64 text) and the RSA envelope.
 *
 * <p>Every data method takes one byte array and returns a new one, or {@code null} on any
 * failure; no method throws on bad input, and the array passed in is never modified. Results
 * and inputs are marked nullable for Kotlin and other checkers: {@code byte @Nullable []}, a
 * type annotation on the array itself (in front of {@code byte[]} it would mark the element
 * type). The annotations are of class retention, so the class needs nothing more at run time.
 *
 * <p>The native library takes no locks. The envelope methods share one process-wide cipher
 * context, so they, {@link #nativeTalvexInit()} and {@link #nativeTalvexDestroy()} are
 * {@code synchronized} on this class: at most one of them runs at a time in the process. The B64
 * and version methods touch no shared state and are not synchronized.
 */
public final class TalvexEncrypt {
    static {
        System.loadLibrary(TalvexLibrary.NAME);
    }

    private TalvexEncrypt() {}

    /**
     * Creates the process-wide cipher context, releasing any former one.
     *
     * @return true if a context now exists; false if it could not be allocated (the envelope
     *     methods then return null until a later init succeeds)
     */
    public static synchronized native boolean nativeTalvexInit();

    /** Releases the cipher context, if any. Calling it without a context does nothing. */
    public static synchronized native void nativeTalvexDestroy();

    /** @return the library's version word {@link TalvexLibrary#VERSION} */
    public static native int nativeTalvexGetVersion();

    /**
     * Encodes bytes as B64 text: 4 symbols per 3 bytes and one marker symbol, 4·⌈n/3⌉ + 1 bytes
     * for n input bytes. Needs no context.
     *
     * @return the text as ASCII bytes, or null if data is null or empty
     */
    public static native byte @Nullable [] nativeB64Encode(byte @Nullable [] data);

    /**
     * Decodes B64 text made by {@link #nativeB64Encode(byte[])}. Needs no context.
     *
     * <p>Only the text's shape is checked: up to its first zero byte, if any, it must be one or
     * more groups of four symbols followed by exactly one marker symbol ("A", "B" or "C"). The
     * symbols themselves are not: a symbol outside the alphabet decodes without error, like any
     * other, so "!!!!A" gives 3 bytes. Text that was not made by the encoder may thus decode to
     * bytes nobody encoded.
     *
     * @return the decoded bytes, or null if text is null or empty, has no complete group of four
     *     symbols, or does not end in one marker symbol right after its last complete group
     */
    public static native byte @Nullable [] nativeB64Decode(byte @Nullable [] text);

    /** @return the B64 codec version, 2 */
    public static native int nativeB64GetVersion();

    /**
     * Seals data in a version 1 AES envelope under a fresh session key: 20 + 16·⌈n/16⌉ bytes.
     *
     * @return the envelope, or null if there is no context, data is null or empty or longer than
     *     16,777,215 bytes, or no random session key could be had
     */
    public static synchronized native byte @Nullable [] nativeAESEncrypt(byte @Nullable [] data);

    /**
     * Seals data in a version 2 AES envelope (same size as version 1). The library cannot open
     * version 2 envelopes; the peer does.
     *
     * @return the envelope, or null in the cases of {@link #nativeAESEncrypt(byte[])}
     */
    public static synchronized native byte @Nullable [] nativeAESEncryptV2(byte @Nullable [] data);

    /**
     * Opens a version 1 AES envelope.
     *
     * @return exactly the payload bytes the envelope recorded, or null if there is no context,
     *     the array is null or empty, or the envelope is refused (wrong size, version 2 or any
     *     other version flag)
     */
    public static synchronized native byte @Nullable [] nativeAESDecrypt(byte @Nullable [] envelope);

    /**
     * Seals data in a version 1 AES envelope carried as B64 text.
     *
     * @return the text as ASCII bytes, or null in the cases of {@link #nativeAESEncrypt(byte[])}
     */
    public static synchronized native byte @Nullable [] nativeAESB64Encrypt(byte @Nullable [] data);

    /**
     * Seals data in a version 2 AES envelope carried as B64 text.
     *
     * @return the text as ASCII bytes, or null in the cases of {@link #nativeAESEncrypt(byte[])}
     */
    public static synchronized native byte @Nullable [] nativeAESB64EncryptV2(byte @Nullable [] data);

    /**
     * Opens a version 1 AES envelope carried as B64 text.
     *
     * @return the recorded payload bytes, or null if there is no context, the array is null or
     *     empty, the text does not decode, or the envelope inside is refused
     */
    public static synchronized native byte @Nullable [] nativeAESB64Decrypt(byte @Nullable [] text);

    /**
     * Seals data in an RSA envelope for the peer's sealing key: max(128, 32 + 16·⌈n/16⌉) bytes.
     * Only the holder of that key's private half can open it; this library cannot.
     *
     * @return the envelope, or null in the cases of {@link #nativeAESEncrypt(byte[])}
     */
    public static synchronized native byte @Nullable [] nativeRSAEncrypt(byte @Nullable [] data);

    /**
     * Opens an RSA envelope that the peer sealed with the private half of its opening key.
     *
     * @return the recorded payload bytes, or null if there is no context, the array is null or
     *     empty, or the envelope is refused (wrong size or a block that does not recover)
     */
    public static synchronized native byte @Nullable [] nativeRSADecrypt(byte @Nullable [] envelope);
}
