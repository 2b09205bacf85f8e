package com.orvik.util;

import static com.orvik.util.HostileInputTest.concat;
import static com.orvik.util.HostileInputTest.envelopeRows;
import static com.orvik.util.HostileInputTest.filled;
import static com.orvik.util.HostileInputTest.random;
import static com.orvik.util.HostileInputTest.run;
import static com.orvik.util.HostileInputTest.with;
import static org.junit.Assert.assertTrue;

import com.orvik.util.HostileInputTest.Row;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * The hostile-input table for nativeRSADecrypt. The envelopes the library opens are made with the
 * development private key and written by the host build's fixture step (talvex.fixtures): without
 * them the test fails rather than passing with nothing checked.
 */
public class HostileRsaInputTest {
    @BeforeClass
    public static void context() {
        assertTrue(TalvexEncrypt.nativeTalvexInit());
    }

    @AfterClass
    public static void noContextLeft() {
        TalvexEncrypt.nativeTalvexDestroy();
    }

    @Test
    public void rsaDecrypt() throws IOException {
        String fixtures = System.getProperty("talvex.fixtures");
        assertTrue("talvex.fixtures is not set", fixtures != null);
        Path dir = Paths.get(fixtures, "jni");
        assertTrue("no RSA fixtures in " + dir, Files.isDirectory(dir));
        byte[] env = Files.readAllBytes(dir.resolve("rsa-open-200.env"));
        byte[] payload = Files.readAllBytes(dir.resolve("rsa-open-200.plain"));
        byte[] small = Files.readAllBytes(dir.resolve("rsa-open-5.env"));
        List<Row> rows = envelopeRows(env, payload, 1);  // byte 1: the block type's low byte
        rows.add(Row.gives("valid 128-byte envelope", small,
                Files.readAllBytes(dir.resolve("rsa-open-5.plain"))));
        rows.add(Row.refused("127 bytes", Arrays.copyOf(small, 127)));
        rows.add(Row.refused("129 bytes", concat(small, new byte[1])));
        rows.add(Row.refused("117-byte message (8 padding bytes)",
                Files.readAllBytes(dir.resolve("rsa-open-117.env"))));
        rows.add(Row.refused("own RSA envelope", TalvexEncrypt.nativeRSAEncrypt(payload)));
        rows.add(Row.refused("128 random bytes", random(128)));
        rows.add(Row.refused("128 bytes 0xFF", filled(128, (byte) -1)));
        rows.add(Row.refused("128 zero bytes", new byte[128]));
        // Beyond the RSA block nothing is checked: damage there opens to garbage.
        rows.add(Row.givesLength("ciphertext after the block flipped",
                with(env, b -> { b[150] ^= 1; return b; }), payload.length));
        run("nativeRSADecrypt", TalvexEncrypt::nativeRSADecrypt, rows);
    }
}
