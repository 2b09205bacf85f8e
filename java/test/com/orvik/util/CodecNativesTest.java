package com.orvik.util;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Random;
import org.junit.After;
import org.junit.Test;

/** The context, version and B64 natives, called from the VM. */
public class CodecNativesTest {
    @After
    public void noContextLeft() {
        TalvexEncrypt.nativeTalvexDestroy();
    }

    @Test
    public void versions() {
        assertEquals(16908544, TalvexEncrypt.nativeTalvexGetVersion());
        assertEquals(2, TalvexEncrypt.nativeB64GetVersion());
    }

    @Test
    public void initAndDestroyInAnyOrderAndAnyNumberOfTimes() {
        TalvexEncrypt.nativeTalvexDestroy();
        TalvexEncrypt.nativeTalvexDestroy();
        assertTrue(TalvexEncrypt.nativeTalvexInit());
        assertTrue(TalvexEncrypt.nativeTalvexInit());  // replaces the first context
        TalvexEncrypt.nativeTalvexDestroy();
        TalvexEncrypt.nativeTalvexDestroy();
        assertTrue(TalvexEncrypt.nativeTalvexInit());
    }

    @Test
    public void nullAndEmptyArraysGiveNull() {
        assertNull(TalvexEncrypt.nativeB64Encode(null));
        assertNull(TalvexEncrypt.nativeB64Encode(new byte[0]));
        assertNull(TalvexEncrypt.nativeB64Decode(null));
        assertNull(TalvexEncrypt.nativeB64Decode(new byte[0]));
    }

    @Test
    public void textLengths() {
        int[][] cases = {{1, 5}, {2, 5}, {3, 5}, {4, 9}, {5, 9}, {6, 9}, {7, 13}, {300, 401}};
        for (int[] c : cases) {
            byte[] text = TalvexEncrypt.nativeB64Encode(new byte[c[0]]);
            assertNotNull("n=" + c[0], text);
            assertEquals("n=" + c[0], c[1], text.length);
            assertEquals("marker of n=" + c[0], 'A' + c[0] % 3, text[text.length - 1]);
        }
    }

    @Test
    public void roundTripsWithAndWithoutContext() {
        Random rng = new Random(1);
        for (int round = 0; round < 3; ++round) {
            if (round == 1) assertTrue(TalvexEncrypt.nativeTalvexInit());
            if (round == 2) TalvexEncrypt.nativeTalvexDestroy();
            for (int n = 1; n <= 200; ++n) {
                byte[] data = new byte[n];
                rng.nextBytes(data);
                byte[] text = TalvexEncrypt.nativeB64Encode(data);
                assertNotNull(text);
                assertEquals(4 * ((n + 2) / 3) + 1, text.length);
                for (byte b : text) assertTrue(b > 0);
                assertArrayEquals("n=" + n, data, TalvexEncrypt.nativeB64Decode(text));
            }
        }
        byte[] big = new byte[1 << 20];
        rng.nextBytes(big);
        assertArrayEquals(big, TalvexEncrypt.nativeB64Decode(TalvexEncrypt.nativeB64Encode(big)));
    }

    @Test
    public void refusedTextsGiveNull() {
        byte[] good = TalvexEncrypt.nativeB64Encode("abcd".getBytes(StandardCharsets.US_ASCII));
        String[] bad = {"A", "ABCD", "ABCDD", "ABCDAx", "abc"};
        for (String s : bad) {
            assertNull(s, TalvexEncrypt.nativeB64Decode(s.getBytes(StandardCharsets.US_ASCII)));
        }
        byte[] cut = Arrays.copyOf(good, good.length - 1);
        assertNull(TalvexEncrypt.nativeB64Decode(cut));
        // A zero byte inside ends the text there; what follows is never decoded.
        byte[] zeroInside = Arrays.copyOf(good, good.length + 3);
        zeroInside[good.length + 1] = 'Q';
        assertArrayEquals("abcd".getBytes(StandardCharsets.US_ASCII),
                TalvexEncrypt.nativeB64Decode(zeroInside));
    }

    // Only the shape of the text is checked: symbols outside the alphabet decode like any other.
    @Test
    public void symbolsOutsideTheAlphabetDecode() {
        String[] texts = {"!!!!A", "!!!!B", "*+/=!!!!C"};
        int[] lengths = {3, 1, 5};
        for (int i = 0; i < texts.length; ++i) {
            byte[] out = TalvexEncrypt.nativeB64Decode(texts[i].getBytes(StandardCharsets.US_ASCII));
            assertNotNull(texts[i], out);
            assertEquals(texts[i], lengths[i], out.length);
        }
    }

    @Test
    public void inputArraysAreNeverChanged() {
        Random rng = new Random(2);
        for (int n = 1; n < 64; ++n) {
            byte[] data = new byte[n];
            rng.nextBytes(data);
            byte[] copy = data.clone();
            byte[] text = TalvexEncrypt.nativeB64Encode(data);
            assertArrayEquals(copy, data);
            byte[] textCopy = text.clone();
            assertNotNull(TalvexEncrypt.nativeB64Decode(text));
            assertArrayEquals(textCopy, text);
            // A text the decoder refuses after decoding its groups in the work buffer.
            byte[] cut = Arrays.copyOf(text, text.length - 1);
            assertNull(TalvexEncrypt.nativeB64Decode(cut));
            assertArrayEquals(Arrays.copyOf(textCopy, cut.length), cut);
        }
    }

    @Test
    public void hostileTextsGiveNullOrBytes() {
        Random rng = new Random(3);
        for (int round = 0; round < 20000; ++round) {
            byte[] text = new byte[1 + rng.nextInt(300)];
            rng.nextBytes(text);
            byte[] copy = text.clone();
            byte[] out = TalvexEncrypt.nativeB64Decode(text);
            if (out != null) assertTrue(out.length <= text.length * 3 / 4);
            assertArrayEquals(copy, text);
        }
    }
}
