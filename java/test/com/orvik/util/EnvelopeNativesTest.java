package com.orvik.util;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import java.util.Arrays;
import java.util.Random;
import java.util.function.UnaryOperator;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/** The eight envelope natives, called from the VM. */
public class EnvelopeNativesTest {
    private static final int MAX_PAYLOAD = 16777215;

    /** A native with its name, for messages. */
    static final class Native {
        final String name;
        final UnaryOperator<byte[]> call;

        Native(String name, UnaryOperator<byte[]> call) {
            this.name = name;
            this.call = call;
        }
    }

    static final Native AES = new Native("nativeAESEncrypt", TalvexEncrypt::nativeAESEncrypt);
    static final Native AES_V2 = new Native("nativeAESEncryptV2", TalvexEncrypt::nativeAESEncryptV2);
    static final Native AES_OPEN = new Native("nativeAESDecrypt", TalvexEncrypt::nativeAESDecrypt);
    static final Native TEXT = new Native("nativeAESB64Encrypt", TalvexEncrypt::nativeAESB64Encrypt);
    static final Native TEXT_V2 =
            new Native("nativeAESB64EncryptV2", TalvexEncrypt::nativeAESB64EncryptV2);
    static final Native TEXT_OPEN =
            new Native("nativeAESB64Decrypt", TalvexEncrypt::nativeAESB64Decrypt);
    static final Native RSA = new Native("nativeRSAEncrypt", TalvexEncrypt::nativeRSAEncrypt);
    static final Native RSA_OPEN = new Native("nativeRSADecrypt", TalvexEncrypt::nativeRSADecrypt);

    static final Native[] SEALERS = {AES, AES_V2, TEXT, TEXT_V2, RSA};
    static final Native[] OPENERS = {AES_OPEN, TEXT_OPEN, RSA_OPEN};
    static final Native[] ALL = {AES, AES_V2, AES_OPEN, TEXT, TEXT_V2, TEXT_OPEN, RSA, RSA_OPEN};

    static int aesSize(int n) {
        return 20 + 16 * ((n + 15) / 16);
    }

    static int textSize(int n) {
        return 4 * ((aesSize(n) + 2) / 3) + 1;
    }

    static int rsaSize(int n) {
        return Math.max(32 + 16 * ((n + 15) / 16), 128);
    }

    private final Random rng = new Random(5);

    private byte[] randomBytes(int n) {
        byte[] b = new byte[n];
        rng.nextBytes(b);
        return b;
    }

    @Before
    public void init() {
        assertTrue(TalvexEncrypt.nativeTalvexInit());
    }

    @After
    public void destroy() {
        TalvexEncrypt.nativeTalvexDestroy();
    }

    @Test
    public void nullWithoutContext() {
        byte[] data = randomBytes(40);
        byte[] envelope = AES.call.apply(data);
        byte[] text = TEXT.call.apply(data);
        assertNotNull(envelope);
        assertNotNull(text);
        byte[][] inputs = {data, data, envelope, data, data, text, data, new byte[128]};
        for (int round = 0; round < 2; ++round) {
            TalvexEncrypt.nativeTalvexDestroy();
            for (int i = 0; i < ALL.length; ++i) {
                assertNull(ALL[i].name, ALL[i].call.apply(inputs[i]));
            }
        }
        // A fresh context opens what the former one sealed.
        assertTrue(TalvexEncrypt.nativeTalvexInit());
        assertArrayEquals(data, AES_OPEN.call.apply(envelope));
        assertArrayEquals(data, TEXT_OPEN.call.apply(text));
    }

    @Test
    public void nullAndEmptyArraysGiveNull() {
        for (Native n : ALL) {
            assertNull(n.name, n.call.apply(null));
            assertNull(n.name, n.call.apply(new byte[0]));
        }
    }

    @Test
    public void resultLengths() {
        int[][] aes = {{1, 36}, {5, 36}, {16, 36}, {17, 52}, {32, 52}, {33, 68}};
        for (int[] c : aes) {
            assertEquals(c[1], AES.call.apply(new byte[c[0]]).length);
            assertEquals(c[1], AES_V2.call.apply(new byte[c[0]]).length);
        }
        assertEquals(49, TEXT.call.apply(new byte[5]).length);
        assertEquals(49, TEXT_V2.call.apply(new byte[5]).length);
        int[][] rsa = {{1, 128}, {5, 128}, {80, 128}, {96, 128}, {97, 144}, {112, 144}, {113, 160}};
        for (int[] c : rsa) assertEquals("n=" + c[0], c[1], RSA.call.apply(new byte[c[0]]).length);
        for (int n = 1; n <= 300; ++n) {
            byte[] data = randomBytes(n);
            assertEquals(aesSize(n), AES.call.apply(data).length);
            assertEquals(aesSize(n), AES_V2.call.apply(data).length);
            assertEquals(textSize(n), TEXT.call.apply(data).length);
            assertEquals(textSize(n), TEXT_V2.call.apply(data).length);
            assertEquals(rsaSize(n), RSA.call.apply(data).length);
        }
    }

    @Test
    public void largestPayloadAcceptedOneMoreRefused() {
        byte[] largest = randomBytes(MAX_PAYLOAD);
        byte[] envelope = AES.call.apply(largest);
        assertEquals(aesSize(MAX_PAYLOAD), envelope.length);
        assertArrayEquals(largest, AES_OPEN.call.apply(envelope));
        envelope = null;
        byte[] text = TEXT.call.apply(largest);
        assertEquals(textSize(MAX_PAYLOAD), text.length);
        assertArrayEquals(largest, TEXT_OPEN.call.apply(text));
        text = null;
        assertEquals(rsaSize(MAX_PAYLOAD), RSA.call.apply(largest).length);
        byte[] tooLong = Arrays.copyOf(largest, MAX_PAYLOAD + 1);
        largest = null;
        for (Native n : SEALERS) assertNull(n.name, n.call.apply(tooLong));
    }

    @Test
    public void roundTripsGiveExactlyTheRecordedBytes() {
        for (int n = 1; n <= 200; ++n) {
            byte[] data = randomBytes(n);
            assertArrayEquals("n=" + n, data, AES_OPEN.call.apply(AES.call.apply(data)));
            assertArrayEquals("n=" + n, data, TEXT_OPEN.call.apply(TEXT.call.apply(data)));
        }
        byte[] data = randomBytes(100000);
        assertArrayEquals(data, AES_OPEN.call.apply(AES.call.apply(data)));
        assertArrayEquals(data, TEXT_OPEN.call.apply(TEXT.call.apply(data)));
    }

    @Test
    public void versionTwoAndOwnRsaEnvelopesAreNotOpened() {
        for (int n : new int[] {1, 16, 17, 96, 97, 1000}) {
            byte[] data = randomBytes(n);
            assertNull(AES_OPEN.call.apply(AES_V2.call.apply(data)));
            assertNull(TEXT_OPEN.call.apply(TEXT_V2.call.apply(data)));
            assertNull(RSA_OPEN.call.apply(RSA.call.apply(data)));
            // Nor does one kind of envelope open as another.
            assertNull(AES_OPEN.call.apply(TEXT.call.apply(data)));
            assertNull(TEXT_OPEN.call.apply(AES.call.apply(data)));
        }
    }

    @Test
    public void twoEncryptionsDiffer() {
        byte[] data = randomBytes(50);
        for (Native n : SEALERS) {
            assertFalse(n.name, Arrays.equals(n.call.apply(data), n.call.apply(data)));
        }
    }

    @Test
    public void inputArraysAreNeverChanged() {
        for (int n : new int[] {1, 15, 16, 17, 96, 97, 300}) {
            byte[] data = randomBytes(n);
            byte[] copy = data.clone();
            for (Native s : SEALERS) {
                byte[] sealed = s.call.apply(data);
                assertArrayEquals(s.name, copy, data);
                byte[] sealedCopy = sealed.clone();
                for (Native o : OPENERS) {
                    o.call.apply(sealed);  // opened or refused, the array stays as it was
                    assertArrayEquals(o.name + " on " + s.name, sealedCopy, sealed);
                }
            }
        }
    }

    /** Random bytes, random texts and damaged envelopes of many lengths: null or bytes. */
    @Test
    public void hostileInputsGiveNullOrBytes() {
        byte[] symbols = TalvexEncrypt.nativeB64Encode(new byte[0x300]);
        for (int round = 0; round < 3000; ++round) {
            int n = 1 + rng.nextInt(400);
            byte[] random = randomBytes(n);
            byte[] text = new byte[n];
            for (int i = 0; i < n; ++i) text[i] = (byte) ("ABC".charAt(rng.nextInt(3)));
            if (round % 2 == 0) {
                for (int i = 0; i < n; ++i) text[i] = symbols[rng.nextInt(symbols.length)];
                text[n - 1] = (byte) ('A' + rng.nextInt(3));
            }
            byte[] sealed = SEALERS[round % SEALERS.length].call.apply(randomBytes(1 + n / 2));
            byte[] truncated = Arrays.copyOf(sealed, rng.nextInt(sealed.length) + 1);
            byte[] flipped = sealed.clone();
            flipped[rng.nextInt(flipped.length)] ^= (byte) (1 << rng.nextInt(8));
            for (byte[] input : new byte[][] {random, text, truncated, flipped, sealed}) {
                for (Native o : OPENERS) {
                    byte[] out = o.call.apply(input);
                    if (out != null) assertTrue(o.name, out.length <= input.length);
                }
            }
        }
    }
}
