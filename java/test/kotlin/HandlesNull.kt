// Compiles: every result is taken as nullable, and null may be passed.
import com.orvik.util.TalvexEncrypt

fun roundTrip(data: ByteArray?): ByteArray? {
    val text: ByteArray = TalvexEncrypt.nativeB64Encode(data) ?: return null
    return TalvexEncrypt.nativeB64Decode(text)
}

fun sealAll(data: ByteArray): List<ByteArray?> = listOf(
    TalvexEncrypt.nativeAESEncrypt(data), TalvexEncrypt.nativeAESEncryptV2(data),
    TalvexEncrypt.nativeAESDecrypt(null), TalvexEncrypt.nativeAESB64Encrypt(data),
    TalvexEncrypt.nativeAESB64EncryptV2(data), TalvexEncrypt.nativeAESB64Decrypt(null),
    TalvexEncrypt.nativeRSAEncrypt(data), TalvexEncrypt.nativeRSADecrypt(null))
