/*
 * Creates, wraps and unwraps symmetric key objects. A new object draws its IV and key from the
 * secure random source. encryptKey encrypts iv‖key under another key with a fresh wrap IV, and
 * encodeWrapped turns the result into JSON text. decryptKey reverses this: decodeWrapped parses
 * the text, a StreamCryptor decrypts it, and the clear text is split back into IV and key.
 * unwrapAes256 and decryptKeyHex are a length-checked and a hex-keyed entry point onto decryptKey.
 */
#include "crypto/EncryptionKey.h"

#include <utility>

#include "crypto/CryptoError.h"
#include "crypto/Digest.h"
#include "encoding/Encoding.h"
#include "crypto/Random.h"
#include "json/StrictJson.h"

namespace ostrelcomm {

EncryptionKey::EncryptionKey(CipherAlgorithm algorythm, std::int64_t keyLen_)
    : algo(algorythm), keyLen(keyLen_), blockSize(static_cast<std::int64_t>(ostrelcomm::blockSize(algorythm))) {
    // The check comes before the casts below, where a negative length would turn into a huge
    // size_t.
    if (keyLen < 0) throw CryptoError("key length must not be negative");
    // The IV takes the algorithm's block size: 16 bytes for the AES cases, 8 otherwise.
    key.iv = SecretBytes(randomBytes(static_cast<std::size_t>(blockSize)));
    key.key = SecretBytes(randomBytes(static_cast<std::size_t>(keyLen)));
}

EncryptionKey::EncryptionKey(Key key_, CipherAlgorithm algorythm, std::int64_t keyLen_)
    : key(std::move(key_)), algo(algorythm), keyLen(keyLen_),
      blockSize(static_cast<std::int64_t>(ostrelcomm::blockSize(algorythm))) {}

// The clear text is iv‖key; for a 16-byte IV and 32-byte key that is 48 bytes, which PKCS#7 pads
// to 64 bytes of ciphertext.
EncryptionKey::Key EncryptionKey::encryptKey(ByteView encryptionKey) const {
    SecretBytes plain(key.iv.view());
    plain.append(key.key.view());
    // A fresh wrap IV on every call makes two wraps of the same key under the same key differ; it
    // travels in the result's iv field.
    Bytes wrapIv = randomBytes(static_cast<std::size_t>(blockSize));
    StreamCryptor cryptor(StreamCryptor::Operation::encrypt, algo, encryptionKey, wrapIv);
    // One spare block leaves room for the padding that final() writes.
    Bytes cipher(plain.size() + static_cast<std::size_t>(blockSize));
    std::size_t n = cryptor.update(plain.view(), cipher.data());
    n += cryptor.final(cipher.data() + n);
    // Trims the buffer to the bytes actually produced.
    cipher.resize(n);
    return Key{SecretBytes(std::move(wrapIv)), SecretBytes(std::move(cipher))};
}

std::string EncryptionKey::encryptKeyText(ByteView encryptionKey) const {
    return encodeWrapped(encryptKey(encryptionKey));
}

std::string EncryptionKey::encodeWrapped(const Key& wrapped) {
    json::OrderedJson object = json::OrderedJson::object();
    json::putBase64(object, "iv", wrapped.iv.view());
    json::putBase64(object, "key", wrapped.key.view());
    return json::dump(object);
}

// Only json::DecodeError is turned into KeyDecodeError; other exceptions pass through unchanged.
EncryptionKey::Key EncryptionKey::decodeWrapped(std::string_view text) {
    try {
        auto object = json::parse(text);
        json::asObject(object, "wrapped key");
        return Key{SecretBytes(json::requireBase64(object, "iv")), SecretBytes(json::requireBase64(object, "key"))};
    } catch (const json::DecodeError& e) {
        throw KeyDecodeError(std::string("wrapped key is malformed: ") + e.what());
    }
}

EncryptionKey EncryptionKey::decryptKey(std::string_view encryptedKey, ByteView encryptionKey,
                                        CipherAlgorithm algorythm, std::int64_t keyLen) {
    Key wrapped = decodeWrapped(encryptedKey);
    StreamCryptor cryptor(StreamCryptor::Operation::decrypt, algorythm, encryptionKey, wrapped.iv.view());
    SecretBytes plain;
    // The clear text is never longer than the ciphertext; the extra 16 bytes give update() the
    // room StreamCryptor asks for.
    plain.resize(wrapped.key.size() + 16);
    std::size_t n = cryptor.update(wrapped.key.view(), plain.data());
    n += cryptor.final(plain.data() + n);
    plain.resize(n);

    // The IV is what precedes the last keyLen bytes and the key what follows
    // the first block; for a well-formed 48-byte plaintext they split it.
    auto len = plain.size();
    // A negative keyLen counts as zero, so the whole clear text goes to the IV.
    auto keyLength = keyLen < 0 ? std::size_t{0} : static_cast<std::size_t>(keyLen);
    auto block = ostrelcomm::blockSize(algorythm);
    // For len 48 and keyLength 32, ivLen is 16; a clear text no longer than keyLength gives an
    // empty IV.
    std::size_t ivLen = len > keyLength ? len - keyLength : 0;
    // For len 48 and block 16 the key is bytes 16..47; a clear text of 10 bytes gives keyStart 10
    // and an empty key.
    std::size_t keyStart = len > block ? block : len;
    return EncryptionKey(Key{SecretBytes(ByteView(plain.data(), ivLen)),
                             SecretBytes(ByteView(plain.data() + keyStart, len - keyStart))},
                         CipherAlgorithm::aes256, 32);
}

EncryptionKey EncryptionKey::unwrapAes256(std::string_view wrapped, ByteView wrappingKey) {
    EncryptionKey key = decryptKey(wrapped, wrappingKey, CipherAlgorithm::aes256, 32);
    // decryptKey does not check the lengths it splits, so this is where a 48-byte clear text of
    // the wrong shape is refused.
    if (key.key.iv.size() != 16 || key.key.key.size() != 32)
        throw CryptoError("unwrapped key is not an AES-256 key object");
    return key;
}

EncryptionKey EncryptionKey::decryptKeyHex(std::string_view encryptedKey, std::string_view encryptionKeyHex,
                                           CipherAlgorithm algorythm, std::int64_t keyLen) {
    // fromHex yields no value for text that is not valid hex, which becomes KeyDecodeError rather
    // than a cipher failure.
    auto keyBytes = fromHex(encryptionKeyHex);
    if (!keyBytes) throw KeyDecodeError("unwrapping key is not hexadecimal text");
    // Held in SecretBytes so the decoded key bytes are wiped when this call returns.
    SecretBytes secret(std::move(*keyBytes));
    return decryptKey(encryptedKey, secret.view(), algorythm, keyLen);
}

SecretBytes EncryptionKey::prepareEncryptionPassword(std::optional<std::string_view> password) {
    // A missing password is handled exactly like an empty one.
    std::string_view text = password.value_or(std::string_view{});
    // A password of 33 or more bytes becomes its 32-byte SHA-256 digest; one of exactly 32 bytes
    // is used as it is.
    if (text.size() > 32) return SecretBytes(sha256(asBytes(text)));
    SecretBytes out(asBytes(text));
    // Pads with zero bytes: "abc" becomes its 3 bytes followed by 29 zeros.
    out.resize(32);
    return out;
}

}  // namespace ostrelcomm
