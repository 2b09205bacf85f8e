package com.orvik.util;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import java.nio.charset.StandardCharsets;
import org.junit.Test;

/**
 * TalvexLibrary.FINGERPRINT is what the peer's tool prints for the deployment file the build was
 * given, and not what it prints for another deployment.
 */
public class FingerprintTest {
    private static String toolFingerprint(String deployment) throws Exception {
        String tool = System.getProperty("talvex.peer");
        assertNotNull("set -Dtalvex.peer to the talvex-peer tool", tool);
        Process p = new ProcessBuilder(tool, "deployment", "fingerprint", deployment)
                .redirectErrorStream(true)
                .start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.US_ASCII);
        assertEquals("talvex-peer deployment fingerprint " + deployment + ": " + out, 0, p.waitFor());
        return out.trim();
    }

    private static String property(String name) {
        String value = System.getProperty(name);
        assertNotNull("set -D" + name, value);
        return value;
    }

    @Test
    public void isTheToolsFingerprintOfTheBuildsDeployment() throws Exception {
        assertTrue(TalvexLibrary.FINGERPRINT, TalvexLibrary.FINGERPRINT.matches("[0-9a-f]{16}"));
        assertEquals(toolFingerprint(property("talvex.deployment")), TalvexLibrary.FINGERPRINT);
    }

    @Test
    public void differsFromAnotherDeployments() throws Exception {
        String other = toolFingerprint(property("talvex.otherDeployment"));
        assertTrue(other, other.matches("[0-9a-f]{16}"));
        assertNotEquals(other, TalvexLibrary.FINGERPRINT);
    }
}
