package com.orvik.util;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;

import java.math.BigInteger;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.KeyFactory;
import java.security.interfaces.RSAPrivateKey;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.Arrays;
import java.util.Base64;
import java.util.Random;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/**
 * The RSA natives against the development deployment's two private keys: what the library seals
 * opens with the sealing key, and blocks made with the opening key open in the library. The
 * payload itself is AES-encrypted under the session key, so these tests check the block
 * structure and the recorded lengths; content round trips go through the peer module.
 */
public class RsaEnvelopeTest {
    private static RSAPrivateKey sealKey;
    private static RSAPrivateKey openKey;
    private final Random rng = new Random(9);

    static RSAPrivateKey readKey(String name) throws Exception {
        String dir = System.getProperty("talvex.deployDir");
        String pem = new String(Files.readAllBytes(Paths.get(dir, name)), "US-ASCII");
        String body = pem.replaceAll("-----[A-Z ]+-----", "").replaceAll("\\s", "");
        PKCS8EncodedKeySpec spec = new PKCS8EncodedKeySpec(Base64.getDecoder().decode(body));
        return (RSAPrivateKey) KeyFactory.getInstance("RSA").generatePrivate(spec);
    }

    static byte[] toBlock(BigInteger v) {
        byte[] raw = v.toByteArray();
        byte[] out = new byte[128];
        int len = Math.min(raw.length, 128);
        System.arraycopy(raw, raw.length - len, out, 128 - len, len);
        return out;
    }

    static byte[] privateOp(RSAPrivateKey key, byte[] block) {
        BigInteger m = new BigInteger(1, block);
        return toBlock(m.modPow(key.getPrivateExponent(), key.getModulus()));
    }

    static int le32(byte[] b, int at) {
        return (b[at] & 0xff) | (b[at + 1] & 0xff) << 8 | (b[at + 2] & 0xff) << 16
                | (b[at + 3] & 0xff) << 24;
    }

    /** An envelope of size bytes as the opening key's holder makes it; padding bytes of 0xff. */
    byte[] peerEnvelope(int recorded, int size, int padding, int blockType) {
        int messageLength = 128 - 3 - padding;
        byte[] block = new byte[128];
        block[1] = (byte) blockType;
        Arrays.fill(block, 2, 2 + padding, (byte) 0xff);
        byte[] message = new byte[messageLength];
        rng.nextBytes(message);
        message[0] = (byte) recorded;
        message[1] = (byte) (recorded >>> 8);
        message[2] = (byte) (recorded >>> 16);
        message[3] = (byte) (recorded >>> 24);
        System.arraycopy(message, 0, block, 128 - messageLength, messageLength);
        byte[] envelope = new byte[size];
        rng.nextBytes(envelope);
        System.arraycopy(privateOp(openKey, block), 0, envelope, 0, 128);
        return envelope;
    }

    @Before
    public void init() throws Exception {
        if (sealKey == null) {
            sealKey = readKey("seal-key.pem");
            openKey = readKey("open-key.pem");
        }
        TalvexEncrypt.nativeTalvexInit();
    }

    @After
    public void destroy() {
        TalvexEncrypt.nativeTalvexDestroy();
    }

    @Test
    public void sealedBlockIsTypeTwoForTheSealingKeyAndRecordsTheLength() {
        for (int n : new int[] {1, 80, 96, 97, 1000}) {
            byte[] data = new byte[n];
            rng.nextBytes(data);
            byte[] envelope = TalvexEncrypt.nativeRSAEncrypt(data);
            assertNotNull(envelope);
            byte[] block = privateOp(sealKey, Arrays.copyOf(envelope, 128));
            assertEquals(0, block[0]);
            assertEquals(2, block[1]);
            for (int i = 2; i < 11; ++i) assertNotEquals("padding byte " + i, 0, block[i]);
            assertEquals(0, block[11]);
            assertEquals(n, le32(block, 12));  // the 116-byte message starts with the length
        }
    }

    @Test
    public void envelopesOfTheOpeningKeyGiveTheRecordedNumberOfBytes() {
        int[][] cases = {{1, 128}, {80, 128}, {96, 128}, {97, 144}, {112, 144}, {1000, 1040}};
        for (int[] c : cases) {
            byte[] envelope = peerEnvelope(c[0], c[1], 9, 1);
            byte[] copy = envelope.clone();
            byte[] out = TalvexEncrypt.nativeRSADecrypt(envelope);
            assertNotNull("n=" + c[0], out);
            assertEquals("n=" + c[0], c[0], out.length);
            assertArrayEquals(copy, envelope);
        }
    }

    @Test
    public void malformedEnvelopesAreRefused() {
        assertNull(TalvexEncrypt.nativeRSADecrypt(peerEnvelope(97, 128, 9, 1)));   // length vs size
        assertNull(TalvexEncrypt.nativeRSADecrypt(peerEnvelope(96, 144, 9, 1)));
        assertNull(TalvexEncrypt.nativeRSADecrypt(peerEnvelope(0, 128, 9, 1)));
        assertNull(TalvexEncrypt.nativeRSADecrypt(peerEnvelope(5, 128, 10, 1)));  // 115-byte message
        assertNull(TalvexEncrypt.nativeRSADecrypt(peerEnvelope(5, 128, 9, 2)));   // block type
        assertNull(TalvexEncrypt.nativeRSADecrypt(Arrays.copyOf(peerEnvelope(5, 128, 9, 1), 127)));
        // A recorded length far beyond the envelope: never read past it.
        assertNull(TalvexEncrypt.nativeRSADecrypt(peerEnvelope(0x7fffffff, 128, 9, 1)));
        assertNull(TalvexEncrypt.nativeRSADecrypt(peerEnvelope(-1, 128, 9, 1)));
    }
}
