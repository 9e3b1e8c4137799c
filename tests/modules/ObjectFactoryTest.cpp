/*
 * Tests the class factory: registering classes and aliases, creating objects by name, announcing
 * the module that provides a class, and recording which modules use it. The class table, framework
 * state, debug flags and event log are shared by the whole process, so the fixture's TearDown
 * unregisters the shape classes, terminates modules and resets the state after each test. The
 * shape classes count their live instances, which lets TearDown detect a reference that was not
 * released, including on paths that end in an exception.
 */
#include "ObjectFactory.h"

#include "Framework.h"
#include "FrameworkModules.h"
#include "Message.h"
#include "ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Kst;
using namespace KstModuleTest;

namespace {

// Raised and lowered by the CTestShape constructor and destructor, so circles and squares count
// too, while CTestUnregistered and CTestWidget objects do not.
int s_liveShapes = 0;

class CTestShape : public IObject {
public:
    CTestShape() { ++s_liveShapes; }
    ~CTestShape() override { --s_liveShapes; }
};
class CTestCircle : public CTestShape {};
class CTestSquare : public CTestShape {};
class CTestUnregistered : public IObject {};

// Stands for a creation function that fails quietly; CreateObject has to turn its null into an
// internal error.
CObjectPtr<IObject> CreateNothing(const CUnicodeString&) { return CObjectPtr<IObject>(); }

std::vector<std::wstring> ClassNames() {
    CArray<CUnicodeString> names;
    // The array starts with an entry that is no class name, so a GetClassNames that appended
    // instead of replacing would be noticed.
    names.Add(L"left over");
    GetClassNames(names);
    std::vector<std::wstring> result;
    for (const CUnicodeString& name : names)
        result.push_back(ToStd(name));
    return result;
}

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Each test registers what it needs; the class table is emptied of the test classes afterwards.
// Announced modules cannot be removed, so every test announces names of its own.
class ObjectFactoryTest : public ::testing::Test {
protected:
    // Runs after the test body's locals are gone, so a nonzero count here means a reference
    // outlived its owner. Unregistering by type also covers names a test gave these classes
    // itself, such as "Round" or "Misuse.Null", and does nothing for a type that is not
    // registered.
    void TearDown() override {
        UnregisterClass(typeid(CTestCircle));
        UnregisterClass(typeid(CTestSquare));
        {
            // Module termination is run with the framework lock held; the inner block releases it
            // before the state is reset.
            CFrameworkLock lock;
            RunModuleTermination();
        }
        SetFrameworkState(FS_NotInitialized);
        EXPECT_EQ(0, s_liveShapes) << "objects leaked";
    }

    static void RegisterCircle() {
        RegisterClass(L"Circle", typeid(CTestCircle), &CreateObjectOf<CTestCircle>);
    }
};

TEST_F(ObjectFactoryTest, AliasCreatesThePrimaryClassUntilUnregistered) {
    RegisterCircle();
    RegisterClassAlias(L"Circle", L"Round");
    EXPECT_TRUE(IsClassRegistered(typeid(CTestCircle)));
    EXPECT_TRUE(IsClassAvailable(L"Round"));
    EXPECT_FALSE(IsClassAvailable(L"circle")) << "names keep their letter case";

    {
        // Asking for the alias yields an object whose class name is the primary one. The alias
        // serves creation, but IsObjectOfClass does not accept it.
        const CObjectPtr<IObject> object = CreateObject(L"Round");
        ASSERT_TRUE(object);
        EXPECT_NE(nullptr, dynamic_cast<CTestCircle*>(object.Get()));
        EXPECT_EQ(1, object->GetReferenceCount()) << "one reference, the caller's";
        EXPECT_EQ(L"Circle", ToStd(GetClassName(object.Get())));
        EXPECT_TRUE(IsObjectOfClass(object.Get(), L"Circle"));
        EXPECT_FALSE(IsObjectOfClass(object.Get(), L"Round"));
        EXPECT_FALSE(IsObjectOfClass(object.Get(), L"circle"));

        // A base class is accepted as the requested type, since the circle is a CTestShape. With
        // the object above still held, two shapes are alive until the block ends.
        const CObjectPtr<CTestShape> shape = CreateObject<CTestShape>(L"Circle");
        EXPECT_TRUE(shape);
        EXPECT_EQ(2, s_liveShapes);
    }
    EXPECT_EQ(0, s_liveShapes) << "the last reference deletes the object";

    const std::vector<std::wstring> names = ClassNames();
    EXPECT_FALSE(Contains(names, L"left over")) << "the array is emptied first";
    const auto primary = std::find(names.begin(), names.end(), L"Circle");
    ASSERT_NE(names.end(), primary);
    // Guards the dereference of the next element below, in case "Circle" is the last name.
    ASSERT_NE(names.end(), primary + 1);
    EXPECT_EQ(L"Round", *(primary + 1)) << "aliases follow their primary name";

    // Unregistering goes by type and takes the alias along with the primary name.
    UnregisterClass(typeid(CTestCircle));
    EXPECT_FALSE(IsClassRegistered(typeid(CTestCircle)));
    EXPECT_FALSE(IsClassAvailable(L"Circle"));
    EXPECT_FALSE(IsClassAvailable(L"Round"));
    EXPECT_FALSE(Contains(ClassNames(), L"Round"));
    UnregisterClass(typeid(CTestCircle));  // unknown now: nothing happens

    // The freed names can be registered again, by another class.
    RegisterClass(L"Round", typeid(CTestSquare), &CreateObjectOf<CTestSquare>);
    EXPECT_NE(nullptr, CreateObject<CTestSquare>(L"Round").Get());
}

TEST_F(ObjectFactoryTest, MisuseIsAnInternalError) {
    // The rows build on this setup: "Circle" is a taken name and type, "Misuse.Announced" has a
    // module, and "Misuse.Null" creates nothing. It borrows the square's type so that TearDown
    // removes it.
    RegisterCircle();
    SetClassModule(L"Misuse.Announced", L"C:\\one\\Provider.dll");
    RegisterClass(L"Misuse.Null", typeid(CTestSquare), &CreateNothing);
    // Lives on the stack and is passed only as a plain pointer, so no reference count may come to
    // delete it.
    const CTestUnregistered unregistered;

    const wchar_t* const kestrel = L"Src\\Kestrel";
    const struct {
        const char* row;
        std::function<void()> action;
        const wchar_t* file;
        int line;
    } rows[] = {
        {"null creation function",
         [] { RegisterClass(L"Misuse.A", typeid(CTestUnregistered), nullptr); }, kestrel, 1658},
        {"empty name",
         [] { RegisterClass(L"", typeid(CTestUnregistered), &CreateObjectOf<CTestUnregistered>); },
         kestrel, 1659},
        {"name registered",
         [] {
             RegisterClass(L"Circle", typeid(CTestUnregistered),
                           &CreateObjectOf<CTestUnregistered>);
         },
         kestrel, 1663},
        {"second name for a type",
         [] { RegisterClass(L"Misuse.B", typeid(CTestCircle), &CreateObjectOf<CTestCircle>); },
         kestrel, 1665},
        {"empty alias", [] { RegisterClassAlias(L"Circle", L""); }, kestrel, 1750},
        {"alias registered", [] { RegisterClassAlias(L"Circle", L"Circle"); }, kestrel, 1754},
        {"alias of unknown class", [] { RegisterClassAlias(L"Misuse.Unknown", L"Misuse.C"); },
         kestrel, 1757},
        {"module for empty name", [] { SetClassModule(L"", L"x.dll"); }, kestrel, 1637},
        {"empty module path", [] { SetClassModule(L"Misuse.D", L""); }, kestrel, 1638},
        {"other module file",
         [] { SetClassModule(L"Misuse.Announced", L"C:\\one\\Other.dll"); }, kestrel, 1645},
        {"class name of null", [] { GetClassName(nullptr); }, kestrel, 1791},
        {"class name of unregistered type", [&] { GetClassName(&unregistered); }, kestrel, 1802},
        {"creation gives null", [] { CreateObject(L"Misuse.Null"); }, kestrel, 1744},
        {"object of another class", [] { CreateObject<CTestSquare>(L"Circle"); },
         L"Inc\\Errors", 415},
    };
    // In the last row a circle is created and then refused as a square. It has to be released on
    // the way out, or the live count in TearDown would be 1.
    for (const auto& row : rows)
        ExpectInternalError(row.file, row.line, row.action, row.row);

    // A refused call must leave the table as it was: no half-registered type, name or alias, and
    // the first announced path still in place.
    EXPECT_FALSE(IsClassRegistered(typeid(CTestUnregistered)));
    EXPECT_FALSE(IsClassAvailable(L"Misuse.A"));
    EXPECT_FALSE(IsClassAvailable(L"Misuse.B"));
    EXPECT_FALSE(IsClassAvailable(L"Misuse.C"));
    EXPECT_EQ(L"C:\\one\\Provider.dll", ToStd(GetClassModule(L"Misuse.Announced")));
}

TEST_F(ObjectFactoryTest, SameModuleFileFromAnotherFolderIsAccepted) {
    EXPECT_EQ(L"", ToStd(GetClassModule(L"Announce.Shape")));
    SetClassModule(L"Announce.Shape", L"C:\\first\\Shapes.dll");
    // Only the file name is compared, without regard to case: Shapes.dll and SHAPES.DLL agree
    // although the folders differ. The first path is kept. A different file name is an internal
    // error, as the misuse test shows.
    SetClassModule(L"Announce.Shape", L"D:\\second\\SHAPES.DLL");
    EXPECT_EQ(L"C:\\first\\Shapes.dll", ToStd(GetClassModule(L"Announce.Shape")));
    EXPECT_TRUE(IsClassAvailable(L"Announce.Shape"));
    EXPECT_TRUE(Contains(ClassNames(), L"Announce.Shape"));
}

TEST_F(ObjectFactoryTest, CreatingAnAnnouncedClassLoadsItsModule) {
    SetFrameworkState(FS_Initialized);
    // The log may still hold events of earlier tests, and the comparison below is with the
    // complete list.
    Events().clear();
    SetClassModule(L"CTestWidget", L"KestrelModuleWidget.dll");
    EXPECT_FALSE(IsClassRegistered(typeid(CTestWidget)));

    const CObjectPtr<CTestWidget> widget = CreateObject<CTestWidget>(L"CTestWidget");
    ASSERT_TRUE(widget);
    EXPECT_EQ(L"CTestWidget", ToStd(GetClassName(widget.Get())));
    EXPECT_NE(nullptr, ::GetModuleHandleW(L"KestrelModuleWidget.dll"));
    // The class is registered by now, so this creation needs no further load and adds no second
    // "init Widget".
    const CObjectPtr<IObject> second = CreateObject(L"CTestWidget");
    EXPECT_EQ(std::vector<std::wstring>{L"init Widget"}, Events()) << "loaded once";

    {
        CFrameworkLock lock;
        // Terminates the module while both widgets are still alive. Their class is compiled into
        // this program rather than the DLL, so releasing them afterwards works.
        RunModuleTermination();
    }
    EXPECT_FALSE(IsClassRegistered(typeid(CTestWidget))) << "the module's termination unregisters";
    EXPECT_TRUE(IsClassAvailable(L"CTestWidget")) << "the announcement stays";
}

TEST_F(ObjectFactoryTest, ClassesThatCannotBeFoundOrLoadedRaiseMessages) {
    SetFrameworkState(FS_Initialized);
    // Three stages of failure follow: no module is announced for the name, the announced module
    // cannot be loaded, and the module loads without registering the class. The first two raise
    // messages, the third an internal error.
    CCheckException* e = CatchCheckException([] { CreateObject(L"Nowhere.Class"); });
    ASSERT_NE(nullptr, e);
    // Messages are told apart by the address of their name object, not by their text.
    EXPECT_EQ(&ERR_NO_MODULE_LOADED_FOR_CLASS, &e->GetMessageName());
    EXPECT_EQ(L"Nowhere.Class", ToStd(e->GetParam(0)));
    delete e;

    SetClassModule(L"Missing.Class", L"KestrelModuleMissing.dll");
    e = CatchCheckException([] { CreateObject(L"Missing.Class"); });
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(&ERR_CANT_LOAD_DLL, &e->GetMessageName());
    EXPECT_EQ(L"KestrelModuleMissing.dll", ToStd(e->GetParam(0)));
    EXPECT_EQ(ToStd(GetLastErrorText(ERROR_MOD_NOT_FOUND)), ToStd(e->GetParam(1)));
    delete e;

    // A module that loads but registers nothing for the name.
    SetClassModule(L"Unregistered.Class", L"KestrelModuleFind.dll");
    ExpectInternalError(L"Src\\Kestrel", 1738, [] { CreateObject(L"Unregistered.Class"); },
                        "module without the class");
}

TEST_F(ObjectFactoryTest, UsersAreRecordedOnlyUnderTheDebugFlag) {
    RegisterCircle();
    const unsigned savedFlags = GetDebugFlags();
    CArray<HMODULE> users;

    // The flags are process-wide, so the saved value is the base for both settings and is put back
    // before the results are checked.
    SetDebugFlags(savedFlags & ~static_cast<unsigned>(DF_RecordClassUsers));
    CreateObject(L"Circle");
    GetClassUsers(L"Circle", users);
    EXPECT_EQ(0, users.Size()) << "flag clear";

    SetDebugFlags(savedFlags | DF_RecordClassUsers);
    CreateObject(L"Circle");
    CreateObject(L"Circle");
    SetDebugFlags(savedFlags);
    // The flag governs recording, not reading: the users are still listed after it was restored.
    // Two creations from one module give one entry.
    GetClassUsers(L"Circle", users);
    ASSERT_EQ(1, users.Size()) << "each module once";
    EXPECT_EQ(GetFrameworkModule(), users[0]);

    ClearClassUsers();
    GetClassUsers(L"Circle", users);
    EXPECT_EQ(0, users.Size());
}

}  // namespace
