// Settings stored as text in the registry.
#include "Setup.h"

#include "Alloc.h"
#include "CriticalSection.h"
#include "Errors.h"
#include "Framework.h"
#include "StringConversions.h"

namespace Kst {

namespace {

// Goes with __LINE__ into the Assert calls below, so a failed check points back to its place in
// this source.
const wchar_t kSource[] = L"Src\\Setup";

// One lock for every cached setting of the process; never deleted, as cached settings are often
// statics that may be used by other static destructors.
CProcessCriticalSection& SettingsCacheLock() {
    // Built on the first call, so a setting that is itself a static object can take the lock
    // whatever the order in which static objects are initialised.
    static CProcessCriticalSection section;
    return section;
}

// `prefix` \ `keyPath`, without a backslash next to an empty part.
CUnicodeString JoinKeyPath(const CUnicodeString& prefix, const CUnicodeString& keyPath) {
    // With either part empty the other is returned alone: A\B and C give A\B\C, while A\B and an
    // empty key path give A\B, the prefix key itself.
    if (prefix.IsEmpty())
        return keyPath;
    if (keyPath.IsEmpty())
        return prefix;
    return prefix + L"\\" + keyPath;
}

// The view passed to the registry: the three known views as they are, anything else the
// default view after an internal error.
int CheckedView(int view) {
    if (view == RV_Default || view == RV_32Bit || view == RV_64Bit)
        return view;
    Assert(false, kSource, __LINE__);
    return RV_Default;
}

// --- Enumerations

template <class TItem, class TValue>
TValue EnumFromText(const TItem* table, const CUnicodeString& text, TValue defaultValue) {
    // CheckedTable reports a null table but still passes it on, so the lookup has to cope with
    // one.
    if (table == nullptr)
        return defaultValue;
    // The table carries no count: a row with a null Name ends it, and without that row the search
    // would run past the array. Case is ignored and the first match wins, so one value may have
    // several accepted spellings.
    for (const TItem* item = table; item->Name != nullptr; ++item) {
        if (text.CompareNoCase(item->Name) == 0)
            return item->Value;
    }
    return defaultValue;
}

// The first row with the value supplies the name that is written, even if synonyms follow. A
// default missing from the table also ends here when ReadText asks for the default text: the
// result is empty, which matches no named row in EnumFromText, and that function then returns the
// default.
template <class TItem, class TValue>
CUnicodeString EnumToText(const TItem* table, TValue value) {
    if (table != nullptr) {
        for (const TItem* item = table; item->Name != nullptr; ++item) {
            if (item->Value == value)
                return CUnicodeString(item->Name);
        }
    }
    Assert(false, kSource, __LINE__);  // a value the table has no name for
    return CUnicodeString();
}

// Used in constructor initialisers, so a null table is reported when the setting is built and not
// at its first lookup. The setting keeps the pointer and not a copy, so the table must live at
// least as long as the setting.
template <class TItem>
const TItem* CheckedTable(const TItem* table) {
    Assert(table != nullptr, kSource, __LINE__);
    return table;
}

// --- Colours

struct TSystemColorName {
    // Compared without regard to case with what follows "Sys=" in the stored text.
    const wchar_t* Name;
    // Argument for GetSysColor; several names may share one index.
    int Index;
};

// Searched in this order: a name finds its first row, an index the first row that has it (so 15
// is written as 3DFACE, 20 as 3DHILIGHT and 1 as BACKGROUND).
const TSystemColorName kSystemColors[] = {
    {L"3DDKSHADOW", COLOR_3DDKSHADOW},
    {L"3DFACE", COLOR_3DFACE},
    {L"BTNFACE", COLOR_BTNFACE},
    {L"3DHILIGHT", COLOR_3DHILIGHT},
    {L"3DHIGHLIGHT", COLOR_3DHIGHLIGHT},
    {L"BTNHILIGHT", COLOR_BTNHILIGHT},
    {L"BTNHIGHLIGHT", COLOR_BTNHIGHLIGHT},
    {L"3DLIGHT", COLOR_3DLIGHT},
    {L"3DSHADOW", COLOR_3DSHADOW},
    {L"BTNSHADOW", COLOR_BTNSHADOW},
    {L"ACTIVEBORDER", COLOR_ACTIVEBORDER},
    {L"ACTIVECAPTION", COLOR_ACTIVECAPTION},
    {L"APPWORKSPACE", COLOR_APPWORKSPACE},
    {L"BACKGROUND", COLOR_BACKGROUND},
    {L"DESKTOP", COLOR_DESKTOP},
    {L"BTNTEXT", COLOR_BTNTEXT},
    {L"CAPTIONTEXT", COLOR_CAPTIONTEXT},
    {L"GRAYTEXT", COLOR_GRAYTEXT},
    {L"HIGHLIGHT", COLOR_HIGHLIGHT},
    {L"HIGHLIGHTTEXT", COLOR_HIGHLIGHTTEXT},
    {L"INACTIVEBORDER", COLOR_INACTIVEBORDER},
    {L"INACTIVECAPTION", COLOR_INACTIVECAPTION},
    {L"INACTIVECAPTIONTEXT", COLOR_INACTIVECAPTIONTEXT},
    {L"INFOBK", COLOR_INFOBK},
    {L"INFOTEXT", COLOR_INFOTEXT},
    {L"MENU", COLOR_MENU},
    {L"MENUTEXT", COLOR_MENUTEXT},
    {L"SCROLLBAR", COLOR_SCROLLBAR},
    {L"WINDOW", COLOR_WINDOW},
    {L"WINDOWFRAME", COLOR_WINDOWFRAME},
    {L"WINDOWTEXT", COLOR_WINDOWTEXT},
};
// A row added or removed stops the build until this number is changed too.
static_assert(sizeof(kSystemColors) / sizeof(kSystemColors[0]) == 31, "31 system colours");

const TSystemColorName* FindSystemColor(const CUnicodeString& name) {
    for (const TSystemColorName& entry : kSystemColors) {
        if (name.CompareNoCase(entry.Name) == 0)
            return &entry;
    }
    return nullptr;
}

// Reverse lookup for writing. A setting read as BTNFACE and stored again by index becomes 3DFACE,
// which is the same colour because both have index 15. An index without a row gives null.
const wchar_t* SystemColorName(int index) {
    for (const TSystemColorName& entry : kSystemColors) {
        if (entry.Index == index)
            return entry.Name;
    }
    return nullptr;
}

// Takes its argument by value, so the caller's text stays as it was and the result of Mid can be
// passed directly.
CUnicodeString Trimmed(CUnicodeString text) {
    text.Trim();
    return text;
}

// The "R=.., G=.., B=.." form; false when a piece is not of it.
bool ParseColorComponents(const CUnicodeString& text, int& color) {
    // The pieces may come in any order, and a component that is left out stays 0: "G=16" alone
    // gives 16 * 256 = 4096. If a letter is repeated, the last one counts.
    int components[3] = {0, 0, 0};  // red, green, blue
    int start = 0;
    for (;;) {
        int end = text.Find(L',', start);
        // Without a further comma, end is negative and the piece runs to the end of the text. A
        // trailing comma leaves an empty last piece, which has no equals sign and so makes the
        // whole text fail.
        const CUnicodeString piece = text.Mid(start, (end < 0 ? text.Length() : end) - start);
        const int equals = piece.Find(L'=');
        if (equals < 0)
            return false;
        CUnicodeString name = Trimmed(piece.Mid(0, equals));
        // Must come before name[0] is read, as the name may be empty. It also turns away longer
        // names such as "Sys".
        if (name.Length() != 1)
            return false;
        name.MakeUpper();
        int slot;
        switch (name[0]) {
        case L'R':
            slot = 0;
            break;
        case L'G':
            slot = 1;
            break;
        case L'B':
            slot = 2;
            break;
        default:
            return false;
        }
        int number = 0;
        if (!Trimmed(piece.Mid(equals + 1)).ParseInt(number, 10))
            return false;
        components[slot] = number;
        if (end < 0)
            break;
        start = end + 1;
    }
    // Only the low 8 bits of each number count, so R=256 is the same as R=0. Red is lowest, as in
    // a COLORREF: "R=255, G=128, B=0" gives 255 + 128 * 256 = 33023. The caller's color is left
    // alone on the false returns above.
    color = (components[0] & 0xFF) | ((components[1] & 0xFF) << 8) |
            ((components[2] & 0xFF) << 16);
    return true;
}

// Tries a system colour name, then the components, then the default. "Sys=3DFACE" is resolved on
// each call, so it gives the colour Windows uses now and not the one in force when the text was
// written. An unknown name such as "Sys=FOO" falls through to the component parser, which rejects
// it, so the default is returned. Empty text is a case of its own and gives 0, which is black.
int ColorFromText(const CUnicodeString& text, int defaultColor) {
    const int equals = text.Find(L'=');
    if (equals >= 0 && Trimmed(text.Mid(0, equals)).CompareNoCase(L"Sys") == 0) {
        if (const TSystemColorName* entry = FindSystemColor(Trimmed(text.Mid(equals + 1))))
            return static_cast<int>(::GetSysColor(entry->Index));
    }
    if (text.IsEmpty())
        return 0;
    int color = 0;
    return ParseColorComponents(text, color) ? color : defaultColor;
}

// The inverse of ParseColorComponents: 33023 becomes "R=255, G=128, B=0". Only the low 24 bits are
// written, so anything above them does not survive a round trip.
CUnicodeString ColorToText(int color) {
    return Format(L"R=%d, G=%d, B=%d", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// The order matters. Set writes the numeric form and, for a cached setting, also fills the cache;
// WriteText then replaces just the registry text with the "Sys=" form. The other way round, the
// numeric form would overwrite the name.
template <class TColorSetting>
void StoreSystemColor(TColorSetting& setting, int index) {
    setting.Set(static_cast<int>(::GetSysColor(index)));
    const wchar_t* name = SystemColorName(index);
    setting.WriteText(name != nullptr ? CUnicodeString(L"Sys=") + name : CUnicodeString());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CSetupBase

CSetupBase::CSetupBase(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                       TSetupRoot root, int view)
    : m_root(root), m_keyPath(keyPath), m_valueName(valueName), m_view(view) {}

// Four kinds of root put a program-wide prefix before the key path; for the others m_keyPath is
// already the whole path below the root key. The result is only meaningful together with
// GetRootKey, so a new kind needs a case in both.
CUnicodeString CSetupBase::GetFullKeyPath() const {
    switch (m_root) {
    case SR_Machine:
    case SR_User:
    case SR_MachineBase:
    case SR_UserBase:
        // The prefixes exist only once start-up has set them.
        Assert(IsFrameworkUsable(), kSource, __LINE__);
        break;
    default:
        break;
    }
    switch (m_root) {
    case SR_Machine:
        return JoinKeyPath(GetMachineRegistryPath(), m_keyPath);
    case SR_User:
        return JoinKeyPath(GetUserRegistryPath(), m_keyPath);
    case SR_MachineBase:
        return JoinKeyPath(GetMachineRegistryBasePath(), m_keyPath);
    case SR_UserBase:
        return JoinKeyPath(GetUserRegistryBasePath(), m_keyPath);
    case SR_LocalMachine:
    case SR_CurrentUser:
    case SR_Users:
    case SR_ClassesRoot:
    case SR_CurrentConfig:
        return m_keyPath;
    }
    Assert(false, kSource, __LINE__);
    return CUnicodeString();
}

// The prefixed kinds map to the same root keys as SR_LocalMachine and SR_CurrentUser; what sets
// them apart is the path from GetFullKeyPath.
HKEY CSetupBase::GetRootKey() const {
    switch (m_root) {
    case SR_Machine:
    case SR_MachineBase:
    case SR_LocalMachine:
        return HKEY_LOCAL_MACHINE;
    case SR_User:
    case SR_UserBase:
    case SR_CurrentUser:
        return HKEY_CURRENT_USER;
    case SR_Users:
        return HKEY_USERS;
    case SR_ClassesRoot:
        return HKEY_CLASSES_ROOT;
    case SR_CurrentConfig:
        return HKEY_CURRENT_CONFIG;
    }
    Assert(false, kSource, __LINE__);
    return nullptr;
}

CUnicodeString CSetupBase::GetRootName() const {
    // The name of the root key of every known kind, the base kinds included.
    const HKEY root = GetRootKey();
    // An unknown kind has a null root key, which is answered here with an empty name and not
    // passed on.
    return root != nullptr ? CRegistryKey::GetRootKeyName(root) : CUnicodeString();
}

// Opens the key afresh on each call, so a setting without a cache follows changes that other
// processes make.
CUnicodeString CSetupBase::ReadText() const {
    const CUnicodeString keyPath = GetFullKeyPath();
    const int view = CheckedView(m_view);
    CRegistryKey key;
    key.Open(GetRootKey(), keyPath.Ptr(), RKM_Read, view);
    // The default is handed over as text, so Get parses it just like a stored value. The temporary
    // that owns this text lives until the end of the statement, which keeps the pointer valid
    // during the call.
    CUnicodeString text = key.GetString(m_valueName.Ptr(), GetDefaultText().Ptr());
    key.Close();
    return text;
}

// Changes only the registry. A cached setting that already holds a value does not notice text
// written directly through here.
void CSetupBase::WriteText(const CUnicodeString& text) const {
    const CUnicodeString keyPath = GetFullKeyPath();
    const int view = CheckedView(m_view);
    CRegistryKey key;
    key.Open(GetRootKey(), keyPath.Ptr(), RKM_ReadWrite, view);
    key.SetString(m_valueName.Ptr(), text.Ptr());
    key.Close();
}

// ---------------------------------------------------------------------------------------------
// CSetup<int>, CSetup<__int64>, CSetup<CUnicodeString>

CSetup<int>::CSetup(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                    int defaultValue, TSetupRoot root, int view)
    : CSetupBase(keyPath, valueName, root, view), m_default(defaultValue) {}

// The default makes a round trip: to text here, through ReadText as the fallback, and back through
// FromText in Get. FromText must therefore accept whatever ToText produces.
CUnicodeString CSetup<int>::GetDefaultText() const { return ToText(m_default); }
int CSetup<int>::Get() const { return FromText(ReadText()); }
void CSetup<int>::Set(int value) { WriteText(ToText(value)); }

int CSetup<int>::FromText(const CUnicodeString& text) const {
    int value = 0;
    // Text that does not parse as a decimal number counts as the default and is not reported as an
    // error.
    return text.ParseInt(value, 10) ? value : m_default;
}

CUnicodeString CSetup<int>::ToText(int value) const { return IntToString(value); }

CSetup<__int64>::CSetup(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                        __int64 defaultValue, TSetupRoot root, int view)
    : CSetupBase(keyPath, valueName, root, view), m_default(defaultValue) {}

CUnicodeString CSetup<__int64>::GetDefaultText() const { return ToText(m_default); }
__int64 CSetup<__int64>::Get() const { return FromText(ReadText()); }
void CSetup<__int64>::Set(__int64 value) { WriteText(ToText(value)); }

__int64 CSetup<__int64>::FromText(const CUnicodeString& text) const {
    __int64 value = 0;
    // As for int, a failed parse gives the default, whatever it left in value.
    return text.ParseInt64(value) ? value : m_default;
}

CUnicodeString CSetup<__int64>::ToText(__int64 value) const { return Int64ToString(value); }

CSetup<CUnicodeString>::CSetup(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                               const CUnicodeString& defaultValue, TSetupRoot root, int view)
    : CSetupBase(keyPath, valueName, root, view), m_default(defaultValue) {}

CUnicodeString CSetup<CUnicodeString>::GetDefaultText() const { return ToText(m_default); }
CUnicodeString CSetup<CUnicodeString>::Get() const { return FromText(ReadText()); }
void CSetup<CUnicodeString>::Set(const CUnicodeString& value) { WriteText(ToText(value)); }
// Each text is a valid value here, so there is no fallback: an empty text stays empty and is not
// replaced by the default.
CUnicodeString CSetup<CUnicodeString>::FromText(const CUnicodeString& text) const { return text; }
CUnicodeString CSetup<CUnicodeString>::ToText(const CUnicodeString& value) const { return value; }

// ---------------------------------------------------------------------------------------------
// Enumerations and colours

CSetupEnum::CSetupEnum(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                       int defaultValue, const CEnumItem* table, TSetupRoot root, int view)
    : CSetup<int>(keyPath, valueName, defaultValue, root, view), m_table(CheckedTable(table)) {}

// The registry holds the name and not the number. The numbers in a table can therefore change
// without harm to stored settings, while a renamed row makes text stored under the old name read
// as the default.
int CSetupEnum::FromText(const CUnicodeString& text) const {
    return EnumFromText(m_table, text, GetDefault());
}

CUnicodeString CSetupEnum::ToText(int value) const { return EnumToText(m_table, value); }

CSetupEnum64::CSetupEnum64(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                           __int64 defaultValue, const CEnumItem64* table, TSetupRoot root,
                           int view)
    : CSetup<__int64>(keyPath, valueName, defaultValue, root, view),
      m_table(CheckedTable(table)) {}

__int64 CSetupEnum64::FromText(const CUnicodeString& text) const {
    return EnumFromText(m_table, text, GetDefault());
}

CUnicodeString CSetupEnum64::ToText(__int64 value) const { return EnumToText(m_table, value); }

CSetupColor::CSetupColor(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                         int defaultColor, TSetupRoot root, int view)
    : CSetup<int>(keyPath, valueName, defaultColor, root, view) {}

int CSetupColor::FromText(const CUnicodeString& text) const {
    return ColorFromText(text, GetDefault());
}

CUnicodeString CSetupColor::ToText(int value) const { return ColorToText(value); }

// Passes the object with its own type, so the template calls the Set that belongs to this class.
void CSetupColor::SetSystemColor(int index) { StoreSystemColor(*this, index); }

// ---------------------------------------------------------------------------------------------
// Cached settings

CCacheSetup<int>::CCacheSetup(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                              int defaultValue, TSetupRoot root, int view)
    : CSetup<int>(keyPath, valueName, defaultValue, root, view), m_cached(false), m_value(0) {}

int CCacheSetup<int>::Get() const {
    // A cached int is read without the lock: the flag is set only after the value is stored.
    if (m_cached.load(std::memory_order_acquire))
        return m_value;
    CCriticalSectionLock lock(SettingsCacheLock());
    // What FromText returns is kept, a fallback to the default included, so later changes to the
    // registry are not seen by this object.
    m_value = FromText(ReadText());
    // Pairs with the acquire load above: a thread that sees true also sees the m_value stored
    // before it. Setting the flag first would let a reader return the initial 0.
    m_cached.store(true, std::memory_order_release);
    return m_value;
}

// Cache and registry are updated under one lock, so two threads calling Set cannot leave the value
// of one in the cache and that of the other in the registry.
void CCacheSetup<int>::Set(int value) {
    CCriticalSectionLock lock(SettingsCacheLock());
    m_value = value;
    m_cached.store(true, std::memory_order_release);
    // Declared after the lock and so destroyed before it: its effect ends while the lock is still
    // held.
    CMemoryManagerSwitch defaultManager;
    WriteText(ToText(value));
}

CCacheSetup<__int64>::CCacheSetup(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                                  __int64 defaultValue, TSetupRoot root, int view)
    : CSetup<__int64>(keyPath, valueName, defaultValue, root, view), m_cached(false),
      m_value(0) {}

// Takes the lock even when the value is cached, unlike the int version, because a 32-bit build may
// read 64 bits in two steps and could mix halves of an old and a new value. A thread that waited
// during the first load finds the flag set and skips the registry.
__int64 CCacheSetup<__int64>::Get() const {
    CCriticalSectionLock lock(SettingsCacheLock());
    if (m_cached)
        return m_value;
    // Created only when the registry has to be read; a cached value returns before this point.
    CMemoryManagerSwitch defaultManager;
    m_value = FromText(ReadText());
    m_cached = true;
    return m_value;
}

void CCacheSetup<__int64>::Set(__int64 value) {
    CCriticalSectionLock lock(SettingsCacheLock());
    m_value = value;
    m_cached = true;
    CMemoryManagerSwitch defaultManager;
    WriteText(ToText(value));
}

// Locks because the flag is written under the same lock. The answer can be out of date once the
// lock is released.
bool CCacheSetup<__int64>::IsCached() const {
    CCriticalSectionLock lock(SettingsCacheLock());
    return m_cached;
}

CCacheSetupEnum::CCacheSetupEnum(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                                 int defaultValue, const CEnumItem* table, TSetupRoot root,
                                 int view)
    : CCacheSetup<int>(keyPath, valueName, defaultValue, root, view),
      m_table(CheckedTable(table)) {}

// Runs when the cache is filled and not on each Get, so the table is searched once per load. A
// name it lacks leaves the default in the cache.
int CCacheSetupEnum::FromText(const CUnicodeString& text) const {
    return EnumFromText(m_table, text, GetDefault());
}

CUnicodeString CCacheSetupEnum::ToText(int value) const { return EnumToText(m_table, value); }

CCacheSetupEnum64::CCacheSetupEnum64(const CUnicodeString& keyPath,
                                     const CUnicodeString& valueName, __int64 defaultValue,
                                     const CEnumItem64* table, TSetupRoot root, int view)
    : CCacheSetup<__int64>(keyPath, valueName, defaultValue, root, view),
      m_table(CheckedTable(table)) {}

__int64 CCacheSetupEnum64::FromText(const CUnicodeString& text) const {
    return EnumFromText(m_table, text, GetDefault());
}

CUnicodeString CCacheSetupEnum64::ToText(__int64 value) const {
    return EnumToText(m_table, value);
}

CCacheSetupColor::CCacheSetupColor(const CUnicodeString& keyPath, const CUnicodeString& valueName,
                                   int defaultColor, TSetupRoot root, int view)
    : CCacheSetup<int>(keyPath, valueName, defaultColor, root, view) {}

// A "Sys=" name is resolved when the cache is filled, so a later change of the Windows colours
// does not reach a value already cached.
int CCacheSetupColor::FromText(const CUnicodeString& text) const {
    return ColorFromText(text, GetDefault());
}

CUnicodeString CCacheSetupColor::ToText(int value) const { return ColorToText(value); }

// Afterwards the cache holds the present colour as a number while the registry holds the name,
// which the next process to load the setting resolves anew.
void CCacheSetupColor::SetSystemColor(int index) { StoreSystemColor(*this, index); }

}  // namespace Kst
