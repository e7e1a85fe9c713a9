// The COM layer's own pieces: identifiers, wide strings, storage on files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "com/com_base.h"
#include "com/storage.h"
#include "export_list.h"
#include "test_folder.h"

namespace kivtest {
namespace {

using namespace kivcom;

// Identifiers print in the braced, upper-case registry form. Parsing takes lower-case hex as the
// same identifier, so the round trip from text gives back exactly the value MakeGuid built at
// compile time.
TEST(ComBase, IdentifiersReadAndWriteInTheRegistryForm) {
    constexpr GUID id = MakeGuid("0B59DB76-88A4-4BC1-AC00-A29305AF13E2");
    EXPECT_EQ(GuidToString(id), "{0B59DB76-88A4-4BC1-AC00-A29305AF13E2}");
    GUID back{};
    ASSERT_TRUE(GuidFromString("{0b59db76-88a4-4bc1-ac00-a29305af13e2}", &back));
    EXPECT_EQ(back, id);
    // Each bad text must be refused: the empty string, a last group one hex digit short, an 'X'
    // where the first hyphen belongs, and a 'G', which is not a hex digit. The failure message
    // names the text that got through.
    for (const char* bad : {"", "{0B59DB76-88A4-4BC1-AC00-A29305AF13E}", "{0B59DB76X88A4-4BC1-AC00-A29305AF13E2}",
                            "{0B59DB76-88A4-4BC1-AC00-A29305AF13G2}"})
        EXPECT_FALSE(GuidFromString(bad, &back)) << bad;
    // Two fresh identifiers from CoCreateGuid must differ. Both calls must succeed first, or the
    // comparison would be between two zeroed values.
    GUID a{}, b{};
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
}

TEST(ComBase, WideStringsKeepTheirLengthAndEveryCharacter) {
    const std::string text = "Ger\xC3\xA4t \xE2\x82\xAC \xF0\x9F\x94\x8C";  // 2-, 3- and 4-byte characters
    // Widen gives UTF-16. "Ger", the two-byte character and "t" make five units, each space one,
    // the three-byte character one and the four-byte character two, ten in all.
    const std::u16string wide = Widen(text);
    EXPECT_EQ(wide.size(), 10u);  // the last one a surrogate pair
    EXPECT_EQ(Narrow(wide), text);
    // The BSTR is built from the wide text with an explicit length. SysStringLen must report that
    // count of 16-bit units, not bytes, and Narrow must read the BSTR back to the same UTF-8.
    BSTR b = SysAllocStringLen(wide.c_str(), static_cast<uint32_t>(wide.size()));
    EXPECT_EQ(SysStringLen(b), wide.size());
    EXPECT_EQ(Narrow(b), text);
    SysFreeString(b);
    // A null BSTR reads as length zero. In the check below, the four units of "cut " plus one unit
    // for each of the two bytes left from the cut three-byte sequence give six.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    // A character cut short keeps its bytes as characters of their own.
    EXPECT_EQ(Widen("cut \xE2\x82").size(), 6u);
}

// Gives each test the folder dir_ from FolderTest, under which the storages here are made.
class FileStorageTest : public FolderTest {};

// The storage keeps stream contents in memory. The writes, the refused calls and the releases all
// happen before anything exists on disk, and only Commit puts "S" into the folder.
TEST_F(FileStorageTest, StreamsHonourTheAccessFlagsAndReachTheirFilesOnlyOnCommit) {
    IStorage* storage = OpenFileStorage((dir_ / "ws").string());
    ASSERT_NE(storage, nullptr);
    // Every stream here is opened read-write and exclusive. kCreate adds STGM_CREATE, which
    // OpenStream refuses and which CreateStream needs in order to replace a stream that already
    // exists.
    constexpr uint32_t kOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    constexpr uint32_t kCreate = STGM_CREATE | kOpen;
    IStream* stream = nullptr;
    // Before the create, no stream "S" exists, so opening it fails with file not found rather than
    // making it.
    EXPECT_EQ(storage->OpenStream(u"S", nullptr, kOpen, 0, &stream), STG_E_FILENOTFOUND);
    ASSERT_EQ(storage->CreateStream(u"S", kCreate, 0, 0, &stream), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("abcd", 4, &written), S_OK);
    EXPECT_EQ(written, 4u);

    struct Case {
        const char* what;
        HRESULT hr;
    };
    IStream* other = nullptr;
    // The calls run in array order while "S" is still held open through stream. Any that succeeded
    // would hand a stream to other, which the check on other rules out.
    const Case refused[] = {
        {"a second open while one is open", storage->OpenStream(u"S", nullptr, kOpen, 0, &other)},
        {"a create while one is open", storage->CreateStream(u"S", kCreate, 0, 0, &other)},
        {"a stream not opened exclusively", storage->CreateStream(u"T", STGM_CREATE | STGM_READWRITE, 0, 0, &other)},
        {"an open that asks to create", storage->OpenStream(u"T", nullptr, kCreate, 0, &other)},
        {"a commit with an unknown flag", storage->Commit(4)},
    };
    // Opening or creating a stream that is held open is access denied. A missing exclusive share,
    // an open that carries STGM_CREATE and commit flag 4 are invalid flags.
    const HRESULT expected[] = {STG_E_ACCESSDENIED, STG_E_ACCESSDENIED, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG,
                                STG_E_INVALIDFLAG};
    for (size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(refused[i].hr, expected[i]) << refused[i].what;
    EXPECT_EQ(other, nullptr);
    stream->Release();
    // Once released, "S" still exists in the storage though not yet on disk. Creating it again
    // without STGM_CREATE therefore fails as already existing.
    EXPECT_EQ(storage->CreateStream(u"S", kOpen, 0, 0, &other), STG_E_FILEALREADYEXISTS);

    // Nothing reaches the folder before Commit. STGC_OVERWRITE then writes the four bytes as the
    // whole file.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ws" / "S"));
    ASSERT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
    std::ifstream in(dir_ / "ws" / "S", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "abcd");

    // Read-only: reads, short at the end, and no writes.
    ASSERT_EQ(storage->OpenStream(u"S", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
    // Asking for 8 bytes of a 4-byte stream gives S_OK with read set to 4, so a short read at the
    // end is not an error. A write through the read-only stream is access denied.
    char buffer[8] = {};
    ULONG read = 0;
    ASSERT_EQ(stream->Read(buffer, 8, &read), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(stream->Write("x", 1, &written), STG_E_ACCESSDENIED);
    stream->Release();
    storage->Release();
    // After both releases the folder may hold only stream files. A file with an extension, such as
    // a temporary file left by the commit, fails here.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "ws"))
        EXPECT_EQ(entry.path().extension(), "") << "left behind: " << entry.path();
}

// A tool's settings stream carries the library's settings record, with the
// manufacturer's key when one was given: every stream file is its owner's
// alone, a new one and one that replaces a file readable by all.
TEST_F(FileStorageTest, EveryStreamFileIsItsOwnersAloneNewOrReplaced) {
    // Under umask 022 a plain new file would come out 0644. A 0600 result therefore shows that the
    // storage sets the mode itself rather than leaving it to the umask.
    const mode_t umaskBefore = umask(022);
    std::filesystem::create_directory(dir_ / "ws");
    // "Old" exists beforehand with mode 0644, so the storage must narrow the mode of a file it
    // replaces, not only of one it makes.
    std::ofstream(dir_ / "ws" / "Old") << "readable by all";
    std::filesystem::permissions(dir_ / "ws" / "Old", std::filesystem::perms(0644));
    IStorage* storage = OpenFileStorage((dir_ / "ws").string());
    ASSERT_NE(storage, nullptr);
    constexpr uint32_t kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    // Both names go through the same create-and-write path; only what is already on disk differs.
    for (const char16_t* name : {u"New", u"Old"}) {
        IStream* stream = nullptr;
        ASSERT_EQ(storage->CreateStream(name, kCreate, 0, 0, &stream), S_OK);
        ULONG written = 0;
        ASSERT_EQ(stream->Write("key", 3, &written), S_OK);
        stream->Release();
    }
    ASSERT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
    storage->Release();
    // The previous umask is put back after the commit, the last step that writes files.
    umask(umaskBefore);
    for (const char* name : {"New", "Old"}) {
        const auto perms = std::filesystem::status(dir_ / "ws" / name).permissions();
        // Only the permission bits are compared. 0600 means read and write for the owner and
        // nothing for group or others.
        EXPECT_EQ(static_cast<unsigned>(perms) & 0777u, 0600u) << name;
    }
}

// A commit that cannot write every changed stream leaves the folder as it was and keeps its
// pending changes. It can be repeated once the obstacle is gone.
TEST_F(FileStorageTest, ACommitWritesEveryChangedStreamOrNone) {
    constexpr uint32_t kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    // put creates or replaces a stream and writes the bytes. Write accepts a null count pointer
    // here.
    auto put = [](IStorage* storage, const char16_t* name, const std::string& bytes) {
        IStream* stream = nullptr;
        ASSERT_EQ(storage->CreateStream(name, kCreate, 0, 0, &stream), S_OK);
        ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
        stream->Release();
    };
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* what;
        const char* blocker;  // a folder where the second stream's file work would go
    };
    // "A" comes first on disk, "B" second.
    const Case cases[] = {{"the second's temporary file cannot be made", "B.tmp"},
                          {"the second's place is taken by a folder", "B"}};
    // Each case gets its own folder, ws0 then ws1, so the files of the first case cannot affect
    // the second.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path ws = dir_ / ("ws" + std::to_string(n++));
        std::filesystem::create_directories(ws);
        std::ofstream(ws / "A", std::ios::binary) << "old A";
        // A folder named B.tmp stops the temporary file for "B" from being made. A folder named B
        // stops the finished file from taking its place.
        std::filesystem::create_directories(ws / c.blocker);
        IStorage* storage = OpenFileStorage(ws.string());
        ASSERT_NE(storage, nullptr);
        put(storage, u"A", "new A");
        put(storage, u"B", "new B");
        // The failure comes from "B", yet "A", which comes first, still holds its old bytes: no
        // stream file is replaced unless all can be.
        EXPECT_EQ(storage->Commit(STGC_OVERWRITE), STG_E_WRITEFAULT);
        EXPECT_EQ(read(ws / "A"), "old A");
        // The commit leaves the blocking folder alone. The test removes it by hand so that the
        // retry can succeed.
        EXPECT_TRUE(std::filesystem::is_directory(ws / c.blocker));
        std::filesystem::remove(ws / c.blocker);

        // With the way clear, the same commit goes through whole.
        ASSERT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
        EXPECT_EQ(read(ws / "A"), "new A");
        EXPECT_EQ(read(ws / "B"), "new B");

        // A destroyed stream is gone from the storage at once and from the folder on commit.
        EXPECT_EQ(storage->DestroyElement(u"A"), S_OK);
        IStream* stream = nullptr;
        EXPECT_EQ(storage->OpenStream(u"A", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream),
                  STG_E_FILENOTFOUND);
        EXPECT_EQ(storage->DestroyElement(u"A"), STG_E_FILENOTFOUND);
        EXPECT_TRUE(std::filesystem::exists(ws / "A"));
        ASSERT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
        EXPECT_FALSE(std::filesystem::exists(ws / "A"));
        storage->Release();
        // Neither the failed commit nor the successful ones may leave temporary files behind.
        for (const auto& entry : std::filesystem::directory_iterator(ws))
            EXPECT_EQ(entry.path().extension(), "") << "left behind: " << entry.path();
    }
}

// An external command lists the defined symbols of the built plug-in library. They are compared as
// a set with the four COM server entry points, and on a mismatch the message shows both the extra
// and the missing names.
TEST(PluginModule, ExportsExactlyTheFourServerFunctions) {
    std::string output;
    int status = 0;
    ASSERT_TRUE(RunCommand(DefinedSymbolsCommand(KIV_PLUGIN_LIB), output, status));
    ASSERT_EQ(status, 0) << output;
    const NameSet expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
    const NameSet actual = ParseDefinedSymbols(output);
    EXPECT_EQ(actual, expected) << "extra:\n" << Difference(actual, expected) << "missing:\n" << Difference(expected, actual);
}

}  // namespace
}  // namespace kivtest
