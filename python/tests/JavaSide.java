import com.orvik.util.TalvexEncrypt;

import java.io.IOException;

/** The device's side for the binding's tests: one native on standard input and output. */
public final class JavaSide {
    public static void main(String[] args) throws IOException {
        byte[] in = System.in.readAllBytes();
        if (!TalvexEncrypt.nativeTalvexInit()) {
            System.err.println("no cipher context");
            System.exit(1);
        }
        byte[] out;
        switch (args[0]) {
            case "aes-seal": out = TalvexEncrypt.nativeAESEncrypt(in); break;
            case "aes-seal-v2": out = TalvexEncrypt.nativeAESEncryptV2(in); break;
            case "text-seal": out = TalvexEncrypt.nativeAESB64Encrypt(in); break;
            case "text-seal-v2": out = TalvexEncrypt.nativeAESB64EncryptV2(in); break;
            case "rsa-seal": out = TalvexEncrypt.nativeRSAEncrypt(in); break;
            case "aes-open": out = TalvexEncrypt.nativeAESDecrypt(in); break;
            case "text-open": out = TalvexEncrypt.nativeAESB64Decrypt(in); break;
            case "rsa-open": out = TalvexEncrypt.nativeRSADecrypt(in); break;
            default: out = null;
        }
        TalvexEncrypt.nativeTalvexDestroy();
        if (out == null) {
            System.err.println(args[0] + ": null");
            System.exit(1);
        }
        System.out.write(out);
        System.out.flush();
    }
}
