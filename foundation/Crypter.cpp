/*
 * Enciphers XML documents and single secrets, and reads them back with a check that the key fits.
 * Text goes from UTF-8 to the ANSI code page, gets its MD5 digest in front and is enciphered block
 * by block; reading runs the same path backwards and gives nothing when the digest differs.
 * Passwords travel as small documents in hexadecimal. The current key is shared by the process
 * behind a mutex, and a TCrypter holds the key it was built with, so a later key change does not
 * reach it.
 */
#include "foundation/Crypter.h"

#include "foundation/AppLog.h"
#include "foundation/HexText.h"
#include "platform/FileSystem.h"
#include "platform/Guid.h"
#include "platform/Md5.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace quarn {

namespace {

// A document's text in the ANSI code page. A character the code page cannot
// hold becomes a character reference, which every XML reader turns back into
// that character, so nothing of the document is lost on the way.
std::string XmlTextToAnsi(const std::string& utf8)
{
    std::string ansi;
    ansi.reserve(utf8.size());
    // Each distinct character is converted once; its later occurrences take the result from here.
    std::unordered_map<long, std::string> known;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const unsigned char c = static_cast<unsigned char>(utf8[pos]);
        if (c < 0x80) {
            ansi += static_cast<char>(c);
            ++pos;
            continue;
        }
        const size_t start = pos;
        const long codePoint = DecodeUtf8(utf8, pos);
        // Bytes that do not decode have no code point to refer to, so a plain '?' stands in for
        // them.
        if (codePoint < 0) {
            ansi += '?';
            continue;
        }
        auto found = known.find(codePoint);
        if (found == known.end()) {
            std::string converted = Utf8ToAnsi(std::string_view(utf8).substr(start, pos - start));
            // A real '?' is ASCII and was copied above, so one that turns up here is taken as a
            // character the code page lacks; code point 8364 then becomes a reference with that
            // number.
            if (converted == "?")
                converted = "&#" + std::to_string(codePoint) + ";";
            found = known.emplace(codePoint, std::move(converted)).first;
        }
        ansi += found->second;
    }
    return ansi;
}

constexpr uint32_t kP32 = 0xB7E15163;
constexpr uint32_t kQ32 = 0x9E3779B9;
constexpr size_t kBlockSize = 16;

// Held for each read and write of gKey, so that nobody copies a half-written key.
std::mutex gKeyLock;
TCipherKey gKey = DefaultCipherKey();

// Little-endian on every machine: bytes 01 02 03 04 give 0x04030201. The top byte is widened
// first, because shifting a promoted int by 24 could run into its sign bit.
uint32_t LoadWord(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void StoreWord(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

std::unique_ptr<TXmlDocument> DocumentFromPlain(const std::string& plain)
{
    // The text ends at the first NUL; without one, find gives npos and substr takes everything.
    const size_t zero = plain.find('\0');
    auto doc = CreateDOMDocument();
    LoadXMLFromString(*doc, AnsiToUtf8(std::string_view(plain).substr(0, zero)));
    return doc;
}

} // namespace

const TCipherKey& DefaultCipherKey()
{
    // Built on the first call, so gKey can be initialised from it whatever the order of static
    // initialisation.
    static const TCipherKey key{0x32, 0x18, 0x0A, 0xAF, 0xF8, 0x8B, 0xC3, 0x32, 0x0F, 0x10, 0x22, 0xFA, 0x93,
                                0xD1, 0x06, 0x9A, 0xB0, 0x20, 0x37, 0xB2, 0x31, 0xE5, 0x3E, 0xB1, 0xE0, 0xF7,
                                0x20, 0x2E, 0x5A, 0xFF, 0x64, 0x30, 0xD4, 0x4F, 0x5D, 0xAA, 0x67, 0x34, 0x15,
                                0x5C, 0xEB, 0xEE, 0x4E, 0xA3, 0x22, 0x3D, 0xC1, 0xBF, 0xB4, 0x29, 0xC9, 0xB9,
                                0x4B, 0x65, 0x6A, 0x5D, 0xEE, 0xB3, 0x20, 0xCC, 0xB0, 0x79, 0xAD, 0xF7};
    return key;
}

TCipherKey CipherKey()
{
    // The copy is made while the lock is held; a reference would let the caller read during a
    // change.
    std::lock_guard guard(gKeyLock);
    return gKey;
}

void SetCipherKey(const TCipherKey& key)
{
    std::lock_guard guard(gKeyLock);
    gKey = key;
}

bool TryHexToCipherKey(std::string_view text, TCipherKey& key)
{
    TCipherKey parsed{};
    // One byte more than the key, so that a longer text is refused.
    uint8_t buffer[sizeof(parsed) + 1];
    if (HexToBytes(text, buffer, sizeof(buffer)) != static_cast<int>(parsed.size()))
        return false;
    // Reached only when the count is exactly 64, so a refused text leaves the caller's key as it
    // was.
    std::copy_n(buffer, parsed.size(), parsed.begin());
    key = parsed;
    return true;
}

TCrypter::TCrypter(const TCipherKey& key) : FKey(key) {}

uint32_t TCrypter::RotateLeft(uint32_t value, uint32_t amount)
{
    // Callers pass whole words as the amount and only the low five bits count. Zero is handled
    // apart, since a shift by 32 is undefined. Example: 0x80000001 rotated by 4 gives 0x00000018.
    amount &= 31;
    return amount == 0 ? value : (value << amount) | (value >> (32 - amount));
}

uint32_t TCrypter::RotateRight(uint32_t value, uint32_t amount)
{
    amount &= 31;
    return amount == 0 ? value : (value >> amount) | (value << (32 - amount));
}

// Fills S, which block work needs, so it must run before EncryptBlock or DecryptBlock. The key is
// packed into little-endian words in L and mixed into the constant-filled S. For a 64-byte key c
// is 16, so 3 * max(16, 44) = 132 steps run: three passes over S and a little over eight over L.
void TCrypter::SetupKey(const uint8_t* key, size_t length)
{
    const size_t c = std::max<size_t>(1, (length + 3) / 4);
    std::array<uint32_t, 64> L{};
    for (size_t i = 0; i < length && i < 4 * L.size(); ++i)
        L[i / 4] |= static_cast<uint32_t>(key[i]) << (8 * (i % 4));
    S[0] = kP32;
    for (int i = 1; i < kRoundKeys; ++i)
        S[i] = S[i - 1] + kQ32;
    uint32_t a = 0, b = 0;
    size_t i = 0, j = 0;
    const size_t steps = 3 * std::max<size_t>(c, kRoundKeys);
    for (size_t s = 0; s < steps; ++s) {
        a = S[i] = RotateLeft(S[i] + a + b, 3);
        b = L[j] = RotateLeft(L[j] + a + b, a + b);
        i = (i + 1) % kRoundKeys;
        j = (j + 1) % c;
    }
}

// Works in place on 16 bytes, taken as four words. S[0] and S[1] go in before the rounds, S[2] to
// S[41] during the twenty rounds, S[42] and S[43] after them. Within a round t and u come from b
// and d, and each serves as a mask for one word and as the rotation count for the other.
void TCrypter::EncryptBlock(uint8_t* block) const
{
    uint32_t a = LoadWord(block), b = LoadWord(block + 4), c = LoadWord(block + 8), d = LoadWord(block + 12);
    b += S[0];
    d += S[1];
    for (int i = 1; i <= kRounds; ++i) {
        const uint32_t t = RotateLeft(b * (2 * b + 1), 5);
        const uint32_t u = RotateLeft(d * (2 * d + 1), 5);
        a = RotateLeft(a ^ t, u) + S[2 * i];
        c = RotateLeft(c ^ u, t) + S[2 * i + 1];
        // Turns (a, b, c, d) into (b, c, d, a), so that the words just changed drive the next
        // round.
        const uint32_t first = a;
        a = b;
        b = c;
        c = d;
        d = first;
    }
    a += S[2 * kRounds + 2];
    c += S[2 * kRounds + 3];
    StoreWord(block, a);
    StoreWord(block + 4, b);
    StoreWord(block + 8, c);
    StoreWord(block + 12, d);
}

// Undoes EncryptBlock step by step in reverse order, with the round keys running from S[43] down
// to S[0].
void TCrypter::DecryptBlock(uint8_t* block) const
{
    uint32_t a = LoadWord(block), b = LoadWord(block + 4), c = LoadWord(block + 8), d = LoadWord(block + 12);
    c -= S[2 * kRounds + 3];
    a -= S[2 * kRounds + 2];
    for (int i = kRounds; i >= 1; --i) {
        // The words are turned back first: a round leaves its b and d unchanged, so once they are
        // in place the same t and u can be computed again.
        const uint32_t last = d;
        d = c;
        c = b;
        b = a;
        a = last;
        const uint32_t u = RotateLeft(d * (2 * d + 1), 5);
        const uint32_t t = RotateLeft(b * (2 * b + 1), 5);
        c = RotateRight(c - S[2 * i + 1], t) ^ u;
        a = RotateRight(a - S[2 * i], u) ^ t;
    }
    d -= S[1];
    b -= S[0];
    StoreWord(block, a);
    StoreWord(block + 4, b);
    StoreWord(block + 8, c);
    StoreWord(block + 12, d);
}

// The result is 16 bytes longer than the input. For 20 plain bytes data holds 36: two blocks are
// enciphered, the digest and the first 16 bytes, and the last 4 stay as they are.
std::string TCrypter::EncryptStream(std::string_view plain)
{
    const TMd5Digest digest = Md5(plain.data(), plain.size());
    std::string data(reinterpret_cast<const char*>(digest.data()), digest.size());
    data.append(plain);
    SetupKey(FKey.data(), FKey.size());
    for (size_t offset = 0; offset + kBlockSize <= data.size(); offset += kBlockSize)
        EncryptBlock(reinterpret_cast<uint8_t*>(data.data() + offset));
    return data;
}

std::optional<std::string> TCrypter::DecryptStream(std::string_view input)
{
    // Anything shorter cannot hold the digest; exactly 16 bytes may be a valid empty text.
    if (input.size() < kBlockSize)
        return std::nullopt;
    SetupKey(FKey.data(), FKey.size());
    std::string data(input);
    for (size_t offset = 0; offset + kBlockSize <= data.size(); offset += kBlockSize)
        DecryptBlock(reinterpret_cast<uint8_t*>(data.data() + offset));
    std::string plain = data.substr(kBlockSize);
    const TMd5Digest digest = Md5(plain.data(), plain.size());
    // A wrong key or a changed byte shows up here, in the tail too, since the digest covers all
    // the plain bytes.
    if (std::memcmp(digest.data(), data.data(), digest.size()) != 0)
        return std::nullopt;
    return plain;
}

std::string TCrypter::EncryptFile(const TXmlDocument& doc) { return EncryptStream(XmlTextToAnsi(XMLToString(doc))); }

// Null means the digest failed or the data was too short; the parser sees only text that passed
// the check.
std::unique_ptr<TXmlDocument> TCrypter::DecryptBytes(std::string_view data)
{
    const std::optional<std::string> plain = DecryptStream(data);
    return plain ? DocumentFromPlain(*plain) : nullptr;
}

// Deciphers a second time without insisting on the digest. Blocks do not depend on each other, so
// the start of a cut or damaged file still comes out readable under the right key, and that tells
// a bad file from a wrong key.
std::string TCrypter::DecryptFailure(std::string_view input)
{
    if (input.size() < kBlockSize)
        return "слишком короткий для зашифрованной конфигурации";
    if (DecryptStream(input))
        return {};
    // The whole blocks only: a cut leaves a part of a block that was never plain.
    std::string data(input.substr(0, input.size() / kBlockSize * kBlockSize));
    SetupKey(FKey.data(), FKey.size());
    for (size_t offset = 0; offset < data.size(); offset += kBlockSize)
        DecryptBlock(reinterpret_cast<uint8_t*>(data.data() + offset));
    const std::string_view plain = std::string_view(data).substr(kBlockSize);
    // Under a wrong key the bytes are as good as random, and only 53 of 65536 byte pairs pass this
    // test.
    const bool ourText = plain.size() > 1 && plain[0] == '<' &&
                         (plain[1] == '?' || (plain[1] >= 'a' && plain[1] <= 'z') || (plain[1] >= 'A' && plain[1] <= 'Z'));
    if (!ourText)
        return "не расшифрован: сохранён с другим ключом (cipherkey) или повреждён";
    const std::string text = AnsiToUtf8(plain.substr(0, plain.find('\0')));
    TXmlDocument doc;
    const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size());
    const std::string reason = XmlParseFailure(result, text);
    // Relies on the wording of XmlParseFailure: if that message changes, a cut file is reported as
    // damaged instead.
    if (reason.starts_with("файл обрывается"))
        return "зашифрованный файл обрывается (расшифровано " + std::to_string(plain.size()) + " байт)";
    return "зашифрованный файл повреждён: " + reason;
}

std::unique_ptr<TXmlDocument> TCrypter::DecryptFile(const std::string& path, size_t maxSize, std::string* readError)
{
    std::string data;
    if (!ReadWholeFile(path, data, maxSize, readError))
        return nullptr;
    return DecryptBytes(data);
}

std::unique_ptr<TXmlDocument> LoadEncryptedXML(const std::string& fileName, std::string* failure, size_t maxSize,
                                               std::string* readError)
{
    TCrypter crypter;
    std::string data;
    if (!ReadWholeFile(fileName, data, maxSize, readError)) {
        if (failure)
            *failure = "файл не прочитан";
        return nullptr;
    }
    std::unique_ptr<TXmlDocument> doc = crypter.DecryptBytes(data);
    // The reason is worked out only after a failure, since it deciphers the data again; on success
    // *failure is left untouched.
    if (!doc && failure)
        *failure = crypter.DecryptFailure(data);
    return doc;
}

void SaveEncryptedXML(const TXmlDocument& doc, const std::string& fileName)
{
    // The text is enciphered in full before the file is touched, so an exception on the way leaves
    // the old file in place.
    SaveFileAtomically(fileName, TCrypter().EncryptFile(doc));
}

std::string EncryptXMLToHex(const TXmlDocument& doc) { return BytesToHex(TCrypter().EncryptFile(doc)); }

std::unique_ptr<TXmlDocument> DecryptHexToXML(std::string_view hex)
{
    // Text that yields fewer than 16 bytes ends as null in DecryptStream.
    const std::vector<uint8_t> bytes = HexToBytes(hex);
    return TCrypter().DecryptBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string EncryptPassword(const std::string& password)
{
    auto doc = CreateDOMDocument();
    TXmlNode root = doc->append_child("root");
    // The fresh GUIDs change the digest, so enciphering the same password twice gives two
    // different texts.
    SetNodeAttribute(root, "guid1", GUIDToString(CreateGUID()));
    SetNodeAttribute(root, "guid2", GUIDToString(CreateGUID()));
    SetNodeAttribute(root, "passw", password);
    SetNodeAttribute(root, "guid3", GUIDToString(CreateGUID()));
    SetNodeAttribute(root, "guid4", GUIDToString(CreateGUID()));
    return EncryptXMLToHex(*doc);
}

namespace {

const char* const kUndecipheredReason = " не расшифрован: он сохранён с другим ключом (cipherkey) или повреждён";

std::string Naming(const std::string& what, const std::string& whose)
{
    return whose.empty() ? what : what + " " + whose;
}

} // namespace

std::string DecryptPassword(std::string_view hexText, const std::string& whose)
{
    std::optional<std::string> password = TryDecryptPassword(hexText);
    if (password)
        return *password;
    // A blank text means that no password was stored, so it gives "" without a log line.
    if (hexText.find_first_not_of(" \t\r\n") != std::string_view::npos)
        AddAppLog(Naming("Пароль", whose) + kUndecipheredReason);
    return {};
}

std::optional<std::string> TryDecryptPassword(std::string_view hexText)
{
    const auto doc = DecryptHexToXML(hexText);
    if (!doc)
        return std::nullopt;
    // pugixml gives null handles for a missing node or attribute, so a document without a root
    // ends in the check below. An attribute that is present but empty is a valid empty password.
    const pugi::xml_attribute password = doc->child("root").attribute("passw");
    if (!password)
        return std::nullopt;
    return std::string(password.value());
}

std::string TStoredSecrets::Read(TXmlNode node, const char* name, const std::string& defaultValue,
                                 const std::string& whose)
{
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        // Drops what an earlier read left under this name, so that Write does not bring back an
        // old stored form.
        FKnown.erase(name);
        return defaultValue;
    }
    const std::string stored = attribute.value();
    std::optional<std::string> secret = TryDecryptPassword(stored);
    if (!secret) {
        // Plain text of an older file is no failure and gets enciphered on
        // saving; a stored form that does not decipher is written back as it
        // is, not enciphered once more.
        if (HexToBytes(stored).size() >= kBlockSize) {
            AddAppLog(Naming("Секрет \"" + std::string(name) + "\"", whose) + kUndecipheredReason);
            FKnown[name] = {stored, stored};
        } else {
            FKnown.erase(name);
        }
        return stored;
    }
    // The pair lets Write put back the text just read as long as the secret stays the same.
    FKnown[name] = {*secret, stored};
    return *secret;
}

std::string TStoredSecrets::ReadPassword(TXmlNode node, const char* name, const std::string& whose)
{
    const std::string stored = node.attribute(name).value();
    if (std::optional<std::string> password = TryDecryptPassword(stored)) {
        FKnown[name] = {*password, stored};
        return *password;
    }
    // A missing attribute reads as "" in pugixml and is handled here like a blank one, without a
    // log line.
    if (stored.find_first_not_of(" \t\r\n") == std::string::npos) {
        FKnown.erase(name);
        return {};
    }
    AddAppLog(Naming("Пароль", whose) + kUndecipheredReason);
    // Paired with the empty password returned below: writing "" puts the unreadable text back,
    // while writing a new password replaces it.
    FKnown[name] = {std::string(), stored};
    return {};
}

void TStoredSecrets::Write(TXmlNode node, const char* name, const std::string& secret) const
{
    auto known = FKnown.find(name);
    // Enciphers only a secret that is new or changed and remembers the result, so the next Write
    // of the same secret gives the same text. This is why FKnown is mutable.
    if (known == FKnown.end() || known->second.Secret != secret)
        known = FKnown.insert_or_assign(name, TKnown{secret, EncryptPassword(secret)}).first;
    SetNodeAttribute(node, name, known->second.Stored);
}

} // namespace quarn
