#pragma once
// The cipher of stored secrets: the MD5 digest of the plain bytes, then the
// plain bytes, every whole 16-byte block enciphered on its own with
// RC6-32/20 under a 64-byte key; the tail of fewer than 16 bytes stays plain.
#include "foundation/Xml.h"

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

using TCipherKey = std::array<uint8_t, 64>;

// The key is a setting; files written under one key cannot be read under another.
const TCipherKey& DefaultCipherKey();
TCipherKey CipherKey();
void SetCipherKey(const TCipherKey& key);
// 64 bytes as hexadecimal text (blanks allowed); false for anything else.
bool TryHexToCipherKey(std::string_view text, TCipherKey& key);

class TCrypter {
public:
    static constexpr int kRounds = 20;
    static constexpr int kRoundKeys = 2 * kRounds + 4; // 44

    explicit TCrypter(const TCipherKey& key = CipherKey());

    // The standard RC6 key schedule for a key of any length.
    void SetupKey(const uint8_t* key, size_t length);
    void EncryptBlock(uint8_t* block) const;
    void DecryptBlock(uint8_t* block) const;
    static uint32_t RotateLeft(uint32_t value, uint32_t amount);
    static uint32_t RotateRight(uint32_t value, uint32_t amount);

    std::string EncryptStream(std::string_view plain);
    // The plain bytes, or nothing when the data is short or its digest fails.
    std::optional<std::string> DecryptStream(std::string_view data);

    // The enciphered stream of the document's text in the ANSI code page.
    std::string EncryptFile(const TXmlDocument& doc);
    // Nothing when the file cannot be read (why in ReadError: see
    // ReadWholeFile) or fails its digest; an empty document when the
    // deciphered text is no XML.
    std::unique_ptr<TXmlDocument> DecryptFile(const std::string& path, size_t maxSize = kDefaultMaxFileRead,
                                              std::string* readError = nullptr);
    std::unique_ptr<TXmlDocument> DecryptBytes(std::string_view data);
    // Why Data does not decipher, in the user's words; "" when it does. A
    // file whose start deciphers into a document's text is this program's
    // under the current key: it is cut, or damaged further on ("зашифрованный
    // файл обрывается ..."); else "не расшифрован: ...".
    std::string DecryptFailure(std::string_view data);

private:
    TCipherKey FKey;
    std::array<uint32_t, kRoundKeys> S{};
};

// Failure, when given, tells why nothing came (DecryptFailure); ReadError,
// why the file could not be read at all (see ReadWholeFile).
std::unique_ptr<TXmlDocument> LoadEncryptedXML(const std::string& fileName, std::string* failure = nullptr,
                                               size_t maxSize = kDefaultMaxFileRead, std::string* readError = nullptr);
// Replaces the file through a temporary one; raises when it cannot be written.
void SaveEncryptedXML(const TXmlDocument& doc, const std::string& fileName);
std::string EncryptXMLToHex(const TXmlDocument& doc);
std::unique_ptr<TXmlDocument> DecryptHexToXML(std::string_view hex);

// A stored password: the hexadecimal form of a small document that carries
// the password between four random GUIDs. Reading gives "" for any failure;
// a text that is not blank and does not decipher under the current key is
// logged, naming Whose ("брокера MQTT \"Main\""), since the secret is lost.
std::string EncryptPassword(const std::string& password);
std::string DecryptPassword(std::string_view hexText, const std::string& whose = {});
// The same, telling a failure apart from an empty password: nothing when
// the text is no stored password of this key.
std::optional<std::string> TryDecryptPassword(std::string_view hexText);

// The secrets of one stored object as attributes in their stored form. Each
// stored form is made with fresh random parts, so the form read from a file
// is remembered and written again while the secret is unchanged: saving an
// unchanged configuration gives the same file.
class TStoredSecrets {
public:
    // The secret of attribute Name; a text that is no stored form (an older
    // file) is taken as the plain secret; Default when the attribute is missing.
    // A text in the stored form that does not decipher under the current key
    // is taken as it is too, with a log line naming Name and Whose, and is
    // written back unchanged.
    std::string Read(TXmlNode node, const char* name, const std::string& defaultValue,
                     const std::string& whose = {});
    // A password that only the stored form gives: "" when the attribute is
    // missing or does not decipher (logged as DecryptPassword does). The text
    // that did not decipher is still written back while the password stays
    // "", so a changed key or a damaged file does not lose it on the next save.
    std::string ReadPassword(TXmlNode node, const char* name, const std::string& whose = {});
    void Write(TXmlNode node, const char* name, const std::string& secret) const;

private:
    struct TKnown {
        std::string Secret;
        std::string Stored;
    };
    mutable std::map<std::string, TKnown, std::less<>> FKnown;
};

} // namespace quarn
