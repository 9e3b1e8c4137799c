// Allocation-failure injection: each operation runs under a memory manager that fails its N-th
// allocation, for N = 1, 2, ... until the operation succeeds. Every failure must surface as the
// memory exception, leave the object as the operation promises, and leak nothing (blocks of the
// manager and bytes of the string allocator balance once the objects are gone). Each test prints
// how many failure points it covered.
#include "Alloc.h"
#include "AnsiString.h"
#include "Archive.h"
#include "ArchiveTestNode.h"
#include "Array.h"
#include "Errors.h"
#include "HashTable.h"
#include "IniFile.h"
#include "Map.h"
#include "MemoryFile.h"
#include "ObjectFactory.h"
#include "StringAllocator.h"
#include "StringConversions.h"
#include "TestSupport.h"
#include "TextTools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace Kst;
using KstTest::CTestFolder;
using KstTest::ReadTestFile;
using KstTest::Wide;
using KstTest::WriteTestFile;

namespace {

// Fails its N-th allocation with the memory exception, as the real managers do when the system
// refuses; otherwise allocates from the default manager and counts the live blocks.
class CFailingMemoryManager : public IMemoryManager {
public:
    explicit CFailingMemoryManager(int failAt) : m_failAt(failAt) {}

    void* Alloc(int size) override {
        if (++m_count == m_failAt)
            ThrowMemoryException();
        void* block = GetDefaultMemoryManager()->Alloc(size);
        ++m_live;
        return block;
    }
    void Free(const void* block) override {
        --m_live;
        GetDefaultMemoryManager()->Free(block);
    }

    bool Failed() const { return m_count >= m_failAt; }
    int Live() const { return m_live; }

private:
    int m_failAt;
    int m_count = 0;
    int m_live = 0;
};

// Runs `attempt` for N = 1, 2, ... with the N-th allocation failing, until it succeeds. Each
// attempt gets a fresh manager as the current one; `attempt` builds what it works on, runs the
// operation and checks the object after a failure itself (it receives whether the manager
// failed). Returns the number of failure points.
int ForEveryFailurePoint(const char* operation,
                         const std::function<void(CFailingMemoryManager&)>& attempt) {
    const int stringBytes = GetStringAllocator().GetTotalSize();
    int failures = 0;
    for (int failAt = 1; failAt < 100000; ++failAt) {
        CFailingMemoryManager manager(failAt);
        bool failed = false;
        SetCurrentMemoryManager(&manager);
        try {
            attempt(manager);
        } catch (CMemoryException* error) {
            delete error;
            failed = true;
        } catch (CException* error) {
            SetCurrentMemoryManager(nullptr);
            ADD_FAILURE() << operation << ": not the memory exception at allocation " << failAt
                          << ": " << Wide(error->GetMessageText()).size();
            delete error;
            return failures;
        }
        SetCurrentMemoryManager(nullptr);
        EXPECT_EQ(0, manager.Live()) << operation << ": blocks leaked at allocation " << failAt;
        EXPECT_EQ(stringBytes, GetStringAllocator().GetTotalSize())
            << operation << ": string bytes leaked at allocation " << failAt;
        EXPECT_EQ(failed, manager.Failed())
            << operation << ": allocation " << failAt << " failed unnoticed";
        if (!failed)
            break;
        ++failures;
    }
    std::printf("robustness %s: %d failure points\n", operation, failures);
    return failures;
}

const char kIniText[] =
    "; comment\r\nTop=1\r\n[First]\r\nalpha = one\r\nbeta=two\r\n[Second]\r\ngamma=three\r\n"
    "delta=four\r\nepsilon=five\r\n[Third]\r\nzeta=six\r\n";

std::wstring Contents(CIniFile& ini) {
    std::wstring text;
    CArray<CUnicodeString> sections;
    ini.GetSectionNames(sections);
    for (const CUnicodeString& section : sections) {
        CArray<CUnicodeString> keys;
        ini.GetKeys(section, keys);
        for (const CUnicodeString& key : keys)
            text += Wide(section) + L"/" + Wide(key) + L"=" +
                    Wide(ini.GetValue(section, key, L"?")) + L";";
    }
    return text;
}

}  // namespace

TEST(AllocationFailure, IniLoadLeavesTheIniUnloadedAndLoadableAgain) {
    CTestFolder folder;
    const std::wstring path = folder / L"load.ini";
    WriteTestFile(path, kIniText);
    std::wstring expected;
    {
        CIniFile ini(path.c_str(), IFM_ReportErrors);
        expected = Contents(ini);
    }
    int points = ForEveryFailurePoint("INI load", [&](CFailingMemoryManager& manager) {
        CIniFile ini(path.c_str(), IFM_ReportErrors);
        try {
            ini.Load();
        } catch (CMemoryException*) {
            EXPECT_FALSE(ini.IsLoaded());
            EXPECT_FALSE(ini.IsModified());
            CMemoryManagerSwitch normal;
            EXPECT_EQ(expected, Contents(ini));
            throw;
        }
        (void)manager;
        CMemoryManagerSwitch normal;
        EXPECT_EQ(expected, Contents(ini));
    });
    EXPECT_GT(points, 0);
    // Loading again an INI that was loaded: after a failure it holds either what it had or
    // nothing and reads the file at its next use, never a part of the file.
    points = ForEveryFailurePoint("INI reload", [&](CFailingMemoryManager&) {
        CIniFile ini(path.c_str(), IFM_ReportErrors);
        {
            CMemoryManagerSwitch normal;
            ini.Load();
        }
        try {
            ini.Load();
        } catch (CMemoryException*) {
            CMemoryManagerSwitch normal;
            EXPECT_EQ(expected, Contents(ini));
            throw;
        }
    });
    EXPECT_GT(points, 0);
}

TEST(AllocationFailure, IniSaveKeepsTheOldFileAndTheChanges) {
    CTestFolder folder;
    const std::wstring path = folder / L"save.ini";
    int points = ForEveryFailurePoint("INI save", [&](CFailingMemoryManager&) {
        WriteTestFile(path, kIniText);
        std::string before = ReadTestFile(path);
        CIniFile ini(path.c_str(), IFM_ReportErrors);
        {
            CMemoryManagerSwitch normal;
            ini.Load();
            ini.SetValue(L"Second", L"added", L"value");
            ini.RemoveSection(L"Third");
        }
        try {
            ini.Save();
        } catch (CMemoryException*) {
            CMemoryManagerSwitch normal;
            EXPECT_EQ(before, ReadTestFile(path));
            EXPECT_TRUE(ini.IsModified());
            ini.Save();  // saves now, so that the destructor does not
            CIniFile again(path.c_str(), IFM_MustExist);
            EXPECT_EQ(L"value", Wide(again.GetValue(L"Second", L"added", L"")));
            EXPECT_FALSE(again.HasSection(L"Third"));
            throw;
        }
    });
    EXPECT_GT(points, 0);
}

// (Writing takes no blocks of the current manager: the archive behind it uses its own buffer.)
TEST(AllocationFailure, TextFileReadingLeaksNothingAndClosesTheFile) {
    CTestFolder folder;
    const std::wstring path = folder / L"lines.txt";
    CArray<CUnicodeString> lines;
    for (int i = 0; i < 300; ++i)
        lines.Add(Format(L"line %d \x00e9\x20ac with some text to fill the buffer", i % 7));
    struct CCase {
        const char* Name;
        unsigned CodePage;
    } cases[] = {{"text read UTF-16", 1200},
                 {"text read UTF-16 BE", 1201},
                 {"text read UTF-8", 65001},
                 {"text read ANSI", 0}};
    for (const CCase& row : cases) {
        WriteTextLines(path.c_str(), lines, row.CodePage);
        int points = ForEveryFailurePoint(row.Name, [&](CFailingMemoryManager&) {
            CArray<CUnicodeString> read;
            ReadTextLines(path.c_str(), read, row.CodePage);
            CMemoryManagerSwitch normal;
            ASSERT_EQ(lines.Size(), read.Size());
            for (int i = 0; i < lines.Size(); ++i)
                EXPECT_EQ(Wide(lines[i]), Wide(read[i]));
        });
        EXPECT_GT(points, 0) << row.Name;
        // The file was closed after every failure: it can be replaced.
        EXPECT_TRUE(::DeleteFileW(path.c_str())) << row.Name;
    }
}

using KstTest::CArchiveTestNode;

TEST(AllocationFailure, ArchiveLoadingLeaksNothing) {
    RegisterClass(L"Robustness.Node", typeid(CArchiveTestNode), CreateObjectOf<CArchiveTestNode>);
    CMemoryFile file;
    {
        CArchive archive(&file, AM_Store);
        CObjectPtr<CArchiveTestNode> chain;
        for (int i = 0; i < 40; ++i) {
            CObjectPtr<CArchiveTestNode> node(new CArchiveTestNode());
            node->Number = i * 1000;
            node->Text = Format(L"node %d", i % 5);
            node->Child = chain;
            chain = node;
        }
        archive.WriteObject(chain.Get());
        for (int i = 0; i < 100; ++i) {
            CUnicodeString text = Format(L"string %d", i % 9);
            text.Serialize(archive);
            archive.WriteInt32(i);
        }
        archive.Close();
    }
    const std::string stored = KstTest::Bytes(file);
    int points = ForEveryFailurePoint("archive load", [&](CFailingMemoryManager&) {
        CMemoryFile source;
        source.Write(stored.data(), static_cast<int>(stored.size()));
        source.Seek(0, SO_Begin);
        CArchive archive(&source, AM_Load);
        archive.SetBufferSize(64 * 1024);
        CObjectPtr<IObject> root = archive.ReadObject();
        int depth = 0;
        for (IObject* node = root.Get(); node;
             node = static_cast<CArchiveTestNode*>(node)->Child.Get())
            ++depth;
        for (int i = 0; i < 100; ++i) {
            CUnicodeString text;
            text.Serialize(archive);
            EXPECT_EQ(i, archive.ReadInt32());
        }
        archive.Close();
        EXPECT_EQ(40, depth);
    });
    UnregisterClass(typeid(CArchiveTestNode));
    EXPECT_GT(points, 0);
}

TEST(AllocationFailure, ContainersKeepTheirContents) {
    int points = ForEveryFailurePoint("array growth", [&](CFailingMemoryManager&) {
        CArray<CUnicodeString> array;
        for (int i = 0; i < 500; ++i) {
            const int size = array.Size();
            try {
                array.Add(IntToString(i));
            } catch (CMemoryException*) {
                EXPECT_EQ(size, array.Size());
                for (int k = 0; k < size; ++k)
                    EXPECT_EQ(std::to_wstring(k), Wide(array[k]));
                throw;
            }
        }
    });
    EXPECT_GT(points, 0);
    points = ForEveryFailurePoint("map growth", [&](CFailingMemoryManager&) {
        CMap<CUnicodeString, int> map;
        for (int i = 0; i < 300; ++i) {
            const int size = map.Size();
            try {
                map.Set(IntToString(i), i);
            } catch (CMemoryException*) {
                EXPECT_EQ(size, map.Size());
                for (int k = 0; k < size; ++k)
                    EXPECT_EQ(k, map.Get(IntToString(k)));
                EXPECT_FALSE(map.Has(IntToString(i)));
                throw;
            }
        }
    });
    EXPECT_GT(points, 0);
    points = ForEveryFailurePoint("memory file growth", [&](CFailingMemoryManager&) {
        CMemoryFile file;
        std::string bytes(1500, 'x');
        for (int i = 0; i < 40; ++i) {
            const std::int64_t length = file.GetLength();
            try {
                file.Write(bytes.data(), static_cast<int>(bytes.size()));
            } catch (CMemoryException*) {
                EXPECT_EQ(length, file.GetLength());
                throw;
            }
        }
    });
    EXPECT_GT(points, 0);
}

// Strings take their buffers from the string allocator, not from the current manager: a request
// beyond what an int can size (as a damaged archive asks for) is the failure that reaches them.
TEST(AllocationFailure, StringsKeepTheirContentWhenAGrowthCannotBeMet) {
    auto raisesMemoryException = [](auto action) {
        try {
            action();
        } catch (CMemoryException* error) {
            delete error;
            return true;
        }
        return false;
    };
    CUnicodeString text = L"kept";
    CUnicodeString shared = text;
    EXPECT_TRUE(raisesMemoryException([&] { text.GetBuffer(0x3FFFFFFA); }));
    EXPECT_TRUE(raisesMemoryException([&] { text.GetBuffer(0x7FFFFFFF); }));
    EXPECT_EQ(L"kept", Wide(text));
    EXPECT_EQ(L"kept", Wide(shared));
    CAnsiString narrow("kept");
    EXPECT_TRUE(raisesMemoryException([&] { narrow.GetBuffer(0x7FFFFFF8); }));
    EXPECT_STREQ("kept", narrow.Ptr());

    // 65 536 matches, each growing by 40 000 characters: more than a string can hold.
    CUnicodeString many(std::wstring(65536, L'a').c_str());
    const CUnicodeString longer(std::wstring(40001, L'b').c_str());
    EXPECT_TRUE(raisesMemoryException([&] { many.ReplaceAll(L"a", longer.Ptr()); }));
    EXPECT_EQ(std::wstring(65536, L'a'), Wide(many));
}
