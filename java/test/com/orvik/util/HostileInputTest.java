package com.orvik.util;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.function.UnaryOperator;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * A table of hostile inputs for every decrypting native and nativeB64Decode: each row gives the
 * input and what must come back (null, exact bytes, or bytes of a given length for an envelope
 * that opens to garbage). The input array must come back unchanged in every row. The RSA rows,
 * which need envelopes made with the development private key, are in HostileRsaInputTest.
 */
public class HostileInputTest {
    private static final Random RNG = new Random(77);
    private static final byte[] PAYLOAD = "seventeen bytes!!".getBytes();

    /** What a row expects: null, exactly some bytes, or some bytes of a length. */
    static final class Row {
        final String name;
        final byte[] input;
        final byte[] exact;
        final int length;  // -1: null expected; -2: exact bytes expected

        private Row(String name, byte[] input, byte[] exact, int length) {
            this.name = name;
            this.input = input;
            this.exact = exact;
            this.length = length;
        }

        static Row refused(String name, byte[] input) {
            return new Row(name, input, null, -1);
        }

        static Row gives(String name, byte[] input, byte[] exact) {
            return new Row(name, input, exact, -2);
        }

        static Row givesLength(String name, byte[] input, int length) {
            return new Row(name, input, null, length);
        }
    }

    @BeforeClass
    public static void context() {
        assertTrue(TalvexEncrypt.nativeTalvexInit());
    }

    @AfterClass
    public static void noContextLeft() {
        TalvexEncrypt.nativeTalvexDestroy();
    }

    static byte[] random(int n) {
        byte[] b = new byte[n];
        RNG.nextBytes(b);
        return b;
    }

    static byte[] with(byte[] b, UnaryOperator<byte[]> change) {
        return change.apply(b.clone());
    }

    static byte[] concat(byte[] a, byte[] b) {
        byte[] out = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, out, a.length, b.length);
        return out;
    }

    /** The rows every opener shares: inputs of sizes no envelope has, and a huge random array. */
    static List<Row> commonRows() {
        List<Row> rows = new ArrayList<>();
        rows.add(Row.refused("null", null));
        rows.add(Row.refused("empty", new byte[0]));
        rows.add(Row.refused("1 byte", random(1)));
        rows.add(Row.refused("1 zero byte", new byte[1]));
        rows.add(Row.refused("35 random bytes", random(35)));
        rows.add(Row.refused("36 random bytes", random(36)));
        rows.add(Row.refused("37 random bytes", random(37)));
        rows.add(Row.refused("36 zero bytes", new byte[36]));
        rows.add(Row.refused("16 MiB random", random(16 << 20)));
        return rows;
    }

    /** Rows around one valid envelope (binary form): cut, lengthened, flag bytes flipped. */
    static List<Row> envelopeRows(byte[] env, byte[] payload, int flagByte) {
        List<Row> rows = commonRows();
        rows.add(Row.gives("valid", env, payload));
        rows.add(Row.refused("cut by one byte", Arrays.copyOf(env, env.length - 1)));
        rows.add(Row.refused("lengthened by one byte", concat(env, new byte[] {0})));
        rows.add(Row.refused("lengthened by one block", concat(env, new byte[16])));
        for (int bit = 0; bit < 8; ++bit) {
            final int mask = 1 << bit;
            rows.add(Row.refused("flag bit " + bit + " flipped",
                    with(env, b -> { b[flagByte] ^= (byte) mask; return b; })));
        }
        return rows;
    }

    static void run(String what, UnaryOperator<byte[]> nativeCall, List<Row> rows) {
        for (Row row : rows) {
            String label = what + ": " + row.name;
            byte[] copy = row.input == null ? null : row.input.clone();
            byte[] out = nativeCall.apply(row.input);
            assertArrayEquals(label + " changed the input", copy, row.input);
            if (row.length == -1) {
                assertNull(label, out);
            } else if (row.length == -2) {
                assertArrayEquals(label, row.exact, out);
            } else {
                assertNotNull(label, out);
                assertEquals(label, row.length, out.length);
            }
        }
    }

    @Test
    public void aesDecrypt() {
        byte[] env = TalvexEncrypt.nativeAESEncrypt(PAYLOAD);
        assertEquals(52, env.length);
        List<Row> rows = envelopeRows(env, PAYLOAD, 3);
        rows.add(Row.refused("version 2", TalvexEncrypt.nativeAESEncryptV2(PAYLOAD)));
        // Nothing authenticates the payload: a damaged block opens to garbage of the same length.
        rows.add(Row.givesLength("payload byte flipped", with(env, b -> { b[40] ^= 1; return b; }),
                PAYLOAD.length));
        run("nativeAESDecrypt", TalvexEncrypt::nativeAESDecrypt, rows);
    }

    @Test
    public void aesB64Decrypt() {
        byte[] text = TalvexEncrypt.nativeAESB64Encrypt(PAYLOAD);
        byte[] env = TalvexEncrypt.nativeB64Decode(text);
        assertArrayEquals(PAYLOAD, TalvexEncrypt.nativeAESDecrypt(env));
        List<Row> rows = commonRows();
        rows.add(Row.gives("valid", text, PAYLOAD));
        rows.add(Row.refused("cut by one byte", Arrays.copyOf(text, text.length - 1)));
        rows.add(Row.refused("lengthened by one byte", concat(text, new byte[] {'A'})));
        rows.add(Row.refused("version 2", TalvexEncrypt.nativeAESB64EncryptV2(PAYLOAD)));
        for (int bit = 0; bit < 8; ++bit) {
            final int mask = 1 << bit;
            byte[] flipped = with(env, b -> { b[3] ^= (byte) mask; return b; });
            rows.add(Row.refused("flag bit " + bit + " flipped", TalvexEncrypt.nativeB64Encode(flipped)));
        }
        rows.add(Row.refused("marker changed", with(text, b -> { b[b.length - 1] = 'D'; return b; })));
        rows.add(Row.refused("zero inside", with(text, b -> { b[20] = 0; return b; })));
        rows.add(Row.gives("zero and junk after the text", concat(text, new byte[] {0, 'x', -1}), PAYLOAD));
        // A symbol of 128 or above counts as a symbol outside the alphabet: in the last payload
        // group it changes payload bytes only.
        int last = text.length - 2;
        rows.add(Row.givesLength("byte 0xC1 in the payload",
                with(text, b -> { b[last] = (byte) 0xC1; return b; }), PAYLOAD.length));
        rows.add(Row.refused("text of bytes 128 and above", with(text, b -> {
            for (int i = 0; i < b.length; ++i) b[i] |= (byte) 0x80;
            return b;
        })));
        run("nativeAESB64Decrypt", TalvexEncrypt::nativeAESB64Decrypt, rows);
    }

    @Test
    public void b64Decode() {
        byte[] data = random(50);
        byte[] text = TalvexEncrypt.nativeB64Encode(data);
        List<Row> rows = new ArrayList<>();
        rows.add(Row.refused("null", null));
        rows.add(Row.refused("empty", new byte[0]));
        rows.add(Row.refused("1 byte", new byte[] {'A'}));
        rows.add(Row.refused("1 zero byte", new byte[1]));
        rows.add(Row.refused("16 MiB of one symbol, no marker", filled(16 << 20, (byte) 'x')));
        rows.add(Row.gives("valid", text, data));
        rows.add(Row.refused("cut by one byte", Arrays.copyOf(text, text.length - 1)));
        rows.add(Row.refused("lengthened by one byte", concat(text, new byte[] {'A'})));
        rows.add(Row.refused("marker D", with(text, b -> { b[b.length - 1] = 'D'; return b; })));
        // The text ends at the zero: 10 symbols are no group-and-marker length in any deployment
        // (a 9-symbol prefix would decode wherever its ninth symbol happens to be a marker).
        rows.add(Row.refused("zero inside", with(text, b -> { b[10] = 0; return b; })));
        rows.add(Row.gives("zero and junk after the text", concat(text, new byte[] {0, 'x', -1}), data));
        // Bytes of 128 and above decode like symbols outside the alphabet ("!" here).
        for (int at : new int[] {0, 1, 2, 3, 20, 35}) {
            byte[] outside = with(text, b -> { b[at] = '!'; return b; });
            byte[] expected = TalvexEncrypt.nativeB64Decode(outside);
            assertNotNull(expected);
            for (int high : new int[] {0x80, 0xC1, 0xFF}) {
                rows.add(Row.gives("byte " + high + " at " + at,
                        with(text, b -> { b[at] = (byte) high; return b; }), expected));
            }
        }
        rows.add(Row.givesLength("every symbol 128 and above",
                with(text, b -> { for (int i = 0; i < b.length - 1; ++i) b[i] |= (byte) 0x80; return b; }),
                data.length));
        run("nativeB64Decode", TalvexEncrypt::nativeB64Decode, rows);
        // A huge valid text still decodes.
        byte[] big = random(12 << 20);
        assertArrayEquals(big, TalvexEncrypt.nativeB64Decode(TalvexEncrypt.nativeB64Encode(big)));
    }

    static byte[] filled(int n, byte value) {
        byte[] b = new byte[n];
        Arrays.fill(b, value);
        return b;
    }
}
