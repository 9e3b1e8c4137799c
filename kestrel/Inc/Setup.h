// Settings: typed values stored as text in the registry.
//
// A setting object names where its value lives (a root kind, a key path, a value name and a
// registry view) and a default. Get reads the REG_SZ text afresh and parses it; Set formats the
// value and writes it as REG_SZ, creating the key when it is missing. The object holds no
// registry handle between calls.
//
//   Kind               Root key             Key used
//   SR_Machine         HKEY_LOCAL_MACHINE   GetMachineRegistryPath() \ key path
//   SR_User            HKEY_CURRENT_USER    GetUserRegistryPath() \ key path
//   SR_MachineBase     HKEY_LOCAL_MACHINE   GetMachineRegistryBasePath() \ key path
//   SR_UserBase        HKEY_CURRENT_USER    GetUserRegistryBasePath() \ key path
//   SR_LocalMachine    HKEY_LOCAL_MACHINE   the key path as given
//   SR_CurrentUser     HKEY_CURRENT_USER    the key path as given
//   SR_Users           HKEY_USERS           the key path as given
//   SR_ClassesRoot     HKEY_CLASSES_ROOT    the key path as given
//   SR_CurrentConfig   HKEY_CURRENT_CONFIG  the key path as given
//
// The first four are relative to the framework's registry paths (Framework.h) and need the
// framework usable; an empty prefix or key path drops the backslash between them. The view is
// one of RegistryKey.h: RV_Default (the 32-bit registry under WOW64), RV_32Bit, RV_64Bit.
//
// Text forms (what FromText accepts and ToText writes):
//   int, __int64    decimal; white space around the number allowed ("ParseInt" rules); the
//                   whole text must be a number in the type's range.
//   CUnicodeString  the text itself.
//   enumerations    a name of the setting's table, compared without case and without trimming;
//                   the first matching entry wins; a value is written as the name of the first
//                   entry that has it.
//   colours         written "R=<r>, G=<g>, B=<b>". Read: "Sys=<name>" for a system colour (names
//                   below, without case), the empty text for black, or comma-separated pieces
//                   "R=<n>", "G=<n>", "B=<n>" in any order and letter case (missing components
//                   are 0, a repeated one keeps its last value, each taken modulo 256).
//   The value is red in bits 0-7, green in bits 8-15 and blue in bits 16-23.
//
// Cached settings (CCacheSetup...) read the registry on the first Get only and keep the value:
// a later change made by others is not seen. Set stores the value in the cache and writes it;
// when the write fails the new value stays cached.
//
// Failure:
//   - A missing key or value, a value that is not a string, and text that does not parse give
//     the default silently.
//   - Set raises ERR_CANT_WRITE_TO_REGISTRY (CCheckException) with the key path as %0 when the
//     key cannot be opened or created, with the key path and the value name when the value
//     cannot be written.
//   - Other read errors go through CheckLastError (CLastErrorException, CMemoryException).
//   - Internal errors (Errors.h, source "Src\Setup"): an unknown root kind or view, a null
//     enumeration table, an enumeration value that has no name, and the framework-relative kinds
//     while the framework is not usable.
//
// Ownership: the enumeration tables are static data of the caller, never copied or freed.
// Thread safety: uncached settings have no state that changes and may be used from any thread.
// All cached settings share one process-wide lock; an already cached 32-bit value is read
// without it.
#pragma once

#include "KestrelWindows.h"
#include "RegistryKey.h"
#include "UnicodeString.h"

#include <atomic>

namespace Kst {

enum TSetupRoot : int {
    SR_Machine = 0,
    SR_User = 1,
    SR_MachineBase = 2,
    SR_UserBase = 3,
    SR_LocalMachine = 4,
    SR_CurrentUser = 5,
    SR_Users = 6,
    SR_ClassesRoot = 7,
    SR_CurrentConfig = 8,
};

// One row of an enumeration table; a table ends with a row whose name is null.
struct CEnumItem {
    int Value;
    const wchar_t* Name;
};

struct CEnumItem64 {
    __int64 Value;
    const wchar_t* Name;
};

// Where a setting lives, and its text in the registry.
class CSetupBase {
public:
    // The default value as text (the text form of the default).
    virtual CUnicodeString GetDefaultText() const = 0;
    virtual ~CSetupBase() = default;

    // The key as in the table above. Framework-relative kinds need the framework usable; an
    // unknown kind is an internal error and gives the empty path.
    CUnicodeString GetFullKeyPath() const;
    // The root key of the kind; null (after an internal error) for an unknown kind.
    HKEY GetRootKey() const;
    // "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS", "HKEY_CLASSES_ROOT" or
    // "HKEY_CURRENT_CONFIG"; empty (after an internal error) for an unknown kind.
    CUnicodeString GetRootName() const;

    // The value's text, or GetDefaultText() when the key or the value is missing or the value
    // is not a string.
    CUnicodeString ReadText() const;
    // Writes `text` as REG_SZ, creating the key when needed; raises ERR_CANT_WRITE_TO_REGISTRY.
    void WriteText(const CUnicodeString& text) const;

    TSetupRoot GetRoot() const { return m_root; }
    const CUnicodeString& GetKeyPath() const { return m_keyPath; }
    const CUnicodeString& GetValueName() const { return m_valueName; }
    int GetView() const { return m_view; }

protected:
    CSetupBase(const CUnicodeString& keyPath, const CUnicodeString& valueName, TSetupRoot root,
               int view);
    CSetupBase(const CSetupBase&) = default;
    CSetupBase& operator=(const CSetupBase&) = default;

private:
    TSetupRoot m_root;
    CUnicodeString m_keyPath;
    CUnicodeString m_valueName;
    int m_view;
};

template <class T>
class CSetup;

// An integer setting.
template <>
class CSetup<int> : public CSetupBase {
public:
    CSetup(const CUnicodeString& keyPath, const CUnicodeString& valueName, int defaultValue,
           TSetupRoot root, int view = RV_Default);

    CUnicodeString GetDefaultText() const override;
    ~CSetup() override = default;
    // The registry value parsed, read on every call.
    virtual int Get() const;
    virtual void Set(int value);
    // The parsed text, or the default when it does not parse.
    virtual int FromText(const CUnicodeString& text) const;
    virtual CUnicodeString ToText(int value) const;

    int GetDefault() const { return m_default; }

private:
    int m_default;
};

// A 64-bit integer setting.
template <>
class CSetup<__int64> : public CSetupBase {
public:
    CSetup(const CUnicodeString& keyPath, const CUnicodeString& valueName, __int64 defaultValue,
           TSetupRoot root, int view = RV_Default);

    CUnicodeString GetDefaultText() const override;
    ~CSetup() override = default;
    virtual __int64 Get() const;
    virtual void Set(__int64 value);
    virtual __int64 FromText(const CUnicodeString& text) const;
    virtual CUnicodeString ToText(__int64 value) const;

    __int64 GetDefault() const { return m_default; }

private:
    __int64 m_default;
};

// A text setting: the registry text as it stands.
template <>
class CSetup<CUnicodeString> : public CSetupBase {
public:
    CSetup(const CUnicodeString& keyPath, const CUnicodeString& valueName,
           const CUnicodeString& defaultValue, TSetupRoot root, int view = RV_Default);

    CUnicodeString GetDefaultText() const override;
    ~CSetup() override = default;
    virtual CUnicodeString Get() const;
    virtual void Set(const CUnicodeString& value);
    virtual CUnicodeString FromText(const CUnicodeString& text) const;
    virtual CUnicodeString ToText(const CUnicodeString& value) const;

    const CUnicodeString& GetDefault() const { return m_default; }

private:
    CUnicodeString m_default;
};

// A value of a fixed set, stored by name. The table must outlive the setting; a null table is
// an internal error (the setting then behaves as if the table were empty).
class CSetupEnum : public CSetup<int> {
public:
    CSetupEnum(const CUnicodeString& keyPath, const CUnicodeString& valueName, int defaultValue,
               const CEnumItem* table, TSetupRoot root, int view = RV_Default);

    int FromText(const CUnicodeString& text) const override;
    // A value without a name is an internal error and gives "".
    CUnicodeString ToText(int value) const override;

private:
    const CEnumItem* m_table;
};

class CSetupEnum64 : public CSetup<__int64> {
public:
    CSetupEnum64(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                 __int64 defaultValue, const CEnumItem64* table, TSetupRoot root,
                 int view = RV_Default);

    __int64 FromText(const CUnicodeString& text) const override;
    CUnicodeString ToText(__int64 value) const override;

private:
    const CEnumItem64* m_table;
};

// A colour setting (0x00BBGGRR).
//
// System colours known by name for "Sys=": 3DDKSHADOW, 3DFACE, BTNFACE, 3DHILIGHT, 3DHIGHLIGHT,
// BTNHILIGHT, BTNHIGHLIGHT, 3DLIGHT, 3DSHADOW, BTNSHADOW, ACTIVEBORDER, ACTIVECAPTION,
// APPWORKSPACE, BACKGROUND, DESKTOP, BTNTEXT, CAPTIONTEXT, GRAYTEXT, HIGHLIGHT, HIGHLIGHTTEXT,
// INACTIVEBORDER, INACTIVECAPTION, INACTIVECAPTIONTEXT, INFOBK, INFOTEXT, MENU, MENUTEXT,
// SCROLLBAR, WINDOW, WINDOWFRAME, WINDOWTEXT (the GetSysColor indexes of the COLOR_ names).
class CSetupColor : public CSetup<int> {
public:
    CSetupColor(const CUnicodeString& keyPath, const CUnicodeString& valueName, int defaultColor,
                TSetupRoot root, int view = RV_Default);

    int FromText(const CUnicodeString& text) const override;
    CUnicodeString ToText(int value) const override;

    // Set(GetSysColor(index)), then stores "Sys=<name>" with the first name of that index, or
    // the empty text (which reads as black) for an index without a name.
    void SetSystemColor(int index);
};

template <class T>
class CCacheSetup;

// Cached variants: see the overview. The 32-bit Get reads the flag without the lock.
template <>
class CCacheSetup<int> : public CSetup<int> {
public:
    CCacheSetup(const CUnicodeString& keyPath, const CUnicodeString& valueName, int defaultValue,
                TSetupRoot root, int view = RV_Default);

    int Get() const override;
    void Set(int value) override;

    bool IsCached() const { return m_cached.load(std::memory_order_acquire); }

private:
    mutable std::atomic<bool> m_cached;
    mutable int m_value;
};

template <>
class CCacheSetup<__int64> : public CSetup<__int64> {
public:
    CCacheSetup(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                __int64 defaultValue, TSetupRoot root, int view = RV_Default);

    __int64 Get() const override;
    void Set(__int64 value) override;

    bool IsCached() const;

private:
    // Guarded by the settings-cache lock: a 64-bit value is not read in one step everywhere.
    mutable bool m_cached;
    mutable __int64 m_value;
};

class CCacheSetupEnum : public CCacheSetup<int> {
public:
    CCacheSetupEnum(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                    int defaultValue, const CEnumItem* table, TSetupRoot root,
                    int view = RV_Default);

    int FromText(const CUnicodeString& text) const override;
    CUnicodeString ToText(int value) const override;

private:
    const CEnumItem* m_table;
};

class CCacheSetupEnum64 : public CCacheSetup<__int64> {
public:
    CCacheSetupEnum64(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                      __int64 defaultValue, const CEnumItem64* table, TSetupRoot root,
                      int view = RV_Default);

    __int64 FromText(const CUnicodeString& text) const override;
    CUnicodeString ToText(__int64 value) const override;

private:
    const CEnumItem64* m_table;
};

class CCacheSetupColor : public CCacheSetup<int> {
public:
    CCacheSetupColor(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                     int defaultColor, TSetupRoot root, int view = RV_Default);

    int FromText(const CUnicodeString& text) const override;
    CUnicodeString ToText(int value) const override;

    // As CSetupColor::SetSystemColor; the cache keeps GetSysColor(index).
    void SetSystemColor(int index);
};

}  // namespace Kst
