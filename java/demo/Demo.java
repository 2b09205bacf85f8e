import com.orvik.util.TalvexEncrypt;
import java.nio.charset.StandardCharsets;

/**
 * Shows the library at work from Java: B64 text, AES envelopes and text envelopes of both
 * versions, and the RSA envelope, printing each step. Exits with status 1 if any step fails.
 */
public final class Demo {
    private static int failures = 0;

    private Demo() {}

    private static void step(String what, boolean ok) {
        System.out.println((ok ? "  OK      " : "  FAILED  ") + what);
        if (!ok) ++failures;
    }

    private static String hex(byte[] bytes) {
        StringBuilder sb = new StringBuilder();
        for (byte b : bytes) sb.append(String.format("%02x", b & 0xff));
        return sb.toString();
    }

    private static String ascii(byte[] bytes) {
        return new String(bytes, StandardCharsets.US_ASCII);
    }

    private static String preview(byte[] bytes, boolean text) {
        String shown = text ? ascii(bytes) : hex(bytes);
        return shown.length() <= 72 ? shown : shown.substring(0, 72) + "...";
    }

    private static void sealAndOpen(String title, byte[] plain, byte[] sealed, int expectedSize,
            boolean text, byte[] opened, boolean opens) {
        System.out.println();
        System.out.println(title);
        step("sealed", sealed != null);
        if (sealed == null) return;
        System.out.println("  sealed   " + sealed.length + " bytes: " + preview(sealed, text));
        step("size is " + expectedSize, sealed.length == expectedSize);
        if (opens) {
            step("opened", opened != null);
            if (opened != null) {
                System.out.println("  opened   " + opened.length + " bytes: \""
                        + new String(opened, StandardCharsets.UTF_8) + "\"");
                step("opened bytes equal the input", java.util.Arrays.equals(plain, opened));
            }
        } else {
            step("not opened by this library (null): only the peer opens it", opened == null);
        }
    }

    private static void envelopes(byte[] plain) {
        int n = plain.length;
        int aesSize = 20 + 16 * ((n + 15) / 16);
        int textSize = 4 * ((aesSize + 2) / 3) + 1;
        int rsaSize = Math.max(128, 32 + 16 * ((n + 15) / 16));

        byte[] v1 = TalvexEncrypt.nativeAESEncrypt(plain);
        sealAndOpen("AES envelope, version 1", plain, v1, aesSize, false,
                v1 == null ? null : TalvexEncrypt.nativeAESDecrypt(v1), true);
        byte[] again = TalvexEncrypt.nativeAESEncrypt(plain);
        step("a second sealing differs (fresh session key)",
                v1 != null && again != null && !java.util.Arrays.equals(v1, again));

        byte[] v2 = TalvexEncrypt.nativeAESEncryptV2(plain);
        sealAndOpen("AES envelope, version 2", plain, v2, aesSize, false,
                v2 == null ? null : TalvexEncrypt.nativeAESDecrypt(v2), false);

        byte[] t1 = TalvexEncrypt.nativeAESB64Encrypt(plain);
        sealAndOpen("Text envelope, version 1", plain, t1, textSize, true,
                t1 == null ? null : TalvexEncrypt.nativeAESB64Decrypt(t1), true);

        byte[] t2 = TalvexEncrypt.nativeAESB64EncryptV2(plain);
        sealAndOpen("Text envelope, version 2", plain, t2, textSize, true,
                t2 == null ? null : TalvexEncrypt.nativeAESB64Decrypt(t2), false);

        byte[] rsa = TalvexEncrypt.nativeRSAEncrypt(plain);
        sealAndOpen("RSA envelope (sealed for the peer's key)", plain, rsa, rsaSize, false,
                rsa == null ? null : TalvexEncrypt.nativeRSADecrypt(rsa), false);
    }

    public static void main(String[] args) {
        String message = args.length > 0 ? String.join(" ", args)
                : "Attack at dawn; bring the 3 maps.";
        byte[] plain = message.getBytes(StandardCharsets.UTF_8);

        int version = TalvexEncrypt.nativeTalvexGetVersion();
        System.out.printf("library version 0x%08x (%d.%d.%d.%d), B64 codec version %d%n",
                version, version >>> 24, (version >>> 16) & 0xff, (version >>> 8) & 0xff,
                version & 0xff, TalvexEncrypt.nativeB64GetVersion());
        step("library version is 1.2.1.0", version == 0x01020100);
        step("cipher context created", TalvexEncrypt.nativeTalvexInit());

        System.out.println();
        System.out.println("B64 text");
        System.out.println("  input    " + plain.length + " bytes: \"" + message + "\"");
        byte[] text = TalvexEncrypt.nativeB64Encode(plain);
        step("encoded", text != null);
        if (text != null) {
            System.out.println("  text     " + text.length + " bytes: " + ascii(text));
            step("length is 4*ceil(n/3)+1 = " + (4 * ((plain.length + 2) / 3) + 1),
                    text.length == 4 * ((plain.length + 2) / 3) + 1);
            byte[] back = TalvexEncrypt.nativeB64Decode(text);
            step("decoded", back != null);
            if (back != null) {
                System.out.println("  decoded  " + back.length + " bytes: \""
                        + new String(back, StandardCharsets.UTF_8) + "\"");
                step("decoded bytes equal the input", java.util.Arrays.equals(plain, back));
            }
            byte[] broken = text.clone();
            broken[broken.length - 1] = 'D';
            step("a text with a bad marker is refused (null)",
                    TalvexEncrypt.nativeB64Decode(broken) == null);
        }

        envelopes(plain);

        TalvexEncrypt.nativeTalvexDestroy();
        step("envelopes refused (null) once the context is gone",
                TalvexEncrypt.nativeAESEncrypt(plain) == null);
        System.out.println();
        if (failures == 0) {
            System.out.println("all steps OK");
        } else {
            System.out.println(failures + " step(s) FAILED");
            System.exit(1);
        }
    }
}
