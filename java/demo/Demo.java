import com.orvik.util.TalvexEncrypt;
import java.nio.charset.StandardCharsets;

/**
 * Shows the library at work from Java: encodes a text as B64 and decodes it again, printing
 * each step. Exits with status 1 if any step fails.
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

        TalvexEncrypt.nativeTalvexDestroy();
        System.out.println();
        if (failures == 0) {
            System.out.println("all steps OK");
        } else {
            System.out.println(failures + " step(s) FAILED");
            System.exit(1);
        }
    }
}
