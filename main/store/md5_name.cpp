/*
 * Converts the text to UTF-8, digests it in one OpenSSL call and spells each byte as two digits,
 * high half first, so a byte 0x3A becomes "3a".
 */
#include "main/store/md5_name.h"

#include <openssl/evp.h>

#include "platform/base/utf_convert.h"

std::u16string md5_hex_wide(std::u16string_view text) {
    std::string bytes = base::utf16_to_utf8(text);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr)) return {};
    static constexpr char16_t hex[] = u"0123456789abcdef";
    std::u16string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}
