package com.orvik.util;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import java.io.FileOutputStream;
import org.junit.Test;

/**
 * Runs with a free() hook preloaded into the VM (tests/support/freed_marker_scan.c), which counts
 * the freed blocks holding a marker and reports the counts at exit; the test command checks that
 * no block held the payload marker, which every payload here carries, and that the control
 * marker, which the VM's own file output leaves in a freed copy, was seen, so that the hook is
 * known to see what the VM frees.
 */
public class FreedMemoryTest {
    static final int MARKER_BYTES = 32;

    static byte[] marker(int step, int start) {
        byte[] m = new byte[MARKER_BYTES];
        for (int i = 0; i < MARKER_BYTES; ++i) m[i] = (byte) (step * i + start);
        return m;
    }

    // n bytes with the marker at offset 3, the rest a pattern of their own.
    static byte[] carrying(byte[] marker, int n) {
        byte[] data = new byte[n];
        for (int i = 0; i < n; ++i) data[i] = (byte) (i * 11 + 5);
        System.arraycopy(marker, 0, data, 3, MARKER_BYTES);
        return data;
    }

    @Test
    public void noNativeLeavesItsPayloadInFreedMemory() throws Exception {
        assertTrue(TalvexEncrypt.nativeTalvexInit());
        byte[] payloadMarker = marker(37, 11);
        for (int n : new int[] {40, 96, 200, 5000}) {
            byte[] data = carrying(payloadMarker, n);
            for (int round = 0; round < 5; ++round) {
                assertArrayEquals(data, TalvexEncrypt.nativeB64Decode(TalvexEncrypt.nativeB64Encode(data)));
                assertArrayEquals(data, TalvexEncrypt.nativeAESDecrypt(TalvexEncrypt.nativeAESEncrypt(data)));
                assertNotNull(TalvexEncrypt.nativeAESEncryptV2(data));
                assertArrayEquals(data,
                        TalvexEncrypt.nativeAESB64Decrypt(TalvexEncrypt.nativeAESB64Encrypt(data)));
                assertNotNull(TalvexEncrypt.nativeAESB64EncryptV2(data));
                assertNotNull(TalvexEncrypt.nativeRSAEncrypt(data));
            }
        }
        TalvexEncrypt.nativeTalvexDestroy();

        // The VM copies an array of more than 8 KiB written to a file into a heap block that it
        // frees without wiping: the hook must see the control marker there.
        try (FileOutputStream out = new FileOutputStream("/dev/null")) {
            out.write(carrying(marker(53, 7), 16384));
        }
    }
}
