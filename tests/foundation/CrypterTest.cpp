/*
 * Exercises the cipher from single blocks up to whole files: RC6 blocks, streams that carry a
 * digest, passwords as hex text, enciphered XML and the secrets kept in XML attributes. Each layer
 * rests on the one before, so a stream that fails its digest shows up above as an empty password
 * or a file that does not load. The cipher key is shared state set by SetCipherKey. A test that
 * changes it must put DefaultCipherKey back, or the tests after it would run under the wrong key.
 */
#include "foundation/Crypter.h"

#include "foundation/HexText.h"
#include "platform/Exception.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

std::vector<uint8_t> Hex(const char* text) { return HexToBytes(text); }

// Letters in order from first, starting over after 26, so blocks and tails differ in a predictable
// way.
std::string Bytes(size_t n, char first = 'a')
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(first + i % 26);
    return s;
}

} // namespace

// Published RC6-32/20 test vectors for 16-, 24- and 32-byte keys.
TEST(Crypter, Rc6MatchesThePublishedVectors)
{
    struct Vector {
        const char *Key, *Plain, *Cipher;
    };
    const Vector vectors[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000",
         "8fc3a53656b1f778c129df4e9848a41e"},
        {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1",
         "524e192f4715c6231f51f6367ea43f18"},
        {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
         "6cd61bcb190b30384e8a3f168690ae82"},
        {"0123456789abcdef0112233445566778899aabbccddeeff0", "02132435465768798a9bacbdcedfe0f1",
         "688329d019e505041e52e92af95291d4"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
         "8f5fbd0510d15fa893fa3fda6e857ec2"},
        {"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe", "02132435465768798a9bacbdcedfe0f1",
         "c8241816f0d7e48920ad16a1674e5d48"},
    };
    for (const Vector& v : vectors) {
        const auto key = Hex(v.Key);
        auto block = Hex(v.Plain);
        TCrypter crypter;
        // The key size is in bytes, half the number of hex digits. Both block calls work in place,
        // so decrypting the same buffer must give the plain block back.
        crypter.SetupKey(key.data(), key.size());
        crypter.EncryptBlock(block.data());
        EXPECT_EQ(block, Hex(v.Cipher)) << v.Key;
        crypter.DecryptBlock(block.data());
        EXPECT_EQ(block, Hex(v.Plain)) << v.Key;
    }
}

// A stream is 16 bytes of digest and then the text at its own length, without padding: 16 bytes
// give 32 and 17 give 33. The odd byte past the last whole block is not enciphered, which the
// check on the last character shows.
TEST(Crypter, StreamIsDigestThenPlainWithWholeBlocksEnciphered)
{
    TCrypter crypter;
    const std::string plain16 = Bytes(16);
    const std::string out16 = crypter.EncryptStream(plain16);
    EXPECT_EQ(out16.size(), 32u);
    EXPECT_NE(out16.substr(16), plain16);

    const std::string plain17 = Bytes(17);
    const std::string out17 = crypter.EncryptStream(plain17);
    ASSERT_EQ(out17.size(), 33u);
    EXPECT_EQ(out17.back(), plain17.back()); // the tail stays plain
    EXPECT_EQ(crypter.DecryptStream(out17), plain17);
    // Empty text is a valid stream of its digest alone and comes back as an empty string, unlike
    // an empty stream, which is refused below.
    EXPECT_EQ(crypter.DecryptStream(crypter.EncryptStream("")), "");
}

TEST(Crypter, ShortOrChangedStreamsAreRefused)
{
    TCrypter crypter;
    // 40 bytes are two whole blocks and a tail of 8. The tail is stored plain, so there it is the
    // digest that has to catch the flipped bit.
    const std::string data = crypter.EncryptStream(Bytes(40));
    EXPECT_FALSE(crypter.DecryptStream(data.substr(0, 15)));
    EXPECT_FALSE(crypter.DecryptStream(""));
    for (size_t i = 0; i < data.size(); ++i) {
        std::string changed = data;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(crypter.DecryptStream(changed)) << "byte " << i;
    }
}

TEST(Crypter, TheKeyIsASetting)
{
    const std::string data = TCrypter().EncryptStream("secret");
    TCipherKey other = DefaultCipherKey();
    other[0] ^= 0xFF;
    EXPECT_FALSE(TCrypter(other).DecryptStream(data));
    SetCipherKey(other);
    EXPECT_FALSE(TCrypter().DecryptStream(data));
    // Put back before the last check, and for the tests that follow.
    SetCipherKey(DefaultCipherKey());
    EXPECT_EQ(TCrypter().DecryptStream(data), "secret");

    TCipherKey parsed{};
    EXPECT_TRUE(TryHexToCipherKey(BytesToHex(DefaultCipherKey().data(), 64), parsed));
    EXPECT_EQ(parsed, DefaultCipherKey());
    // A key is exactly 64 bytes: 63 are refused, and so are 65, made by the extra 00.
    EXPECT_FALSE(TryHexToCipherKey(BytesToHex(DefaultCipherKey().data(), 63), parsed));
    EXPECT_FALSE(TryHexToCipherKey(BytesToHex(DefaultCipherKey().data(), 64) + " 00", parsed));
}

TEST(Crypter, PasswordsRoundTripAndNeverRepeatTheirText)
{
    const std::string first = EncryptPassword("пароль;\"<1>");
    const std::string second = EncryptPassword("пароль;\"<1>");
    // Enciphering the same password twice gives different text, so stored passwords cannot be
    // compared as text, only after deciphering.
    EXPECT_NE(first, second);
    EXPECT_EQ(DecryptPassword(first), "пароль;\"<1>");
    EXPECT_EQ(DecryptPassword(second), "пароль;\"<1>");
    std::string lower = first;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(DecryptPassword(lower), "пароль;\"<1>");
    // Text that is no enciphered password gives an empty string rather than an exception.
    for (const char* bad : {"", "zz", "0A B", "00 11 22", "not hex at all"})
        EXPECT_EQ(DecryptPassword(bad), "") << bad;
    std::string damaged = first;
    // The text is different on each run, so the new digit is chosen to differ from the one already
    // there.
    damaged[0] = damaged[0] == 'A' ? 'B' : 'A';
    EXPECT_EQ(DecryptPassword(damaged), "");
}

TEST(Crypter, EncipheredXmlFilesRoundTrip)
{
    test::TempDir dir;
    TXmlDocument doc;
    SetNodeAttribute(doc.append_child("config").append_child("device"), "name", std::string("Счётчик №1"));
    const std::string path = dir.File("config.cfx");
    SaveEncryptedXML(doc, path);
    EXPECT_EQ(test::ReadFile(path).find("device"), std::string::npos);

    const auto back = LoadEncryptedXML(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(GetNodeAttribute(back->child("config").child("device"), "name", ""), "Счётчик №1");

    EXPECT_FALSE(LoadEncryptedXML(dir.File("missing.cfx")));
    std::string bytes = test::ReadFile(path);
    // Byte 20 lies past the 16 bytes of digest, in the enciphered text itself.
    bytes[20] = static_cast<char>(bytes[20] ^ 0x40);
    test::WriteFile(path, bytes);
    EXPECT_FALSE(LoadEncryptedXML(path));

    // Enciphered text that is no XML gives an empty document, not nothing.
    test::WriteFile(path, TCrypter().EncryptStream("not xml"));
    const auto empty = LoadEncryptedXML(path);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->document_element());
    // Saving throws where loading gives nothing: a missing folder is an Exception, a missing file
    // an empty result.
    EXPECT_THROW(SaveEncryptedXML(doc, dir.File("missing/x.cfx")), Exception);
}

// A file that does not decipher says why: cut, damaged further on, or
// enciphered otherwise (another key, or no enciphered file at all).
TEST(Crypter, AFileThatDoesNotDecipherSaysWhy)
{
    test::TempDir dir;
    TXmlDocument doc;
    TXmlNode devices = doc.append_child("root").append_child("devices");
    // Forty devices make the file longer than 400 bytes, so the cuts at 48, 200 and 203 and the
    // damage at 100 all fall inside it.
    for (int i = 0; i < 40; ++i)
        SetNodeAttribute(devices.append_child("device"), "name", "Устройство " + std::to_string(i));
    const std::string path = dir.File("config.cfx");
    SaveEncryptedXML(doc, path);
    const std::string whole = test::ReadFile(path);
    ASSERT_GT(whole.size(), 400u);

    // Overwrites the file with the given bytes and returns the reason. The intact content stays in
    // whole, so the cases do not build on each other.
    const auto failure = [&](const std::string& bytes) {
        test::WriteFile(path, bytes);
        std::string why;
        EXPECT_FALSE(LoadEncryptedXML(path, &why));
        return why;
    };
    // Cut anywhere: in a block, at a block's end.
    for (const size_t size : {whole.size() - 1, size_t{200}, size_t{203}, size_t{48}}) {
        // 48 is the end of the third 16-byte block, while 200 and 203 fall inside the thirteenth.
        // The message goes on with how much was deciphered, so only its beginning is compared.
        const std::string why = failure(whole.substr(0, size));
        EXPECT_TRUE(why.starts_with("зашифрованный файл обрывается (расшифровано ")) << size << ": " << why;
    }
    std::string damaged = whole;
    damaged[100] = static_cast<char>(damaged[100] ^ 0x40);
    EXPECT_TRUE(failure(damaged).starts_with("зашифрованный файл повреждён: ")) << failure(damaged);
    // Another key and bytes that were never enciphered look the same to the reader, so both get
    // the one message that names both causes.
    TCipherKey other = DefaultCipherKey();
    other[0] ^= 1;
    EXPECT_EQ(failure(TCrypter(other).EncryptFile(doc)),
              "не расшифрован: сохранён с другим ключом (cipherkey) или повреждён");
    EXPECT_EQ(failure(std::string(300, '\x7f')), "не расшифрован: сохранён с другим ключом (cipherkey) или повреждён");
    // Five bytes cannot even hold the digest, which is told apart from a wrong key.
    EXPECT_EQ(failure("short"), "слишком короткий для зашифрованной конфигурации");
    std::string why;
    EXPECT_FALSE(LoadEncryptedXML(dir.File("missing.cfx"), &why));
    EXPECT_EQ(why, "файл не прочитан");
}

TEST(Crypter, CharactersOutsideTheCodePageSurviveAsCharacterReferences)
{
    TXmlDocument doc;
    TXmlNode root = doc.append_child("root");
    SetNodeAttribute(root, "passw", std::string("日本 и ✓"));
    root.append_child(pugi::node_pcdata).set_value("текст ✓ <&>");
    const std::string enciphered = TCrypter().EncryptFile(doc);
    // Deciphered without parsing, to see the bytes as they are stored: 日 is character 26085 and
    // becomes a reference, while и is in the code page and stays the single byte 0xE8.
    const std::optional<std::string> plain = TCrypter().DecryptStream(enciphered);
    ASSERT_TRUE(plain);
    // The code page's own letters stay single bytes.
    EXPECT_NE(plain->find("&#26085;&#26412; \xE8 &#10003;"), std::string::npos) << *plain;
    // The hex form takes the same way through the code page, and parsing turns the references back
    // into characters.
    const auto back = DecryptHexToXML(EncryptXMLToHex(doc));
    ASSERT_TRUE(back);
    EXPECT_EQ(GetNodeAttribute(back->child("root"), "passw", ""), "日本 и ✓");
    EXPECT_STREQ(back->child("root").text().get(), "текст ✓ <&>");
}

TEST(Crypter, AnUnchangedStoredSecretIsWrittenAsItWasRead)
{
    TXmlDocument doc;
    TXmlNode node = doc.append_child("channel");
    // Enciphering gives new text each time, so without the remembered original each save would
    // change the file though no secret had changed. TStoredSecrets keeps what it read under the
    // attribute name, which is why writing to another node still finds it.
    const std::string stored = EncryptPassword("public");
    SetNodeAttribute(node, "comm", stored);
    SetNodeAttribute(node, "old", std::string("plain from an older file"));
    TStoredSecrets secrets;
    EXPECT_EQ(secrets.Read(node, "comm", "x"), "public");
    EXPECT_EQ(secrets.Read(node, "old", "x"), "plain from an older file");
    EXPECT_EQ(secrets.Read(node, "missing", "x"), "x");

    TXmlNode out = doc.append_child("saved");
    secrets.Write(out, "comm", "public");
    EXPECT_EQ(GetNodeAttribute(out, "comm", ""), stored);
    // A secret read as plain text is enciphered on its first write, even when its value is
    // unchanged, and that text is then reused.
    secrets.Write(out, "old", "plain from an older file");
    const std::string enciphered = GetNodeAttribute(out, "old", "");
    EXPECT_EQ(DecryptPassword(enciphered), "plain from an older file");
    secrets.Write(out, "old", "plain from an older file");
    EXPECT_EQ(GetNodeAttribute(out, "old", ""), enciphered); // stable from then on
    // A changed value no longer matches the remembered one, so it is enciphered anew.
    secrets.Write(out, "comm", "private");
    EXPECT_NE(GetNodeAttribute(out, "comm", ""), stored);
    EXPECT_EQ(DecryptPassword(GetNodeAttribute(out, "comm", "")), "private");
}

TEST(Crypter, ASecretThatDoesNotDecipherUnderTheCurrentKeyIsLoggedOnce)
{
    // The capture is in place before the first failure, since the whole list of log lines is
    // compared at the end.
    test::TAppLogCapture log;
    const std::string password = EncryptPassword("secret");
    TXmlDocument doc;
    TXmlNode node = doc.append_child("channel");
    SetNodeAttribute(node, "comm", password);
    SetNodeAttribute(node, "old", std::string("plain from an older file"));
    TCipherKey other = DefaultCipherKey();
    other[5] ^= 0x5A;
    SetCipherKey(other);
    // An empty result stands for a failure here, and the log line tells it from a password that is
    // really empty. The second argument names the owner in that line; without it the line says
    // just "Пароль".
    EXPECT_EQ(DecryptPassword(password, "брокера MQTT \"Main\""), "");
    EXPECT_EQ(DecryptPassword("zz"), "");
    EXPECT_EQ(DecryptPassword(" "), "") << "no password stored: nothing to tell";
    TStoredSecrets secrets;
    EXPECT_EQ(secrets.Read(node, "comm", "x", "канала \"Switch\""), password); // taken as written
    // Text that does not look enciphered is taken as an old plain value and logs nothing.
    EXPECT_EQ(secrets.Read(node, "old", "x", "канала \"Switch\""), "plain from an older file");
    // Written back as it was read, not enciphered once more under this key.
    TXmlNode saved = doc.append_child("saved");
    // The value handed back is the enciphered text itself, so it matches what was read. Once the
    // old key returns, the secret can still be deciphered.
    secrets.Write(saved, "comm", password);
    EXPECT_EQ(GetNodeAttribute(saved, "comm", ""), password);
    SetCipherKey(DefaultCipherKey());
    EXPECT_EQ(DecryptPassword(password, "брокера MQTT \"Main\""), "secret");
    const char* reason = " не расшифрован: он сохранён с другим ключом (cipherkey) или повреждён";
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               std::string("Пароль брокера MQTT \"Main\"") + reason,
                               std::string("Пароль") + reason,
                               std::string("Секрет \"comm\" канала \"Switch\"") + reason,
                           }));
}

} // namespace quarn
