package com.orvik.util;

import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Random;
import org.junit.After;
import org.junit.Test;

/**
 * 100,000 mixed native calls, valid and hostile, with the process's resident memory read before
 * and after: a call that kept its work buffer (a kilobyte on average here) would add about
 * 100 MB. Run with a fixed, pre-touched Java heap so that the heap's growth is not counted.
 */
public class SoakTest {
    private static final int CALLS = 100_000;
    private static final long ALLOWED_GROWTH_KB = 24 * 1024;

    @After
    public void noContextLeft() {
        TalvexEncrypt.nativeTalvexDestroy();
    }

    private static long residentKb() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        throw new IOException("no VmRSS in /proc/self/status");
    }

    private static int mixedCalls(Random rng, int calls, byte[] rsaEnvelope) {
        int results = 0;
        for (int i = 0; i < calls; ++i) {
            byte[] data = new byte[1 + rng.nextInt(2048)];
            rng.nextBytes(data);
            byte[] out;
            switch (i % 12) {
                case 0: out = TalvexEncrypt.nativeAESDecrypt(TalvexEncrypt.nativeAESEncrypt(data)); break;
                case 1: out = TalvexEncrypt.nativeAESB64Decrypt(TalvexEncrypt.nativeAESB64Encrypt(data)); break;
                case 2: out = TalvexEncrypt.nativeAESEncryptV2(data); break;
                case 3: out = TalvexEncrypt.nativeAESB64EncryptV2(data); break;
                case 4: out = TalvexEncrypt.nativeB64Decode(TalvexEncrypt.nativeB64Encode(data)); break;
                case 5: out = TalvexEncrypt.nativeAESDecrypt(data); break;      // hostile
                case 6: out = TalvexEncrypt.nativeAESB64Decrypt(data); break;   // hostile
                case 7: out = TalvexEncrypt.nativeB64Decode(data); break;       // hostile
                case 8: out = TalvexEncrypt.nativeRSADecrypt(data); break;      // hostile
                case 9: out = TalvexEncrypt.nativeRSADecrypt(rsaEnvelope); break;
                case 10: out = i % 120 == 10 ? TalvexEncrypt.nativeRSAEncrypt(data) : null; break;
                default:
                    TalvexEncrypt.nativeTalvexDestroy();
                    out = TalvexEncrypt.nativeTalvexInit() ? data : null;
                    break;
            }
            if (out != null) ++results;
        }
        return results;
    }

    @Test
    public void residentMemoryStaysFlat() throws Exception {
        assertTrue(TalvexEncrypt.nativeTalvexInit());
        Path dir = Paths.get(System.getProperty("talvex.fixtures", "fixtures-missing"), "jni");
        byte[] rsaEnvelope = Files.readAllBytes(dir.resolve("rsa-open-200.env"));
        assertNotNull(TalvexEncrypt.nativeRSADecrypt(rsaEnvelope));
        Random rng = new Random(5);
        int warmUp = CALLS / 10;
        mixedCalls(rng, warmUp, rsaEnvelope);
        System.gc();
        long before = residentKb();
        long start = System.nanoTime();
        int results = mixedCalls(rng, CALLS - warmUp, rsaEnvelope);
        System.gc();
        long after = residentKb();
        System.out.printf("soak: %d calls (%d results) in %.1f s, VmRSS %d kB -> %d kB (%+d kB)%n",
                CALLS, results, (System.nanoTime() - start) / 1e9, before, after, after - before);
        assertTrue("resident memory grew by " + (after - before) + " kB",
                after - before < ALLOWED_GROWTH_KB);
    }
}
