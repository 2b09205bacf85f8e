package com.orvik.bench;

import com.orvik.util.TalvexEncrypt;
import java.util.Arrays;
import java.util.Random;
import java.util.function.Supplier;

/**
 * Times three of the library's natives from Java against two references measured in the same
 * run: a copy native that does the bridge's array work without any operation, and the bare
 * operation run natively on a prepared buffer. Usage:
 * java -cp talvex-bench.jar com.orvik.bench.NativeBench [--smoke] LIBRARY.so LIBTALVEXBENCH.so
 * With --smoke, one size and a few milliseconds of timing: a check that the harness runs, not a
 * measurement.
 */
public final class NativeBench {
  static native byte[] copy(byte[] data);
  static native boolean prepare(int op, int n);
  static native int run();

  private static final int SEAL_AES = 0;
  private static final int OPEN_AES = 1;
  private static final int ENCODE_B64 = 2;

  /** Median of ROUNDS rounds, each timing enough calls to last about 20 ms, in ns per call. */
  private static final int ROUNDS = 9;

  /** Warm-up and round lengths in ns; --smoke shortens them. */
  private static long warmNs = 300_000_000L;
  private static long roundNs = 20_000_000L;

  private static double time(Supplier<Object> call) {
    // Warm-up: lets the JIT compile the loop and the VM settle its heap.
    long warmEnd = System.nanoTime() + warmNs;
    int calls = 0;
    while (System.nanoTime() < warmEnd || calls < 50) {
      if (call.get() == null) throw new IllegalStateException("call failed");
      ++calls;
    }
    long t0 = System.nanoTime();
    int probe = 0;
    do {
      call.get();
      ++probe;
    } while (System.nanoTime() - t0 < 5_000_000L);
    long per = Math.max(1, (System.nanoTime() - t0) / probe);
    int batch = (int) Math.max(1, roundNs / per);
    double[] rounds = new double[ROUNDS];
    for (int r = 0; r < ROUNDS; ++r) {
      long start = System.nanoTime();
      for (int i = 0; i < batch; ++i) call.get();
      rounds[r] = (double) (System.nanoTime() - start) / batch;
    }
    Arrays.sort(rounds);
    return rounds[ROUNDS / 2];
  }

  private static double timeBare(int op, int n) {
    if (!prepare(op, n)) throw new IllegalStateException("prepare failed");
    return time(() -> run() >= 0 ? Boolean.TRUE : null);
  }

  private static void row(String name, int n, double nat, double cpy, double bare) {
    System.out.printf("%-18s %9d %14.0f %14.0f %14.0f %10.3f %10.3f%n",
        name, n, nat, cpy, bare, nat / bare, (nat - bare) / cpy);
  }

  public static void main(String[] args) {
    boolean smoke = args.length == 3 && args[0].equals("--smoke");
    if (args.length != 2 && !smoke) {
      System.err.println("usage: NativeBench [--smoke] LIBRARY.so LIBTALVEXBENCH.so");
      System.exit(2);
    }
    if (smoke) {
      warmNs = 2_000_000L;
      roundNs = 200_000L;
    }
    System.load(args[args.length - 2]);
    System.load(args[args.length - 1]);
    if (!TalvexEncrypt.nativeTalvexInit()) throw new IllegalStateException("no context");
    System.out.printf("%-18s %9s %14s %14s %14s %10s %10s%n",
        "native", "bytes", "native ns", "copy ns", "bare ns", "nat/bare", "extra/copy");
    Random rng = new Random(42);
    for (int n : smoke ? new int[] {16} : new int[] {16, 1024, 1 << 20}) {
      byte[] data = new byte[n];
      rng.nextBytes(data);
      byte[] envelope = TalvexEncrypt.nativeAESEncrypt(data);
      if (!Arrays.equals(TalvexEncrypt.nativeAESDecrypt(envelope), data)) {
        throw new IllegalStateException("round trip failed");
      }
      double copyIn = time(() -> copy(data));
      double copyEnv = time(() -> copy(envelope));
      row("nativeAESEncrypt", n, time(() -> TalvexEncrypt.nativeAESEncrypt(data)), copyIn,
          timeBare(SEAL_AES, n));
      row("nativeAESDecrypt", n, time(() -> TalvexEncrypt.nativeAESDecrypt(envelope)), copyEnv,
          timeBare(OPEN_AES, n));
      row("nativeB64Encode", n, time(() -> TalvexEncrypt.nativeB64Encode(data)), copyIn,
          timeBare(ENCODE_B64, n));
    }
    TalvexEncrypt.nativeTalvexDestroy();
  }
}
