package app;

import com.orvik.util.TalvexEncrypt;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A small app that calls a few of the natives, as an app shrunk and obfuscated with the library's
 * keep rules would: prints "app: ok" when they work.
 */
public final class App {
    private App() {}

    public static void main(String[] args) {
        byte[] data = "shrunk app".getBytes(StandardCharsets.US_ASCII);
        byte[] text = TalvexEncrypt.nativeB64Encode(data);
        boolean ok = text != null && Arrays.equals(TalvexEncrypt.nativeB64Decode(text), data);
        if (TalvexEncrypt.nativeTalvexInit()) {
            byte[] envelope = TalvexEncrypt.nativeAESEncrypt(data);
            ok &= envelope != null && Arrays.equals(TalvexEncrypt.nativeAESDecrypt(envelope), data);
            TalvexEncrypt.nativeTalvexDestroy();
        } else {
            ok = false;
        }
        System.out.println(ok ? "app: ok" : "app: FAILED");
        System.exit(ok ? 0 : 1);
    }
}
