package com.orvik.util;

/** The library's natives, as the harness calls them; the library binds all fourteen. */
public final class TalvexEncrypt {
  private TalvexEncrypt() {}

  public static native boolean nativeTalvexInit();
  public static native void nativeTalvexDestroy();
  public static native int nativeTalvexGetVersion();
  public static native byte[] nativeB64Encode(byte[] data);
  public static native byte[] nativeB64Decode(byte[] text);
  public static native int nativeB64GetVersion();
  public static native byte[] nativeAESEncrypt(byte[] data);
  public static native byte[] nativeAESEncryptV2(byte[] data);
  public static native byte[] nativeAESDecrypt(byte[] envelope);
  public static native byte[] nativeAESB64Encrypt(byte[] data);
  public static native byte[] nativeAESB64EncryptV2(byte[] data);
  public static native byte[] nativeAESB64Decrypt(byte[] text);
  public static native byte[] nativeRSAEncrypt(byte[] data);
  public static native byte[] nativeRSADecrypt(byte[] envelope);
}
