package com.orvik.util;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.After;
import org.junit.Test;

/** Natives called from eight threads at once. */
public class ConcurrencyTest {
    private static final int THREADS = 8;

    @After
    public void noContextLeft() {
        TalvexEncrypt.nativeTalvexDestroy();
    }

    /** Runs task(t) on THREADS threads that start together, and rethrows the first failure. */
    private static void onThreads(ThreadTask task) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        CountDownLatch start = new CountDownLatch(1);
        List<Future<Void>> results = new ArrayList<>();
        for (int t = 0; t < THREADS; ++t) {
            final int thread = t;
            Callable<Void> c = () -> {
                start.await();
                task.run(thread);
                return null;
            };
            results.add(pool.submit(c));
        }
        start.countDown();
        try {
            for (Future<Void> f : results) f.get();
        } finally {
            pool.shutdownNow();
        }
    }

    private interface ThreadTask {
        void run(int thread) throws Exception;
    }

    /** The B64 natives share no state: eight threads get what one thread got, byte for byte. */
    @Test
    public void b64NativesFromEightThreads() throws Exception {
        Random rng = new Random(11);
        final int count = 400;
        byte[][] inputs = new byte[count][];
        byte[][] texts = new byte[count][];
        byte[][] hostile = new byte[count][];
        byte[][] hostileDecoded = new byte[count][];
        for (int i = 0; i < count; ++i) {
            inputs[i] = new byte[1 + rng.nextInt(i % 10 == 0 ? 70000 : 700)];
            rng.nextBytes(inputs[i]);
            texts[i] = TalvexEncrypt.nativeB64Encode(inputs[i]);
            hostile[i] = texts[i].clone();
            hostile[i][rng.nextInt(hostile[i].length)] = (byte) rng.nextInt(256);
            hostileDecoded[i] = TalvexEncrypt.nativeB64Decode(hostile[i]);
        }
        onThreads(thread -> {
            for (int round = 0; round < 3; ++round) {
                for (int k = 0; k < count; ++k) {
                    int i = (k * 7 + thread * 13 + round) % count;
                    assertArrayEquals(texts[i], TalvexEncrypt.nativeB64Encode(inputs[i]));
                    assertArrayEquals(inputs[i], TalvexEncrypt.nativeB64Decode(texts[i]));
                    assertArrayEquals(hostileDecoded[i], TalvexEncrypt.nativeB64Decode(hostile[i]));
                }
            }
        });
    }

    /**
     * Envelope natives from eight threads through the class, which lets one run at a time, while
     * the B64 natives run alongside: every envelope still opens to its payload.
     */
    @Test
    public void envelopeNativesFromEightThreads() throws Exception {
        assertTrue(TalvexEncrypt.nativeTalvexInit());
        Path dir = Paths.get(System.getProperty("talvex.fixtures", "fixtures-missing"), "jni");
        // Envelopes the library opens need the development private key: host builds write them.
        boolean haveRsa = Files.isDirectory(dir);
        byte[] rsaEnvelope = haveRsa ? Files.readAllBytes(dir.resolve("rsa-open-97.env")) : null;
        byte[] rsaPayload = haveRsa ? Files.readAllBytes(dir.resolve("rsa-open-97.plain")) : null;
        onThreads(thread -> {
            Random rng = new Random(100 + thread);
            for (int i = 0; i < 300; ++i) {
                byte[] data = new byte[1 + rng.nextInt(i % 20 == 0 ? 50000 : 300)];
                rng.nextBytes(data);
                switch ((i + thread) % 5) {
                    case 0:
                        assertArrayEquals(data,
                                TalvexEncrypt.nativeAESDecrypt(TalvexEncrypt.nativeAESEncrypt(data)));
                        break;
                    case 1:
                        assertArrayEquals(data, TalvexEncrypt.nativeAESB64Decrypt(
                                TalvexEncrypt.nativeAESB64Encrypt(data)));
                        break;
                    case 2:
                        assertNull(TalvexEncrypt.nativeAESDecrypt(TalvexEncrypt.nativeAESEncryptV2(data)));
                        assertNull(TalvexEncrypt.nativeAESB64Decrypt(
                                TalvexEncrypt.nativeAESB64EncryptV2(data)));
                        break;
                    case 3:
                        if (haveRsa) {
                            assertArrayEquals(rsaPayload, TalvexEncrypt.nativeRSADecrypt(rsaEnvelope));
                        }
                        byte[] sealed = TalvexEncrypt.nativeRSAEncrypt(data);
                        assertNotNull(sealed);
                        assertEquals(Math.max(32 + (data.length + 15) / 16 * 16, 128), sealed.length);
                        break;
                    default:
                        assertArrayEquals(data,
                                TalvexEncrypt.nativeB64Decode(TalvexEncrypt.nativeB64Encode(data)));
                        break;
                }
            }
        });
    }
}
