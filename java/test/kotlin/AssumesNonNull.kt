// Must not compile: each line takes a result that may be null as a non-null ByteArray.
import com.orvik.util.TalvexEncrypt

fun assumesNonNull(d: ByteArray) {
    val r1: ByteArray = TalvexEncrypt.nativeB64Encode(d)
    val r2: ByteArray = TalvexEncrypt.nativeB64Decode(d)
    val r3: ByteArray = TalvexEncrypt.nativeAESEncrypt(d)
    val r4: ByteArray = TalvexEncrypt.nativeAESEncryptV2(d)
    val r5: ByteArray = TalvexEncrypt.nativeAESDecrypt(d)
    val r6: ByteArray = TalvexEncrypt.nativeAESB64Encrypt(d)
    val r7: ByteArray = TalvexEncrypt.nativeAESB64EncryptV2(d)
    val r8: ByteArray = TalvexEncrypt.nativeAESB64Decrypt(d)
    val r9: ByteArray = TalvexEncrypt.nativeRSAEncrypt(d)
    val r10: ByteArray = TalvexEncrypt.nativeRSADecrypt(d)
    println(listOf(r1, r2, r3, r4, r5, r6, r7, r8, r9, r10).size)
}
