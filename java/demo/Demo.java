import com.orvik.util.TalvexEncrypt;
import com.orvik.util.TalvexLibrary;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Shows the library at work from Java and, with the peer tool on the other side, that both ends
 * speak the same formats: B64 text, AES envelopes and text envelopes of both versions, and the RSA
 * envelope in both directions. Every step prints OK or FAILED; the program exits with status 1 if
 * any step fails.
 *
 * <p>Usage: {@code java -Dtalvex.peer=TOOL -Dtalvex.deployDir=DIR Demo [message words]}, where
 * TOOL is the {@code talvex-peer} program and DIR the deployment folder the library was built
 * with (its {@code deployment.json}, {@code seal-key.pem} and {@code open-key.pem}). Without
 * {@code talvex.peer} only the library's side runs.
 */
public final class Demo {
    private static final long PEER_TIMEOUT_SECONDS = 60;

    private static int steps = 0;
    private static int failures = 0;

    /** The peer tool and the deployment it reads, or null when the peer's steps are skipped. */
    private static String peerTool;
    private static File deployDir;

    private Demo() {}

    private static boolean step(String what, boolean ok) {
        System.out.println((ok ? "  OK      " : "  FAILED  ") + what);
        ++steps;
        if (!ok) ++failures;
        return ok;
    }

    private static void show(String label, String text) {
        System.out.printf("  %-8s %s%n", label, text);
    }

    private static void section(String title) {
        System.out.println();
        System.out.println("== " + title);
    }

    private static String hex(byte[] bytes) {
        StringBuilder sb = new StringBuilder();
        for (byte b : bytes) sb.append(String.format("%02x", b & 0xff));
        return sb.toString();
    }

    private static String clip(String s) {
        return s.length() <= 72 ? s : s.substring(0, 72) + "...";
    }

    /** Bytes as a person reads them: quoted UTF-8 text when they are printable, hex otherwise. */
    private static String describe(byte[] bytes) {
        String text;
        try {
            text = StandardCharsets.UTF_8.newDecoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .decode(java.nio.ByteBuffer.wrap(bytes)).toString();
        } catch (CharacterCodingException e) {
            text = null;
        }
        if (text != null && text.codePoints().noneMatch(Character::isISOControl)) {
            return bytes.length + " bytes: \"" + clip(text) + "\"";
        }
        return bytes.length + " bytes: " + clip(hex(bytes));
    }

    // ---- The peer tool ----

    /** What one run of the peer tool gave back. */
    private static final class PeerRun {
        int status = -1;
        byte[] out = new byte[0];
        String err = "";
        String failure;  // why the run itself failed (could not start, timed out), else null

        boolean ok() {
            return failure == null && status == 0 && !err.contains("warning");
        }

        /** One line saying why the run did not succeed. */
        String why() {
            if (failure != null) return failure;
            String line = err.strip().replace("\n", "; ");
            return "exit status " + status + (line.isEmpty() ? "" : ": " + line);
        }
    }

    private static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream buf = new ByteArrayOutputStream();
        in.transferTo(buf);
        return buf.toByteArray();
    }

    /**
     * Runs the peer tool with the deployment option and the given arguments (passed as they are,
     * no shell in between), writes input to its standard input and collects its standard output,
     * its standard error and its exit status.
     */
    private static PeerRun peer(byte[] input, String... args) {
        List<String> command = new ArrayList<>();
        command.add(peerTool);
        command.add("--deployment");
        command.add(new File(deployDir, "deployment.json").getPath());
        command.addAll(Arrays.asList(args));
        PeerRun run = new PeerRun();
        Process p;
        try {
            p = new ProcessBuilder(command).start();
        } catch (IOException e) {
            run.failure = "the peer tool did not start: " + e.getMessage();
            return run;
        }
        // Input and standard error go through their own threads, so that no pipe fills up
        // while another is waited on.
        Thread writer = new Thread(() -> {
            try (OutputStream stdin = p.getOutputStream()) {
                stdin.write(input);
            } catch (IOException ignored) {
                // The tool stopped reading; its exit status tells why.
            }
        });
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        Thread errReader = new Thread(() -> {
            try (InputStream stderr = p.getErrorStream()) {
                stderr.transferTo(err);
            } catch (IOException ignored) {
                // Only the diagnostics are lost.
            }
        });
        writer.start();
        errReader.start();
        try (InputStream stdout = p.getInputStream()) {
            run.out = readAll(stdout);
            if (!p.waitFor(PEER_TIMEOUT_SECONDS, TimeUnit.SECONDS)) {
                p.destroyForcibly();
                run.failure = "the peer tool did not finish within " + PEER_TIMEOUT_SECONDS + " s";
            } else {
                run.status = p.exitValue();
            }
            writer.join();
            errReader.join();
        } catch (IOException e) {
            p.destroyForcibly();
            run.failure = "reading from the peer tool failed: " + e.getMessage();
        } catch (InterruptedException e) {
            p.destroyForcibly();
            Thread.currentThread().interrupt();
            run.failure = "interrupted";
        }
        run.err = err.toString(StandardCharsets.UTF_8);
        return run;
    }

    private static String key(String name) {
        return new File(deployDir, name).getPath();
    }

    /**
     * Has the peer open what the library sealed and checks that it reports the expected version
     * (0: the format has none) and gives back the payload. shown is the command as printed, args
     * the tool's arguments.
     */
    private static void peerOpens(byte[] plain, byte[] sealed, int version, String shown,
            String... args) {
        if (peerTool == null) return;
        List<String> full = new ArrayList<>(Arrays.asList(args));
        full.add("--info");
        PeerRun run = peer(sealed, full.toArray(new String[0]));
        if (!step("the peer opens it (talvex-peer " + shown + ")", run.ok())) {
            show("peer", run.why());
            return;
        }
        show("peer", run.err.strip());
        show("opened", describe(run.out));
        if (version != 0) {
            step("the peer reads version " + version, run.err.startsWith("version " + version + ","));
        }
        step("the peer's payload equals the input", Arrays.equals(plain, run.out));
    }

    /** Has the peer seal plain (arguments: the tool's command words); null when it fails. */
    private static byte[] peerSeals(byte[] plain, String command, String... args) {
        PeerRun run = peer(plain, args);
        if (!step("the peer seals it (talvex-peer " + command + ")", run.ok())) {
            show("peer", run.why());
            return null;
        }
        show("sealed", describe(run.out));
        return run.out;
    }

    // ---- The library's side ----

    /**
     * Prints an envelope the library sealed, checks its size and whether the library opens it
     * again (opens: whether this format is one the library opens).
     */
    private static boolean librarySealed(byte[] plain, byte[] sealed, int expectedSize,
            byte[] opened, boolean opens, String refusal) {
        if (!step("the library seals " + plain.length + " bytes", sealed != null)) return false;
        show("sealed", describe(sealed));
        step("its size is " + expectedSize, sealed.length == expectedSize);
        if (opens) {
            if (step("the library opens it", opened != null)) {
                show("opened", describe(opened));
                step("the library's payload equals the input", Arrays.equals(plain, opened));
            }
        } else {
            step("the library refuses to open it (null): " + refusal, opened == null);
        }
        return true;
    }

    private static void libraryOpens(byte[] plain, byte[] opened, String how) {
        if (step("the library opens it (" + how + ")", opened != null)) {
            show("opened", describe(opened));
            step("the library's payload equals the input", Arrays.equals(plain, opened));
        }
    }

    private static void b64Text(byte[] plain) {
        section("B64 text (needs no cipher context)");
        show("input", describe(plain));
        byte[] text = TalvexEncrypt.nativeB64Encode(plain);
        int size = 4 * ((plain.length + 2) / 3) + 1;
        if (!step("the library encodes it", text != null)) return;
        show("text", describe(text));
        step("its length is 4*ceil(n/3)+1 = " + size, text.length == size);
        byte[] back = TalvexEncrypt.nativeB64Decode(text);
        if (step("the library decodes it", back != null)) {
            show("decoded", describe(back));
            step("the decoded bytes equal the input", Arrays.equals(plain, back));
        }
        byte[] broken = text.clone();
        broken[broken.length - 1] = 'D';
        step("a text with a bad end marker is refused (null)",
                TalvexEncrypt.nativeB64Decode(broken) == null);
        if (peerTool != null) {
            PeerRun run = peer(text, "b64", "decode");
            if (step("the peer decodes it (talvex-peer b64 decode)", run.ok())) {
                show("peer", describe(run.out));
                step("the peer's bytes equal the input", Arrays.equals(plain, run.out));
            } else {
                show("peer", run.why());
            }
        }
    }

    private static void envelopes(byte[] plain) {
        int n = plain.length;
        int aesSize = 20 + 16 * ((n + 15) / 16);
        int textSize = 4 * ((aesSize + 2) / 3) + 1;
        int rsaSize = Math.max(128, 32 + 16 * ((n + 15) / 16));

        section("AES envelope, version 1: the library seals");
        byte[] v1 = TalvexEncrypt.nativeAESEncrypt(plain);
        if (librarySealed(plain, v1, aesSize,
                v1 == null ? null : TalvexEncrypt.nativeAESDecrypt(v1), true, null)) {
            peerOpens(plain, v1, 1, "aes open", "aes", "open");
            byte[] again = TalvexEncrypt.nativeAESEncrypt(plain);
            step("sealing again gives other bytes (a fresh session key)",
                    again != null && !Arrays.equals(v1, again));
        }

        if (peerTool != null) {
            section("AES envelope, version 1: the peer seals, the library opens");
            byte[] sealed = peerSeals(plain, "aes seal", "aes", "seal");
            if (sealed != null) {
                step("its size is " + aesSize, sealed.length == aesSize);
                libraryOpens(plain, TalvexEncrypt.nativeAESDecrypt(sealed), "nativeAESDecrypt");
            }
        }

        section("AES envelope, version 2: the library seals, the peer opens");
        byte[] v2 = TalvexEncrypt.nativeAESEncryptV2(plain);
        if (librarySealed(plain, v2, aesSize,
                v2 == null ? null : TalvexEncrypt.nativeAESDecrypt(v2), false,
                "version 2 is sealed only")) {
            peerOpens(plain, v2, 2, "aes open", "aes", "open");
        }

        section("Text envelope, version 1: the library seals");
        byte[] t1 = TalvexEncrypt.nativeAESB64Encrypt(plain);
        if (librarySealed(plain, t1, textSize,
                t1 == null ? null : TalvexEncrypt.nativeAESB64Decrypt(t1), true, null)) {
            peerOpens(plain, t1, 1, "text open", "text", "open");
        }

        if (peerTool != null) {
            section("Text envelope, version 1: the peer seals, the library opens");
            byte[] sealed = peerSeals(plain, "text seal", "text", "seal");
            if (sealed != null) {
                step("its size is " + textSize, sealed.length == textSize);
                libraryOpens(plain, TalvexEncrypt.nativeAESB64Decrypt(sealed),
                        "nativeAESB64Decrypt");
            }
        }

        section("Text envelope, version 2: the library seals, the peer opens");
        byte[] t2 = TalvexEncrypt.nativeAESB64EncryptV2(plain);
        if (librarySealed(plain, t2, textSize,
                t2 == null ? null : TalvexEncrypt.nativeAESB64Decrypt(t2), false,
                "version 2 is sealed only")) {
            peerOpens(plain, t2, 2, "text open", "text", "open");
        }

        section("RSA envelope: the library seals for the peer");
        byte[] rsa = TalvexEncrypt.nativeRSAEncrypt(plain);
        if (librarySealed(plain, rsa, rsaSize,
                rsa == null ? null : TalvexEncrypt.nativeRSADecrypt(rsa), false,
                "only the holder of seal-key.pem opens it")) {
            peerOpens(plain, rsa, 0, "rsa open --key seal-key.pem",
                    "rsa", "open", "--key", key("seal-key.pem"));
        }

        if (peerTool != null) {
            section("RSA envelope: the peer seals for the library");
            byte[] sealed = peerSeals(plain, "rsa seal --key open-key.pem",
                    "rsa", "seal", "--key", key("open-key.pem"));
            if (sealed != null) {
                step("its size is " + rsaSize, sealed.length == rsaSize);
                libraryOpens(plain, TalvexEncrypt.nativeRSADecrypt(sealed), "nativeRSADecrypt");
            }
        }
    }

    private static void usage(String why) {
        System.err.println("Demo: " + why);
        System.err.println("usage: java -Dtalvex.peer=TOOL -Dtalvex.deployDir=DIR Demo [message]");
        System.exit(2);
    }

    public static void main(String[] args) {
        String message = args.length > 0 ? String.join(" ", args)
                : "Attack at dawn; bring the 3 maps.";
        byte[] plain = message.getBytes(StandardCharsets.UTF_8);
        if (plain.length == 0) usage("the message is empty: envelopes carry 1 byte or more");

        peerTool = System.getProperty("talvex.peer");
        String dir = System.getProperty("talvex.deployDir");
        if (peerTool != null && !new File(peerTool).canExecute()) {
            usage("talvex.peer: " + peerTool + " is not an executable file");
        }
        if (peerTool != null && dir == null) usage("talvex.peer needs talvex.deployDir");
        if (dir != null) {
            deployDir = new File(dir).getAbsoluteFile();
            for (String name : new String[] {"deployment.json", "seal-key.pem", "open-key.pem"}) {
                if (!new File(deployDir, name).isFile()) {
                    usage("talvex.deployDir: " + new File(deployDir, name) + " is missing");
                }
            }
        }

        System.out.println("The library from Java, with the peer tool on the other side");
        if (deployDir != null) {
            System.out.println("deployment: " + deployDir);
            if (deployDir.getPath().replace('\\', '/').endsWith("deploy/dev")) {
                System.out.println("  This is the development deployment: its constants and private"
                        + " keys are public,");
                System.out.println("  in this repository, for tests and this demo only. Never ship"
                        + " a build made with it.");
            }
        }
        System.out.println("peer tool:  " + (peerTool != null ? peerTool
                : "not given (-Dtalvex.peer): only the library's side runs"));

        section("The library");
        int version = TalvexEncrypt.nativeTalvexGetVersion();
        show("version", String.format("0x%08x (%d.%d.%d.%d), B64 codec version %d",
                version, version >>> 24, (version >>> 16) & 0xff, (version >>> 8) & 0xff,
                version & 0xff, TalvexEncrypt.nativeB64GetVersion()));
        step("the library version is the Java class's", version == TalvexLibrary.VERSION);

        b64Text(plain);

        section("Cipher context");
        step("the library creates it (nativeTalvexInit)", TalvexEncrypt.nativeTalvexInit());

        envelopes(plain);

        section("Cipher context, destroyed");
        TalvexEncrypt.nativeTalvexDestroy();
        step("the library refuses to seal (null) once the context is gone",
                TalvexEncrypt.nativeAESEncrypt(plain) == null);

        System.out.println();
        if (failures == 0) {
            System.out.println(steps + " steps OK");
        } else {
            System.out.println(failures + " of " + steps + " steps FAILED");
            System.exit(1);
        }
    }
}
