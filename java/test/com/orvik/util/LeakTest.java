package com.orvik.util;

import static org.junit.Assert.assertTrue;

import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.Random;
import org.junit.Test;

/**
 * Many calls with refused and accepted inputs keep the process's resident memory flat. Runs in a
 * VM of its own with a small fixed heap, so that growth can only come from native memory.
 */
public class LeakTest {
    static long residentBytes() throws Exception {
        String[] statm = new String(Files.readAllBytes(Paths.get("/proc/self/statm"))).trim()
                .split("\\s+");
        return Long.parseLong(statm[1]) * 4096L;
    }

    static void churn(Random rng, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            byte[] data = new byte[1 + rng.nextInt(200)];
            rng.nextBytes(data);
            byte[] aes = TalvexEncrypt.nativeAESEncrypt(data);
            TalvexEncrypt.nativeAESDecrypt(aes);
            TalvexEncrypt.nativeAESDecrypt(Arrays.copyOf(aes, aes.length - 1));
            TalvexEncrypt.nativeAESB64Decrypt(TalvexEncrypt.nativeAESB64Encrypt(data));
            TalvexEncrypt.nativeAESB64Decrypt(data);
            if (i % 16 == 0) {  // the RSA operation dominates the time of a round
                TalvexEncrypt.nativeRSADecrypt(TalvexEncrypt.nativeRSAEncrypt(data));
            }
            TalvexEncrypt.nativeAESDecrypt(TalvexEncrypt.nativeAESEncryptV2(data));
            TalvexEncrypt.nativeB64Decode(TalvexEncrypt.nativeB64Encode(data));
            TalvexEncrypt.nativeB64Decode(data);
        }
    }

    @Test
    public void memoryStaysFlat() throws Exception {
        Random rng = new Random(13);
        TalvexEncrypt.nativeTalvexInit();
        int rounds = Integer.getInteger("talvex.leakRounds", 20000);
        churn(rng, rounds);  // warm-up: JIT, heap and allocator settle
        long before = residentBytes();
        churn(rng, 4 * rounds);
        long growth = residentBytes() - before;
        TalvexEncrypt.nativeTalvexDestroy();
        // One lost work buffer per call would be well above 30 MB.
        assertTrue("resident memory grew by " + growth + " bytes", growth < 16L << 20);
    }
}
