/*
 * Checks a registry of nested keys and named values that is kept in an XML file. A store reads its
 * file when it is constructed and changes it only in Save, so the tests pass state from one store
 * to another by saving and then opening the same path again. TClassesRoot lays a user's file over
 * the machine's file for lookups. Each test works in its own temporary folder, apart from the last
 * one, which compares file names only.
 */
#include "foundation/Registry.h"

#include "platform/Exception.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

TEST(Registry, KeysAndValuesSurviveASaveAndCompareWithoutCase)
{
    test::TempDir dir;
    const std::string file = dir.File("sub/registry.xml"); // the folder is made by Save
    {
        TRegistry store(file);
        // A path with no file behind it opens as an empty store instead of throwing.
        EXPECT_FALSE(store.KeyExists("CLSID"));
        // An empty value name stands for the key's default value, the one ReadValue returns when
        // it is given a path alone.
        store.WriteValue("CLSID\\{AB}\\LocalServer32", "", "/opt/q/Quarnhost");
        store.WriteValue("CLSID\\{AB}\\LocalServer32", "BusName", "a.b");
        // Angle brackets, quotes and the ampersand are markup in XML, so this text survives only
        // if Save escapes it and the reader undoes that.
        store.WriteValue("Quarnhost.QuarnServer.1", "", "Текст <с> \"кавычками\" & знаками");
        store.Save();
    }
    TRegistry store(file);
    EXPECT_EQ(store.ReadValue("clsid\\{ab}\\localserver32"), "/opt/q/Quarnhost");
    EXPECT_EQ(store.ReadValue("CLSID\\{AB}\\LocalServer32", "busname"), "a.b");
    EXPECT_EQ(store.ReadValue("Quarnhost.QuarnServer.1"), "Текст <с> \"кавычками\" & знаками");
    EXPECT_EQ(store.ReadValue("CLSID\\{AB}"), std::nullopt); // a key without a default value
    EXPECT_EQ(store.ReadValue("CLSID\\{AB}\\LocalServer32", "Missing"), std::nullopt);
    EXPECT_EQ(store.ReadValue("Nowhere"), std::nullopt);
    // Writing an existing value replaces it; a differently cased path names the same key.
    store.WriteValue("clsid\\{AB}\\LOCALSERVER32", "", "/new");
    // One subkey, spelled as it was first written: the write through LOCALSERVER32 neither added a
    // sibling nor renamed the key.
    EXPECT_EQ(store.SubKeys("CLSID\\{AB}"), std::vector<std::string>{"LocalServer32"});
    EXPECT_EQ(store.ReadValue("CLSID\\{AB}\\LocalServer32"), "/new");
}

TEST(Registry, OnlyRealChangesCountAsModifications)
{
    test::TempDir dir;
    TRegistry store(dir.File("r.xml"));
    EXPECT_FALSE(store.Modified());
    EXPECT_FALSE(store.DeleteTree("Missing"));
    EXPECT_FALSE(store.DeleteKey("Missing"));
    EXPECT_FALSE(store.Modified());
    store.WriteValue("A\\B", "", "x");
    EXPECT_TRUE(store.Modified());
    // Leaves A\B with the default value "x" on disk, the starting point for each case below.
    store.Save();
    EXPECT_FALSE(store.Modified());
    const struct {
        const char* Name;
        std::function<void(TRegistry&)> Change;
        bool Modifies;
    } cases[] = {
        {"the same value again", [](TRegistry& r) { r.WriteValue("a\\b", "", "x"); }, false},
        {"an existing key made again", [](TRegistry& r) { r.CreateKey("A\\B"); }, false},
        {"another value", [](TRegistry& r) { r.WriteValue("A\\B", "", "y"); }, true},
        {"a new value name", [](TRegistry& r) { r.WriteValue("A\\B", "n", "x"); }, true},
        {"a new key", [](TRegistry& r) { r.CreateKey("A\\C"); }, true},
        {"a removed key", [](TRegistry& r) { r.DeleteKey("A\\B"); }, true},
        {"a removed tree", [](TRegistry& r) { r.DeleteTree("A"); }, true},
    };
    for (const auto& c : cases) {
        // Each case opens the saved file anew and none of them saves, so no case sees another's
        // change. The first case also writes through "a\\b", which shows that a path in other
        // letter case is no change either.
        TRegistry fresh(dir.File("r.xml"));
        c.Change(fresh);
        EXPECT_EQ(fresh.Modified(), c.Modifies) << c.Name;
    }
}

TEST(Registry, DeleteKeyRefusesKeysWithSubkeysAndDeleteTreeTakesAll)
{
    test::TempDir dir;
    TRegistry store(dir.File("r.xml"));
    // Creates the missing parents too: P and P\OPC exist after this one call.
    store.CreateKey("P\\OPC\\Vendor");
    // Refused while Vendor is below it. Once Vendor is gone the same call succeeds, and a further
    // one returns false because the key no longer exists.
    EXPECT_FALSE(store.DeleteKey("P\\OPC"));
    EXPECT_TRUE(store.DeleteKey("P\\OPC\\Vendor"));
    EXPECT_TRUE(store.DeleteKey("P\\OPC"));
    EXPECT_FALSE(store.DeleteKey("P\\OPC"));
    // Removing the last subkey leaves the emptied parent in place.
    EXPECT_TRUE(store.KeyExists("P"));

    store.WriteValue("C\\{1}\\Implemented Categories\\{2}", "", "x");
    EXPECT_TRUE(store.DeleteTree("c\\{1}"));
    EXPECT_FALSE(store.KeyExists("C\\{1}\\Implemented Categories"));
    EXPECT_TRUE(store.KeyExists("C"));
    EXPECT_FALSE(store.DeleteTree("C\\{1}"));
    EXPECT_FALSE(store.DeleteTree("")); // the root is no key to remove
}

TEST(Registry, AStoreThatIsNoStoreIsRefusedAndNotOverwritten)
{
    test::TempDir dir;
    // Three ways to fail: XML that breaks off, sound XML with another root element, and a sound
    // store nested 100 keys deep.
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"not xml", "<registry><key name="},
        {"another document", "<settings/>"},
        {"nested too deep", [] {
             std::string text = "<registry>";
             for (int i = 0; i < 100; ++i)
                 text += "<key name=\"k\">";
             // Closes each key again, so depth is the only thing wrong with this text.
             for (int i = 0; i < 100; ++i)
                 text += "</key>";
             return text + "</registry>";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("bad.xml");
        test::WriteFile(file, c.Bytes);
        // The braces matter: TRegistry(file) as a statement would declare a variable called file
        // instead of opening the store.
        EXPECT_THROW(TRegistry{file}, Exception);
        EXPECT_EQ(test::ReadFile(file), c.Bytes);
    }
}

TEST(Registry, AStoreFileThatIsNoRegularFileOrTooLongIsRefusedUnreadAndKept)
{
    test::TempDir dir;
    // A valid store, so a refusal below has to come from the kind or the length of the file and
    // not from its content.
    const std::string store = "<registry><key name=\"CLSID\"/></registry>";
    // Too long by exactly the length of the store text. Spaces after the root element are legal
    // XML, so the parser would have no objection.
    const std::string padded = store + std::string(TRegistry::kMaxFileSize, ' ');
    test::WriteFile(dir.File("long.xml"), padded);
    // Files under /proc report a size of 0 however much they yield, so the limit has to hold for
    // the bytes read and not just for the reported size.
    std::filesystem::create_symlink("/proc/self/pagemap", dir.File("endless.xml"));
    ASSERT_EQ(mkfifo(dir.File("fifo.xml").c_str(), 0600), 0);
    // On Linux, opening a FIFO for both reading and writing does not wait for another end. The
    // descriptor stays open through the loop, since the bytes queued in the pipe would be lost
    // with the last one closed.
    const int writer = open(dir.File("fifo.xml").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, store.data(), store.size()), static_cast<ssize_t>(store.size()));
    const struct {
        const char* Name;
        const char* Reason;
    } cases[] = {{"long.xml", "файл больше 4 МБ"}, {"endless.xml", "файл больше 4 МБ"}, {"fifo.xml", "не обычный файл"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            TRegistry registry(dir.File(c.Name));
            // Reached only if the constructor accepted the file; the failure is recorded and the
            // loop goes on to the next case.
            ADD_FAILURE() << "read";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Файл регистрации повреждён: " + dir.File(c.Name) + ": " + c.Reason);
        }
    }
    EXPECT_EQ(test::ReadFile(dir.File("long.xml")), padded);
    close(writer);
}

TEST(Registry, TheUserScopeHidesTheMachineScopeKeyByKey)
{
    test::TempDir dir;
    TRegistry machine(dir.File("machine.xml"));
    machine.WriteValue("CLSID\\{A}\\LocalServer32", "", "/machine/Quarnhost");
    machine.WriteValue("AppID\\{A}", "", "machine");
    // Both stores have to be saved, because TClassesRoot is given file names and sees nothing that
    // is only in memory.
    machine.Save();
    TRegistry user(dir.File("user.xml"));
    user.WriteValue("CLSID\\{A}\\LocalServer32", "", "/home/u/Quarnhost");
    user.Save();

    const TClassesRoot classes(dir.File("machine.xml"), dir.File("user.xml"));
    EXPECT_EQ(classes.ReadValue("CLSID\\{A}\\LocalServer32"), "/home/u/Quarnhost");
    // The user's file lacks this key, so the lookup falls through to the machine's file.
    EXPECT_EQ(classes.ReadValue("AppID\\{A}"), "machine");
    EXPECT_FALSE(classes.KeyExists("AppID\\{B}"));

    // A broken user store registers nothing; the machine's keys still count.
    test::WriteFile(dir.File("user.xml"), "garbage");
    // A TRegistry opened on a file that is not XML throws, but here the construction has to
    // succeed and the lookup has to reach the machine's value.
    const TClassesRoot broken(dir.File("machine.xml"), dir.File("user.xml"));
    EXPECT_EQ(broken.ReadValue("CLSID\\{A}\\LocalServer32"), "/machine/Quarnhost");
}

TEST(Registry, ScopeFilesFollowTheDataAndConfigFolders)
{
    test::ScopedEnv data("QUARN_DATA_DIR", "/d");
    test::ScopedEnv config("XDG_CONFIG_HOME", "/c");
    EXPECT_EQ(RegistryFileName(TRegistryScope::Machine), "/d/registry.xml");
    // The config folder is shared between programs and gets a quarn subfolder; the data folder is
    // used as it is.
    EXPECT_EQ(RegistryFileName(TRegistryScope::User), "/c/quarn/registry.xml");
}

} // namespace quarn
