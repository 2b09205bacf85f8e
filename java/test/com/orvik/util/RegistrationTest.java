package com.orvik.util;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;
import org.junit.FixMethodOrder;
import org.junit.Test;
import org.junit.runners.MethodSorters;

/**
 * The load hook, in a VM of its own: the first test must run before the class loads the library
 * (a library is bound to one class loader at a time). The VM runs with -verbose:jni, and the test
 * command checks its log for the natives bound through the table and by name.
 */
@FixMethodOrder(MethodSorters.NAME_ASCENDING)
public class RegistrationTest {
    @Test
    public void a_loaderThatCannotSeeTheClassIsRefused() throws Exception {
        URL jar = new File(System.getProperty("talvex.isolatedJar")).toURI().toURL();
        try (URLClassLoader loader =
                new URLClassLoader(new URL[] {jar}, ClassLoader.getPlatformClassLoader())) {
            Class.forName("isolated.LibraryLoader", true, loader);
            fail("the library loaded although its class was not found");
        } catch (UnsatisfiedLinkError e) {
            // The load hook's -1 is the VM's refusal of the library.
            assertTrue(e.getMessage(), e.getMessage().contains("unsupported JNI version"));
        }
    }

    @Test
    public void b_everyNativeIsBound() {
        assertTrue(TalvexEncrypt.nativeTalvexInit());
        assertEquals(TalvexLibrary.VERSION, TalvexEncrypt.nativeTalvexGetVersion());
        assertEquals(2, TalvexEncrypt.nativeB64GetVersion());
        byte[] data = {1, 2, 3, 4, 5};
        assertArrayEquals(data, TalvexEncrypt.nativeB64Decode(TalvexEncrypt.nativeB64Encode(data)));
        assertArrayEquals(data,
                TalvexEncrypt.nativeAESDecrypt(TalvexEncrypt.nativeAESEncrypt(data)));
        assertNotNull(TalvexEncrypt.nativeAESEncryptV2(data));
        assertArrayEquals(data,
                TalvexEncrypt.nativeAESB64Decrypt(TalvexEncrypt.nativeAESB64Encrypt(data)));
        assertNotNull(TalvexEncrypt.nativeAESB64EncryptV2(data));
        assertNotNull(TalvexEncrypt.nativeRSAEncrypt(data));
        TalvexEncrypt.nativeRSADecrypt(new byte[128]);
        TalvexEncrypt.nativeTalvexDestroy();
    }
}
