// The object factory.
#include "ObjectFactory.h"

#include "CriticalSection.h"
#include "FileSystem.h"
#include "Framework.h"
#include "FrameworkModules.h"
#include "Map.h"
#include "Message.h"

namespace Kst {

namespace {

// The run-time type of a class as a hash key. type_info objects of one class may exist once per
// module, so keys compare and hash the types, not their addresses.
struct CTypeKey {
    // Points to a type_info object inside the module that defines the class; the key does not own
    // it.
    const std::type_info* Type;

    // Folds the upper half of a 64-bit hash into the lower one, so that all its bits count in the
    // 32-bit key: 0x0000000100000002 gives 3. The cast to 64 bits keeps the shift by 32 defined
    // where size_t has only 32 bits; the shifted part is then 0 and the hash stays as it is.
    unsigned HashKey() const {
        const size_t hash = Type->hash_code();
        return static_cast<unsigned>(hash ^ (static_cast<unsigned long long>(hash) >> 32));
    }
    bool operator==(const CTypeKey& other) const { return *Type == *other.Type; }
};

// What a class name or an alias leads to. Type ties the entry to its record in Types, so an alias
// made from another alias still lands in the record of the right class.
struct CClassEntry {
    TCreateObjectFunction Create;
    const std::type_info* Type;
};

struct CTypeRecord {
    CUnicodeString Name;
    CArray<CUnicodeString, ProcessHeap> Aliases;
};

// Classes and Types mirror each other: each name and alias in a record of Types has an entry in
// Classes, and both maps change under one hold of Lock. They keep pointers to type_info objects of
// the registering module, so a class has to be unregistered before its module is unloaded. Modules
// and Users are keyed by name and do not depend on a registration.
struct CFactoryTables {
    CCriticalSection Lock;
    CMap<CUnicodeString, CClassEntry, ProcessHeap> Classes;
    CMap<CTypeKey, CTypeRecord, ProcessHeap> Types;
    CMap<CUnicodeString, CUnicodeString, ProcessHeap> Modules;
    // A handful of modules per class at most: a plain array serves as the set.
    CMap<CUnicodeString, CArray<HMODULE, ProcessHeap>, ProcessHeap> Users;
};

// Never destroyed: module DLLs may unregister their classes while the process ends, after
// static destructors have run.
CFactoryTables& Tables() {
    static CFactoryTables* const tables = new CFactoryTables();
    return *tables;
}

CCriticalSection& FactoryLock() { return Tables().Lock; }

}  // namespace

// Failed checks are raised after the factory lock is left, so that an error shown in a message box
// does not keep other threads out of the factory.

void RegisterClass(const CUnicodeString& name, const std::type_info& type,
                   TCreateObjectFunction create) {
    if (!Assert(create != nullptr, L"Src\\Kestrel", 1658) ||
        !Assert(!name.IsEmpty(), L"Src\\Kestrel", 1659))
        return;
    bool nameTaken;
    bool typeTaken;
    {
        CCriticalSectionLock lock(FactoryLock());
        CFactoryTables& tables = Tables();
        // Both sides have to be free, as Types holds one record with one main name for each type.
        // A second name for a class goes through RegisterClassAlias.
        nameTaken = tables.Classes.Has(name);
        typeTaken = tables.Types.Has(CTypeKey{&type});
        if (!nameTaken && !typeTaken) {
            tables.Classes.Set(name, CClassEntry{create, &type});
            tables.Types.GetOrAdd(CTypeKey{&type}).Name = name;
            return;
        }
    }
    if (Assert(!nameTaken, L"Src\\Kestrel", 1663))
        Assert(!typeTaken, L"Src\\Kestrel", 1665);
}

// Makes `alias` a further name of the class known as `name`, which may itself be an alias. The
// alias gets a copy of the class entry, so a lookup by either name takes one step, and it is noted
// in the class's record, where UnregisterClass and GetClassNames find it.
void RegisterClassAlias(const CUnicodeString& name, const CUnicodeString& alias) {
    if (!Assert(!alias.IsEmpty(), L"Src\\Kestrel", 1750))
        return;
    bool aliasTaken;
    bool nameKnown = false;
    {
        CCriticalSectionLock lock(FactoryLock());
        CFactoryTables& tables = Tables();
        aliasTaken = tables.Classes.Has(alias);
        if (!aliasTaken) {
            const CMap<CUnicodeString, CClassEntry, ProcessHeap>::CNode* node =
                tables.Classes.Lookup(name);
            nameKnown = node != nullptr;
            if (nameKnown) {
                // Copied, because Set then inserts into the map that the node belongs to.
                const CClassEntry entry = node->Value();
                tables.Classes.Set(alias, entry);
                tables.Types.GetOrAdd(CTypeKey{entry.Type}).Aliases.Add(alias);
                return;
            }
        }
    }
    if (Assert(!aliasTaken, L"Src\\Kestrel", 1754))
        Assert(nameKnown, L"Src\\Kestrel", 1757);
}

// Removes the class under its name and its aliases; a type that is not registered is passed over.
// An announced module stays in Modules, so CreateObject still knows which DLL to load for the
// name.
void UnregisterClass(const std::type_info& type) {
    CCriticalSectionLock lock(FactoryLock());
    CFactoryTables& tables = Tables();
    const CTypeKey key{&type};
    const CMap<CTypeKey, CTypeRecord, ProcessHeap>::CNode* node = tables.Types.Lookup(key);
    if (!node)
        return;
    tables.Classes.Delete(node->Value().Name);
    for (const CUnicodeString& alias : node->Value().Aliases)
        tables.Classes.Delete(alias);
    // Comes last, since the name and the aliases used above live in this record.
    tables.Types.Delete(key);
}

bool IsClassRegistered(const std::type_info& type) {
    CCriticalSectionLock lock(FactoryLock());
    return Tables().Types.Has(CTypeKey{&type});
}

// A name counts as available when its class is registered or when a module is announced for it,
// the two sources that CreateObject tries in turn.
bool IsClassAvailable(const CUnicodeString& name) {
    CCriticalSectionLock lock(FactoryLock());
    return Tables().Classes.Has(name) || Tables().Modules.Has(name);
}

// The first path announced for a name stays. A later call stores nothing and only compares file
// names: after A\Shapes.dll, B\Shapes.dll passes and B\Other.dll fails the check.
void SetClassModule(const CUnicodeString& name, const CUnicodeString& modulePath) {
    if (!Assert(!name.IsEmpty(), L"Src\\Kestrel", 1637) ||
        !Assert(!modulePath.IsEmpty(), L"Src\\Kestrel", 1638))
        return;
    CUnicodeString known;
    {
        CCriticalSectionLock lock(FactoryLock());
        // GetOrAdd makes an empty entry for a new name. Empty paths are refused above, so an empty
        // one can stand for not yet set.
        CUnicodeString& stored = Tables().Modules.GetOrAdd(name);
        if (stored.IsEmpty()) {
            stored = modulePath;
            return;
        }
        known = stored;
    }
    // The same DLL may be announced from several folders; only its name has to agree.
    Assert(FileSystem::ComparePaths(FileSystem::GetFileName(known),
                                    FileSystem::GetFileName(modulePath)) == 0,
           L"Src\\Kestrel", 1645);
}

CUnicodeString GetClassModule(const CUnicodeString& name) {
    CCriticalSectionLock lock(FactoryLock());
    const CMap<CUnicodeString, CUnicodeString, ProcessHeap>::CNode* node =
        Tables().Modules.Lookup(name);
    return node ? node->Value() : CUnicodeString();
}

CObjectPtr<IObject> CreateObject(const CUnicodeString& name) {
    CFactoryTables& tables = Tables();
    const bool recordUser = IsDebugFlagSet(DF_RecordClassUsers);
    const HMODULE creator = recordUser ? GetFrameworkModuleChecked() : nullptr;

    TCreateObjectFunction create = nullptr;
    bool moduleKnown = false;
    CUnicodeString modulePath;
    {
        CCriticalSectionLock lock(FactoryLock());
        // Done before the lookup, so a request for an unknown name is recorded as well.
        if (recordUser) {
            CArray<HMODULE, ProcessHeap>& users = tables.Users.GetOrAdd(name);
            bool present = false;
            for (HMODULE user : users)
                present = present || user == creator;
            if (!present)
                users.Add(creator);
        }
        if (const auto* node = tables.Classes.Lookup(name)) {
            // The pointer and the path are copied out, since the nodes may be gone once the lock
            // is left.
            create = node->Value().Create;
        } else if (const auto* moduleNode = tables.Modules.Lookup(name)) {
            moduleKnown = true;
            modulePath = moduleNode->Value();
        }
    }

    if (!create) {
        // Where errors are shown instead of thrown, the steps go on with an empty path and end in
        // the failures below.
        if (!moduleKnown)
            ThrowMessage(ERR_NO_MODULE_LOADED_FOR_CLASS, name.Ptr(), L"", L"");
        // The module's initialisation registers its classes; the lock is not held meanwhile.
        if (!LoadFrameworkLibrary(modulePath.Ptr())) {
            const DWORD error = ::GetLastError();
            ThrowMessage(ERR_CANT_LOAD_DLL, modulePath.Ptr(), GetLastErrorText(error).Ptr(), L"");
        }
        {
            // The class can only have been registered during the load, so it is looked up a second
            // time. A module that loads without registering this name ends in the check below.
            CCriticalSectionLock lock(FactoryLock());
            if (const auto* node = tables.Classes.Lookup(name))
                create = node->Value().Create;
        }
        if (!Assert(create != nullptr, L"Src\\Kestrel", 1738))
            return CObjectPtr<IObject>();
    }

    // Outside the lock: a creation function may create further objects.
    CObjectPtr<IObject> object = create(name);
    Assert(object.Get() != nullptr, L"Src\\Kestrel", 1744);
    return object;
}

// Gives the main name of the object's run-time class, also when the object was created through an
// alias. An unregistered class fails the check and gives an empty name.
CUnicodeString GetClassName(const IObject* object) {
    if (!Assert(object != nullptr, L"Src\\Kestrel", 1791))
        return CUnicodeString();
    CUnicodeString name;
    bool found = false;
    {
        CCriticalSectionLock lock(FactoryLock());
        const CMap<CTypeKey, CTypeRecord, ProcessHeap>::CNode* node =
            Tables().Types.Lookup(CTypeKey{&typeid(*object)});
        if (node) {
            found = true;
            name = node->Value().Name;
        }
    }
    Assert(found, L"Src\\Kestrel", 1802);
    return name;
}

bool IsObjectOfClass(const IObject* object, const CUnicodeString& name) {
    // An alias or the name of a base class does not match, as only the main name of the exact
    // class is compared.
    return GetClassName(object) == name;
}

void GetClassNames(CArray<CUnicodeString>& names) {
    names.DeleteAll();
    CCriticalSectionLock lock(FactoryLock());
    // A name that is both registered and announced with a module appears twice, as the two tables
    // are walked one after the other.
    for (const auto& node : Tables().Types) {
        names.Add(node.Value().Name);
        for (const CUnicodeString& alias : node.Value().Aliases)
            names.Add(alias);
    }
    for (const auto& node : Tables().Modules)
        names.Add(node.Key());
}

// Only requests made while DF_RecordClassUsers was set, and since the last ClearClassUsers, are
// listed.
void GetClassUsers(const CUnicodeString& name, CArray<HMODULE>& modules) {
    modules.DeleteAll();
    CCriticalSectionLock lock(FactoryLock());
    if (const auto* node = Tables().Users.Lookup(name)) {
        for (HMODULE module : node->Value())
            modules.Add(module);
    }
}

void ClearClassUsers() {
    CCriticalSectionLock lock(FactoryLock());
    Tables().Users.DeleteAll();
}

}  // namespace Kst
