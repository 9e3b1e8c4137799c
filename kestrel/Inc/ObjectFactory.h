// The object factory: framework objects created by class name.
//
// A class is registered under a primary name with its run-time type and a creation function, and
// may get further names (aliases). A class that lives in a DLL not loaded yet can be announced
// with SetClassModule: the first CreateObject for its name loads the DLL (LoadFrameworkLibrary,
// FrameworkModules.h), whose module initialisation is expected to register the class. The dynamic
// type of an object leads back to its primary name (GetClassName).
//
// While debug flag DF_RecordClassUsers (0x4000) is set, CreateObject also records which framework
// module created objects of each class (GetClassUsers); framework shut-down empties that record.
//
// Names are compared by code units, letter case included. The tables hold counted references to
// the name strings. Programming errors (empty or duplicate names, unknown classes where one is
// required) are internal errors; a class that can be neither found nor loaded raises a message.
//
// Thread safety: all tables are process-wide and guarded by one lock, the factory lock. It is not
// held while a module loads or a creation function runs, so module initialisation may register
// classes and a creation function may create further objects.
#pragma once

#include "Array.h"
#include "Errors.h"
#include "KestrelWindows.h"
#include "Object.h"
#include "UnicodeString.h"

#include <typeinfo>

namespace Kst {

// Creates a new object of a registered class; `name` is the name it was asked for (primary name
// or alias). Returns the new object (not null).
using TCreateObjectFunction = CObjectPtr<IObject> (*)(const CUnicodeString& name);

// A creation function for a class with a default constructor.
template <class T>
CObjectPtr<IObject> CreateObjectOf(const CUnicodeString&) {
    return CObjectPtr<IObject>(new T());
}

// Adds a class under `name`. An empty name, a null function, a name already registered and a
// type already registered are internal errors (the class is then not added).
void RegisterClass(const CUnicodeString& name, const std::type_info& type,
                   TCreateObjectFunction create);
// Makes `alias` a further name of the registered class `name`. An empty alias, an alias already
// registered and an unknown `name` are internal errors.
void RegisterClassAlias(const CUnicodeString& name, const CUnicodeString& alias);
// Removes the class with its primary name and all its aliases. An unknown type changes nothing.
void UnregisterClass(const std::type_info& type);

bool IsClassRegistered(const std::type_info& type);
// The name is registered, or a module is announced for it.
bool IsClassAvailable(const CUnicodeString& name);

// Announces the DLL that provides class `name`. Empty arguments are internal errors. The first
// path announced stays; a later one whose file name (not folder) differs from it, compared as
// paths are, is an internal error.
void SetClassModule(const CUnicodeString& name, const CUnicodeString& modulePath);
// The announced path, or "".
CUnicodeString GetClassModule(const CUnicodeString& name);

// A new object of the class registered as `name`, loading the announced module first when the
// class is not registered yet. Raises ERR_NO_MODULE_LOADED_FOR_CLASS (name) when nothing is known
// for the name and ERR_CANT_LOAD_DLL (path, system text) when the module does not load. A module
// that loads without registering the class and a creation function that returns null are
// internal errors. Null only where errors are shown instead of thrown.
CObjectPtr<IObject> CreateObject(const CUnicodeString& name);

// CreateObject, then the checked down-cast to T: an object of another class is an internal
// error (and gives null).
template <class T>
CObjectPtr<T> CreateObject(const CUnicodeString& name) {
    const CObjectPtr<IObject> object = CreateObject(name);
    return CObjectPtr<T>(CheckedCast<T>(object.Get()));
}

// The primary name of the object's class. A null object and an unregistered class are internal
// errors (and give "").
CUnicodeString GetClassName(const IObject* object);
// GetClassName(object) is exactly `name`.
bool IsObjectOfClass(const IObject* object, const CUnicodeString& name);

// Replaces `names` with, for every registered class, its primary name followed by its aliases,
// then every name with an announced module (so a name may appear twice).
void GetClassNames(CArray<CUnicodeString>& names);

// Replaces `modules` with the framework modules that created objects of class `name` while
// DF_RecordClassUsers was set.
void GetClassUsers(const CUnicodeString& name, CArray<HMODULE>& modules);
// Forgets all recorded users (done by framework shut-down).
void ClearClassUsers();

}  // namespace Kst
