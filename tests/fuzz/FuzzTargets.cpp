// The fuzz targets: one per parser of the framework, each with its round trip.
#include "Fuzz.h"

#include "AnsiString.h"
#include "Archive.h"
#include "ArchiveTestNode.h"
#include "Errors.h"
#include "FileSystem.h"
#include "IniFile.h"
#include "KestrelWindows.h"
#include "MemoryFile.h"
#include "Message.h"
#include "ObjectFactory.h"
#include "StringConversions.h"
#include "TextTools.h"
#include "UnicodeString.h"
#include "UtfConvertor.h"

#include <cstring>
#include <map>
#include <string>

using namespace Kst;
using namespace std::string_literals;

namespace KstFuzz {

namespace {

// The input as UTF-16 units (little-endian pairs; an odd last byte is dropped).
std::wstring Units(const std::uint8_t* data, size_t size) {
    // Three bytes 41 00 42 give the single unit U+0041; the bytes 3D D8 give the unit 0xD83D.
    // Surrogates are not checked, so a text may hold lone ones.
    std::wstring text(size / 2, L'\0');
    for (size_t i = 0; i < size / 2; ++i)
        text[i] = static_cast<wchar_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return text;
}

// The length is passed along, so units of 0 inside the text do not end it.
CUnicodeString ToString(const std::wstring& text) {
    return CUnicodeString(text.data(), static_cast<int>(text.size()));
}

// Also goes by length. The checks compare through this form, so a difference after a 0 unit counts
// as well.
std::wstring Std(const CUnicodeString& text) {
    return std::wstring(text.Ptr(), static_cast<size_t>(text.Length()));
}

// One character per unit, so the length stays the same and the result is plain ASCII.
std::string Narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t ch : text)
        result += ch < 0x80 ? static_cast<char>(ch) : '?';
    return result;
}

// The first `count` pieces of `text` between separators (what follows them is dropped).
std::vector<std::wstring> Pieces(const std::wstring& text, wchar_t separator, size_t count) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    // Stops one short of `count` to leave room for the last piece. For "a|b|c|d" and a count of 3
    // the loop takes a and b, the line after it adds c, and d is dropped.
    while (pieces.size() + 1 < count) {
        size_t end = text.find(separator, start);
        if (end == std::wstring::npos)
            break;
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Without another separator find returns npos, and substr limits the huge count to the end of
    // the text. So there is at least one piece, possibly empty.
    pieces.push_back(text.substr(start, text.find(separator, start) - start));
    return pieces;
}

// CREATE_ALWAYS empties the file first, so nothing of a longer earlier input remains behind the
// new bytes. A file that cannot be created counts as a failure of the input.
void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    FuzzCheck(file != INVALID_HANDLE_VALUE, "cannot write the scratch file");
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

// No mark, then the byte order marks of UTF-8, UTF-16 little-endian and UTF-16 big-endian. The
// targets pick one with byte 0 modulo 4, so the order is part of what a corpus file means.
const char* const kMarks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};

// --- INI files -------------------------------------------------------------------------------

using TIniContents = std::map<std::wstring, std::map<std::wstring, std::wstring>>;

// Every section, key and value, names upper-cased (they compare without case).
TIniContents ReadIni(CIniFile& ini) {
    // Maps sort by name, so two INI files compare equal whatever the order of their sections and
    // keys.
    TIniContents contents;
    CArray<CUnicodeString> sections;
    ini.GetSectionNames(sections);
    for (const CUnicodeString& section : sections) {
        CArray<CUnicodeString> keys;
        ini.GetKeys(section, keys);
        auto& values = contents[Std(section)];
        // The default is a marker that a value is unlikely to equal. A key that GetKeys lists but
        // GetValue cannot find shows up in the map under it.
        for (const CUnicodeString& key : keys)
            values[Std(key)] = Std(ini.GetValue(section, key, L"\x1F<missing>"));
    }
    return contents;
}

// Byte 0 picks the mark (none: the ANSI code page); the rest is the file after the mark.
void FuzzIni(const std::uint8_t* data, size_t size) {
    // Without byte 0 there is no mark to choose.
    if (size == 0)
        return;
    const std::wstring path = ScratchFolder() + L"in.ini";
    const std::wstring copyPath = ScratchFolder() + L"copy.ini";
    WriteFileBytes(path, kMarks[data[0] % 4] +
                             std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    // A UTF-16 file of an odd byte count is a documented internal error of the text reader.
    AllowInternalError(L"Src\\TextTools", 564);
    // Declared outside the block, so that the contents outlive the CIniFile they were read from.
    TIniContents contents;
    {
        CIniFile ini(ToString(path), IFM_ReportErrors);
        // Just the parse error is handled here; other exceptions go on to the driver, which sorts
        // them.
        try {
            ini.Load();
        } catch (CCheckException* error) {
            // A malformed line leaves the INI unloaded; the next use reads the file again and
            // fails the same way.
            delete error;
            FuzzCheck(!ini.IsLoaded(), "INI loaded after a parse error");
            try {
                ini.HasSection(L"x");
                // Reached when HasSection did not throw. CFuzzFailure is no CCheckException*, so
                // the handler below does not take it and it reaches the driver.
                FuzzCheck(false, "a malformed INI loaded on the second try");
            } catch (CCheckException* again) {
                delete again;
            }
            // A malformed file gave no contents, so there is nothing to take through the round
            // trip.
            return;
        }
        contents = ReadIni(ini);
        FuzzCheck(!ini.IsModified(), "reading modified the INI");
    }
    // Round trip: built from the parsed contents, saved and loaded again.
    {
        ::DeleteFileW(copyPath.c_str());
        // The copy left by an earlier input is deleted first, so its keys cannot mix with the ones
        // set here.
        CIniFile copy(ToString(copyPath), IFM_ReportErrors);
        for (const auto& section : contents)
            for (const auto& value : section.second)
                copy.SetValue(ToString(section.first), ToString(value.first),
                              ToString(value.second));
        // The block ends right after saving, so this object is gone before the file is opened
        // again.
        copy.Save();
    }
    CIniFile again(ToString(copyPath), IFM_MustExist);
    // Compares whole maps: a key too many fails just like a lost or changed one.
    FuzzCheck(ReadIni(again) == contents, "INI round trip lost sections, keys or values");
}

// --- Text files ------------------------------------------------------------------------------

const unsigned kTextCodePages[] = {0, 1200, 1201, 65001};

// Whether `lines` written in `codePage` can come back unchanged: every character representable,
// and no line break inside a line (reading splits there).
bool Representable(const CArray<CUnicodeString>& lines, unsigned codePage) {
    for (const CUnicodeString& line : lines) {
        const wchar_t* text = line.Ptr();
        const int length = line.Length();
        for (int i = 0; i < length; ++i) {
            wchar_t ch = text[i];
            if (ch == L'\n' || ch == L'\r' || ch == L'\v' || ch == L'\f' || ch == 0x2028 ||
                ch == 0x2029)
                return false;
        }
        // An empty line has to leave here: WideCharToMultiByte returns 0 for it, which would look
        // like a failure further down.
        if (codePage == 1200 || codePage == 1201 || length == 0)
            continue;
        if (codePage == 65001) {
            for (int i = 0; i < length; ++i) {
                // D83D DE00 is a pair and passes. D83D at the end of the line or before a letter
                // fails, and so does a DE00 that no high surrogate precedes.
                bool high = text[i] >= 0xD800 && text[i] < 0xDC00;
                bool low = text[i] >= 0xDC00 && text[i] < 0xE000;
                if (low || (high && (i + 1 == length || text[i + 1] < 0xDC00 ||
                                     text[i + 1] >= 0xE000)))
                    return false;
                // Steps over the second half of the pair, which the next round would otherwise
                // take for a lone low surrogate.
                if (high)
                    ++i;
            }
            continue;
        }
        // The ANSI code page: an exact conversion both ways.
        BOOL usedDefault = FALSE;
        // A line that needs more than this room makes the conversion return 0 and counts as not
        // representable, so the round trip is skipped rather than cut short.
        char bytes[16384];
        // The flag stops Windows from replacing a character with a similar one silently; such a
        // character now sets usedDefault and the line is turned down.
        int count = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, length, bytes,
                                          sizeof bytes, nullptr, &usedDefault);
        if (count <= 0 || usedDefault)
            return false;
        // A file without a mark whose first bytes spell one is read as that encoding.
        const std::string start(bytes, static_cast<size_t>(count < 3 ? count : 3));
        // A mark counts just at the start of a file, so only the first line is tested, recognised
        // by its address. `lines` is therefore taken by reference and must not be copied in the
        // loop.
        if (&line == &lines[0] &&
            (start == "\xEF\xBB\xBF" || start.rfind("\xFF\xFE", 0) == 0 ||
             start.rfind("\xFE\xFF", 0) == 0))
            return false;
        wchar_t back[16384];
        // The way back is tested too, because an accepted conversion to bytes does not prove that
        // the bytes give the same units again.
        int backCount = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, count, back,
                                              16384);
        if (backCount != length || std::wmemcmp(back, text, static_cast<size_t>(length)) != 0)
            return false;
    }
    return true;
}

// Byte 0 picks the mark and the code page taken without one; the rest is the file.
void FuzzText(const std::uint8_t* data, size_t size) {
    if (size == 0)
        return;
    const std::wstring path = ScratchFolder() + L"in.txt";
    const std::wstring copyPath = ScratchFolder() + L"copy.txt";
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    WriteFileBytes(path, kMarks[data[0] % 4] + body);
    const unsigned defaultCodePage = kTextCodePages[(data[0] / 4) % 4];
    AllowInternalError(L"Src\\TextTools", 564);
    CArray<CUnicodeString> lines;
    ReadTextLines(ToString(path), lines, defaultCodePage);
    // The result is dropped. This call is here to exercise the second reader on the same file.
    ReadTextFile(ToString(path), defaultCodePage);

    // Round trip in every encoding that can hold the lines.
    for (unsigned codePage : kTextCodePages) {
        // Skipping matters: a line that the encoding cannot hold would come back changed without
        // any fault of the reader or writer.
        if (!Representable(lines, codePage))
            continue;
        WriteTextLines(ToString(copyPath), lines, codePage);
        CArray<CUnicodeString> back;
        ReadTextLines(ToString(copyPath), back, codePage);
        // The sizes are compared first, so the loop cannot index past the end of `back`.
        bool equal = back.Size() == lines.Size();
        for (int i = 0; equal && i < lines.Size(); ++i)
            equal = Std(back[i]) == Std(lines[i]);
        FuzzCheck(equal, "text round trip in code page " + std::to_string(codePage));
    }
}

// --- UTF-8 and UTF-16 ------------------------------------------------------------------------

void FuzzUtf(const std::uint8_t* data, size_t size) {
    const char* utf8 = reinterpret_cast<const char*>(data);
    const int count = static_cast<int>(size);

    // Decoding: the length function, the array form (also with too little room), the string
    // form and the one-character form agree.
    const int length = CUtfConvertor::Utf8ToUtf16Length(utf8, count);
    // One unit more than needed, so that the vector is not empty and data() points at real storage
    // even when the length is 0.
    std::vector<wchar_t> wide(static_cast<size_t>(length) + 1);
    int written = -1;
    // `consumed` counts bytes and `written` counts units: F0 9F 98 80 consumes 4 and writes 2. The
    // later checks all measure against this prefix.
    const int consumed = CUtfConvertor::Utf8ToUtf16(utf8, count, wide.data(), length + 1, written);
    FuzzCheck(consumed >= 0 && consumed <= count && written == length,
              "Utf8ToUtf16 disagrees with Utf8ToUtf16Length");
    // With one unit too little the call must return -1. It works on the same buffer, which is
    // compared with `decoded` below, so whatever it writes there has to agree with the full
    // result.
    if (length > 0) {
        int partial = 0;
        FuzzCheck(CUtfConvertor::Utf8ToUtf16(utf8, count, wide.data(), length - 1, partial) == -1 &&
                      partial < length,
                  "Utf8ToUtf16 with too little room");
    }
    CUnicodeString decoded;
    FuzzCheck(CUtfConvertor::Utf8ToUnicodeString(utf8, count, decoded) == consumed &&
                  std::wstring(decoded.Ptr(), static_cast<size_t>(decoded.Length())) ==
                      std::wstring(wide.data(), static_cast<size_t>(written)),
              "Utf8ToUnicodeString disagrees with Utf8ToUtf16");
    CUnicodeString byCharacter;
    int offset = 0;
    // Each step is offered the bytes up to the end of the input, not just up to `consumed`. The
    // demand that `taken` is positive also makes sure that the loop ends.
    while (offset < consumed) {
        int available = count - offset;
        int taken = CUtfConvertor::AppendUtf8Char(utf8 + offset, available, byCharacter);
        FuzzCheck(taken > 0, "AppendUtf8Char stops inside the valid prefix");
        offset += taken;
    }
    // An offset beyond `consumed` means that the last step took bytes which the other functions
    // refused.
    FuzzCheck(offset == consumed && Std(byCharacter) == Std(decoded),
              "AppendUtf8Char disagrees with Utf8ToUnicodeString");

    // Encoding back gives the shortest form, which decodes to the same text.
    CAnsiString encoded;
    // The return value counts the units taken, so it must equal the whole length; what was decoded
    // from valid UTF-8 holds nothing that UTF-8 cannot encode.
    FuzzCheck(CUtfConvertor::Utf16ToUtf8String(decoded.Ptr(), decoded.Length(), encoded) ==
                  decoded.Length(),
              "decoded text does not encode completely");
    CUnicodeString again;
    FuzzCheck(CUtfConvertor::Utf8ToUnicodeString(encoded.Ptr(), encoded.Length(), again) ==
                      encoded.Length() &&
                  Std(again) == Std(decoded),
              "UTF-8 round trip");

    // UTF-32 agrees with UTF-16.
    std::vector<char32_t> points(static_cast<size_t>(count) + 1);
    int pointCount = 0;
    FuzzCheck(CUtfConvertor::Utf8ToUtf32(utf8, count, points.data(), count + 1, pointCount) ==
                  consumed,
              "Utf8ToUtf32 consumed another prefix");
    // A code point becomes at most two UTF-16 units and, further down, at most four UTF-8 bytes;
    // the buffer sizes rest on these limits.
    std::vector<wchar_t> fromPoints(static_cast<size_t>(pointCount) * 2 + 1);
    int fromPointsCount = 0;
    FuzzCheck(CUtfConvertor::Utf32ToUtf16(points.data(), pointCount, fromPoints.data(),
                                          pointCount * 2 + 1, fromPointsCount) == pointCount &&
                  std::wstring(fromPoints.data(), static_cast<size_t>(fromPointsCount)) ==
                      Std(decoded),
              "UTF-32 disagrees with UTF-16");
    std::vector<char> bytes(static_cast<size_t>(pointCount) * 4 + 1);
    int byteCount = 0;
    // Two routes must meet: bytes to UTF-32 to UTF-8, and bytes to UTF-16 to UTF-8.
    FuzzCheck(CUtfConvertor::Utf32ToUtf8(points.data(), pointCount, bytes.data(),
                                         pointCount * 4 + 1, byteCount) == pointCount &&
                  std::string(bytes.data(), static_cast<size_t>(byteCount)) ==
                      std::string(encoded.Ptr(), static_cast<size_t>(encoded.Length())),
              "UTF-32 to UTF-8 disagrees with UTF-16 to UTF-8");

    // The input as UTF-16: the valid prefix survives UTF-8 and comes back.
    const std::wstring units = Units(data, size);
    CAnsiString fromUnits;
    const int unitsConsumed = CUtfConvertor::Utf16ToUtf8String(
        units.data(), static_cast<int>(units.size()), fromUnits);
    FuzzCheck(unitsConsumed >= 0 && unitsConsumed <= static_cast<int>(units.size()),
              "Utf16ToUtf8String consumed more than it got");
    CUnicodeString unitsBack;
    CUtfConvertor::Utf8ToUnicodeString(fromUnits.Ptr(), fromUnits.Length(), unitsBack);
    // Only the units that were consumed can come back, so the expected text is cut at that point.
    FuzzCheck(Std(unitsBack) == units.substr(0, static_cast<size_t>(unitsConsumed)),
              "UTF-16 round trip");
    // There are at most as many code points as units, since a surrogate pair joins two units into
    // one.
    std::vector<char32_t> unitPoints(units.size() + 1);
    int unitPointCount = 0;
    FuzzCheck(CUtfConvertor::Utf16ToUtf32(units.data(), static_cast<int>(units.size()),
                                          unitPoints.data(), static_cast<int>(units.size()) + 1,
                                          unitPointCount) == unitsConsumed,
              "Utf16ToUtf32 consumed another prefix");
}

// --- Code pages -------------------------------------------------------------------------------

// (Not GB18030, 54936: Wine cannot convert to it.)
const unsigned kCodePages[] = {CP_ACP, CP_OEMCP, 65001, 1252, 1251, 932,
                               936,    949,      950,   20127, 28591, 1250};

// Byte 0 picks the code page; the rest is narrow text and, read as UTF-16, wide text.
void FuzzCodePage(const std::uint8_t* data, size_t size) {
    if (size == 0)
        return;
    // The table has 12 entries: byte 15 gives 15 % 12 = 3, code page 1252.
    const unsigned codePage = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
    const char* narrow = reinterpret_cast<const char*>(data + 1);
    const int narrowLength = static_cast<int>(size - 1);

    // Narrow to wide: the Try forms report failure and leave the result alone.
    CAnsiString ansi(narrow, narrowLength);
    // Preset to a known text, so that a failed conversion which wrote part of a result is noticed.
    CUnicodeString converted = L"unchanged";
    if (!ansi.TryToUnicode(codePage, converted))
        FuzzCheck(Std(converted) == L"unchanged", "a failed TryToUnicode changed its result");
    // The free function behind the same kind of conversion, held to the same rule on the same
    // bytes.
    CUnicodeString direct = L"unchanged";
    if (!StringDetail::TryConvertFromCodePage(narrow, narrowLength, codePage, direct))
        FuzzCheck(Std(direct) == L"unchanged", "a failed conversion changed its result");

    // Wide to narrow and back.
    const std::wstring wide = Units(data + 1, size - 1);
    CAnsiString back(wide.data(), static_cast<int>(wide.size()), codePage);
    CUnicodeString wideBack;
    // Just UTF-8 has a result that can be predicted here; the other code pages may replace
    // characters they lack. For those the conversion merely has to end.
    if (codePage == 65001 && back.TryToUnicode(codePage, wideBack)) {
        // UTF-8 keeps every character before a 0 unit, lone surrogates becoming U+FFFD.
        std::wstring expected = wide.substr(0, wide.find(L'\0'));
        // Builds the expected text in place: D83D DE00 stays as it is, while D83D 0041 becomes
        // FFFD 0041.
        for (size_t i = 0; i < expected.size(); ++i) {
            bool high = expected[i] >= 0xD800 && expected[i] < 0xDC00;
            // A complete pair is skipped as a whole, so that its low half does not fall into the
            // branch for lone surrogates.
            if (high && i + 1 < expected.size() && expected[i + 1] >= 0xDC00 &&
                expected[i + 1] < 0xE000)
                ++i;
            else if (expected[i] >= 0xD800 && expected[i] < 0xE000)
                expected[i] = 0xFFFD;
        }
        FuzzCheck(Std(wideBack) == expected, "UTF-8 code page round trip");
    }
    // No result is compared, since not every character survives the way through the OEM code page.
    CAnsiString oem(narrow, narrowLength);
    oem.AnsiToOem();
    oem.OemToAnsi();
}

// --- Archives ---------------------------------------------------------------------------------

using KstTest::CArchiveTestNode;

// An object that holds one 32-bit value.
class CFuzzLeaf : public IObject {
public:
    std::int32_t Value = 0;
    // One method for both directions. Storing and loading must handle the same 4 bytes, or the
    // items after this object would be read from the wrong place.
    void Serialize(CArchive& archive) override {
        if (archive.IsStoring())
            archive.WriteInt32(Value);
        else
            Value = archive.ReadInt32();
    }
};

// The constructor does the registering, so a single static object is enough. The names are the
// ones that the archive target's dictionary inserts.
struct CClassRegistration {
    CClassRegistration() {
        RegisterClass(L"Fuzz.Node", typeid(CArchiveTestNode), CreateObjectOf<CArchiveTestNode>);
        RegisterClass(L"Fuzz.Leaf", typeid(CFuzzLeaf), CreateObjectOf<CFuzzLeaf>);
    }
};

// One value read from the archive, replayed to store it again.
struct CArchiveItem {
    int Kind;
    std::int64_t Number;
    CUnicodeString Text;
    CAnsiString Bytes;
    CObjectPtr<IObject> Object;
};

// These values are written into the archive and taken modulo AK_KindCount when read, so changing
// their order or number changes what the corpus files mean.
enum {
    AK_Count,
    AK_Int32,
    AK_String,
    AK_Name,
    AK_Object,
    AK_AnsiLine,
    AK_WideLine,
    AK_Skip,
    AK_KindCount
};

// Reads item after item, each chosen by the count before it, until the archive ends or fails.
void ReadItems(CArchive& archive, std::vector<CArchiveItem>& items, bool record) {
    while (archive.GetPosition() < archive.GetLength()) {
        const int kind = archive.ReadCount();
        // Any count maps to a valid kind, so that mutated bytes seldom end the reading early: 10
        // gives 10 % 8 = 2, a string, and -13 gives 13 % 8 = 5, a narrow line.
        CArchiveItem item{kind < 0 ? -kind % AK_KindCount : kind % AK_KindCount, 0, {}, {}, {}};
        switch (item.Kind) {
        case AK_Count: item.Number = archive.ReadCount(); break;
        case AK_Int32: item.Number = archive.ReadInt32(); break;
        case AK_String: item.Text.Serialize(archive); break;
        case AK_Name: item.Text = archive.ReadName(); break;
        case AK_Object: item.Object = archive.ReadObject(); break;
        case AK_AnsiLine: item.Number = archive.ReadLine(item.Bytes); break;
        case AK_WideLine: item.Number = archive.ReadLine(item.Text); break;
        // The peeked bytes are dropped. WriteItems stores nothing but the kind for such an item,
        // so its Number plays no part in the round trip.
        default: {
            unsigned char peeked[8];
            item.Number = archive.Peek(peeked, 8);
            break;
        }
        }
        // An item whose reading throws does not get here, so the list holds completely read values
        // alone.
        if (record)
            items.push_back(item);
    }
}

// The mirror of ReadItems: the kind as a count, then the value in the matching form. A new kind
// needs a case in both switches.
void WriteItems(CArchive& archive, const std::vector<CArchiveItem>& items) {
    for (const CArchiveItem& item : items) {
        archive.WriteCount(item.Kind);
        switch (item.Kind) {
        case AK_Count: archive.WriteCount(static_cast<int>(item.Number)); break;
        case AK_Int32: archive.WriteInt32(static_cast<std::int32_t>(item.Number)); break;
        // Serialize is not const because the same method also loads; this archive is storing.
        case AK_String: const_cast<CUnicodeString&>(item.Text).Serialize(archive); break;
        case AK_Name: archive.WriteName(item.Text); break;
        case AK_Object: archive.WriteObject(item.Object.Get()); break;
        // A line is stored with its end; a line that was the archive's end comes back as one.
        case AK_AnsiLine: archive.WriteLine(item.Bytes.Ptr(), item.Bytes.Length()); break;
        case AK_WideLine: archive.WriteLine(item.Text.Ptr(), item.Text.Length()); break;
        default: break;
        }
    }
}

std::string StoredBytes(const std::vector<CArchiveItem>& items) {
    CMemoryFile file;
    {
        CArchive archive(&file, AM_Store);
        WriteItems(archive, items);
        // The archive has to be closed before the bytes of the file are taken below, because it
        // buffers what is written.
        archive.Close();
    }
    return std::string(reinterpret_cast<const char*>(file.GetData()),
                       static_cast<size_t>(file.GetLength()));
}

// Byte 0 picks the buffer size; the rest is the archive.
void FuzzArchive(const std::uint8_t* data, size_t size) {
    // A function static: the classes are registered once, on the first execution. Memory that this
    // keeps does not count as a leak, since the second run of the leak check adds none.
    static CClassRegistration registration;
    if (size == 0)
        return;
    CMemoryFile file;
    file.Write(data + 1, static_cast<int>(size - 1));
    // Writing leaves the position behind the last byte, so loading needs it back at the start.
    file.Seek(0, SO_Begin);
    std::vector<CArchiveItem> items;
    {
        CArchive archive(&file, AM_Load);
        // The sizes vary where a value is split between two buffer fills: byte 0 modulo 4 selects
        // the default, 0, 6000 or 70000.
        const int bufferSizes[] = {CArchive::kDefaultBufferSize, 0, 6000, 70000};
        archive.SetBufferSize(bufferSizes[data[0] % 4]);
        // Broken archives are the normal case here. The items read before the exception are kept
        // and still go through the round trip.
        try {
            ReadItems(archive, items, true);
        } catch (CException* error) {
            delete error;
        }
        archive.Close();
    }
    // Round trip: what was read, stored and loaded again, stores the same bytes. (Line items
    // take their lines through text whose ends may differ, so the comparison is of stores.)
    const std::string stored = StoredBytes(items);
    CMemoryFile copy;
    copy.Write(stored.data(), static_cast<int>(stored.size()));
    copy.Seek(0, SO_Begin);
    std::vector<CArchiveItem> again;
    {
        CArchive archive(&copy, AM_Load);
        ReadItems(archive, again, true);
        archive.Close();
    }
    // The counts are compared first; then storing the second list must give the very same bytes as
    // storing the first.
    FuzzCheck(again.size() == items.size() && StoredBytes(again) == stored,
              "archive round trip");
}

// --- Paths ------------------------------------------------------------------------------------

// The input as UTF-16, cut at U+0000 into up to three paths.
void FuzzPath(const std::uint8_t* data, size_t size) {
    std::vector<std::wstring> parts = Pieces(Units(data, size), L'\0', 3);
    // Pads the list with empty paths, so that b and c exist even when the input has no U+0000.
    parts.resize(3);
    const CUnicodeString a = ToString(parts[0]);
    const CUnicodeString b = ToString(parts[1]);
    const CUnicodeString c = ToString(parts[2]);

    CUnicodeString drive, directory, name, extension;
    // Most results from here on are dropped: such a call just has to return for any text. Those
    // with a known property are wrapped in FuzzCheck.
    FileSystem::SplitPathParts(a, drive, directory, name, extension);
    FileSystem::MakePath(drive, directory, name, extension);
    FileSystem::GetDrive(a);
    FileSystem::GetDirectory(a);
    FileSystem::GetFileTitle(a);
    FileSystem::GetExtension(a);
    const CUnicodeString fileName = FileSystem::GetFileName(a);
    FileSystem::GetFolder(a);
    // The functions that work in place get a fresh copy of `a` each, so that one does not feed its
    // result to the next.
    CUnicodeString path = a;
    FileSystem::SetDefaultExtension(path, b);
    path = a;
    FileSystem::ReplaceExtension(path, b);
    const TPathRootKind kind = FileSystem::GetPathRootKind(a);
    FileSystem::IsAbsolutePath(a);
    FileSystem::IsUncPath(a);
    FileSystem::IsDriveOnly(a);
    FileSystem::IsValidFileName(a);
    FileSystem::IsValidPath(a);
    FileSystem::HasLongPathPrefix(a);
    path = a;
    // The prefix is demanded just for these two kinds of root. AddLongPathPrefix must return true
    // exactly when the prefix was missing before.
    if (kind == PRK_Unc || kind == PRK_DriveAbsolute) {
        const bool hadPrefix = FileSystem::HasLongPathPrefix(a);
        FuzzCheck(FileSystem::AddLongPathPrefix(path) == !hadPrefix,
                  "AddLongPathPrefix on an absolute path");
        FuzzCheck(FileSystem::HasLongPathPrefix(path), "no prefix after AddLongPathPrefix");
    }
    // When the branch above was taken, this gets the path with the prefix; otherwise it gets `a`
    // unchanged.
    FileSystem::RemoveLongPathPrefix(path);
    FileSystem::AddTrailingSlash(a);
    path = a;
    FileSystem::RemoveTrailingSlash(path);
    path = a;
    FileSystem::NormalizeSlashes(path);
    FuzzCheck(path.Find(L'/') < 0, "a slash after NormalizeSlashes");
    FileSystem::AppendPath(a, b);
    // A drive-relative path such as "C:x" depends on the current folder of that drive, so its
    // result would not follow from the input alone.
    if (FileSystem::GetPathRootKind(b) != PRK_DriveRelative)  // asks the system otherwise
        FileSystem::CombinePath(a, b);
    const CUnicodeString merged = FileSystem::MergePath(a, b);
    FileSystem::MergePath(a, b, c);
    FileSystem::GetPathRoot(a);
    CArray<CUnicodeString> components;
    FileSystem::SplitPath(a, components);
    FileSystem::JoinPathComponents(components);
    FileSystem::ComparePaths(a, b);
    // The simplest law of a comparison, and one that has to hold for malformed paths as well.
    FuzzCheck(FileSystem::ComparePaths(a, a) == 0, "a path differs from itself");
    FileSystem::GetModuleBaseName(a);
    // The ones that ask the system may refuse with a file exception.
    try {
        path = a;
        FileSystem::GetFullPath(path);
    } catch (CFileException* error) {
        delete error;
    }
    try {
        FileSystem::MakeRelativePath(a, b);
    } catch (CFileException* error) {
        delete error;
    }
    try {
        FileSystem::GetCanonicalPath(a);
    } catch (CFileException* error) {
        delete error;
    }
    (void)fileName;
    (void)merged;
}

// --- Formatting and parameter substitution ------------------------------------------------------

// A printf format from arbitrary text: every conversion becomes %s (with its flags, and width
// and precision of at most three digits, '*' dropped, at most 40 of them), so that the
// arguments always match.
std::wstring SafeFormat(const std::wstring& text) {
    std::wstring format;
    int conversions = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') {
            format += text[i];
            continue;
        }
        // Every % sign that starts a sequence counts, also one that turns out to be "%%". From the
        // 41st on just an escaped percent sign is written and what follows stays plain text.
        if (++conversions > 40) {  // the arguments passed
            format += L"%%";
            continue;
        }
        ++i;
        std::wstring flagsAndWidth;
        int digits = 0;
        // wcschr also finds the terminating 0 of its list, so a 0 unit has to be excluded
        // separately.
        while (i < text.size() && std::wcschr(L"-+ #0123456789.", text[i]) && text[i] != 0) {
            bool digit = text[i] >= L'0' && text[i] <= L'9';
            // Anything but a digit starts the count anew, so width and precision have three digits
            // each: "%1234.5678d" becomes "%123.567s". This keeps the output of one conversion
            // small.
            digits = digit ? digits + 1 : 0;
            if (!digit || digits <= 3)
                flagsAndWidth += text[i];
            ++i;
        }
        // The flags collected so far are dropped here: "%5%" becomes "%%".
        if (i < text.size() && text[i] == L'%')
            format += L"%%";
        else
            format += L'%' + flagsAndWidth + L's';
    }
    return format;
}

// The input as UTF-16, cut at U+0000 into a text and up to four parameters.
void FuzzFormat(const std::uint8_t* data, size_t size) {
    // Pieces returns at least one element, so parts[0] exists even for an empty input; the
    // parameters are whatever follows it.
    std::vector<std::wstring> parts = Pieces(Units(data, size), L'\0', 5);
    const CUnicodeString text = ToString(parts[0]);
    std::vector<CUnicodeString> params;
    for (size_t i = 1; i < parts.size(); ++i)
        params.push_back(ToString(parts[i]));
    const int count = static_cast<int>(params.size());

    const CUnicodeString substituted = text.SubstituteParams(params.data(), count);
    if (parts[0].find(L'%') == std::wstring::npos)
        FuzzCheck(Std(substituted) == parts[0], "a text without % changed");
    // The pointers refer to the strings in `params`, which must not change from here on. The
    // pieces hold no 0 units, so a form that stops at the terminator sees the same text as one
    // that knows the length.
    std::vector<const wchar_t*> pointers;
    for (const CUnicodeString& param : params)
        pointers.push_back(param.Ptr());
    const CUnicodeString fromPointers = text.SubstituteParams(pointers.data(), count);
    FuzzCheck(Std(fromPointers) == Std(substituted),
              "the two SubstituteParams forms differ: " + std::to_string(fromPointers.Length()) +
                  " and " + std::to_string(substituted.Length()) + " units");

    // A message no module defines shows its name and the parameters.
    static const CMessageName kUndefined(L"FUZZ_UNDEFINED_MESSAGE");
    CArray<CUnicodeString> paramArray;
    for (const CUnicodeString& param : params)
        paramArray.Add(param);
    kUndefined.Format(paramArray);

    // The narrow class goes through the same substitution with '?' for characters beyond ASCII.
    // Its result is not compared.
    CAnsiString narrowText(Narrow(parts[0]).c_str());
    std::vector<CAnsiString> narrowParams;
    for (size_t i = 1; i < parts.size(); ++i)
        narrowParams.push_back(CAnsiString(Narrow(parts[i]).c_str()));
    narrowText.SubstituteParams(narrowParams.data(), count);

    // Flags the runtime refuses are a documented misuse.
    AllowInternalError(L"Src\\UnicodeString", 430);
    AllowInternalError(L"Src\\String", 418);
    const std::wstring format = SafeFormat(parts[0].substr(0, parts[0].find(L'\0')));
    // Without parameters a fixed word stands in, so that every %s has a valid string.
    const wchar_t* arg = count > 0 ? params[0].Ptr() : L"arg";
    // All arguments are the same wide string, so it does not matter which conversion takes which.
    // There are at least the 40 that SafeFormat allows, and printf ignores the surplus.
    Format(format.c_str(), arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg,
           arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg,
           arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg, arg);
    // A conversion takes at least two units, so a format of this length has at most 24 of them,
    // fewer than the arguments passed below.
    if (format.size() <= 48) {
        const std::string narrowFormat = Narrow(format);
        // Kept in a named variable, because `a` points into it during the call. The narrow Format
        // needs narrow strings for %s.
        const std::string narrowArg = Narrow(std::wstring(arg));
        const char* a = narrowArg.c_str();
        CAnsiString::Format(narrowFormat.c_str(), a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a,
                            a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a,
                            a, a, a, a, a, a, a, a, a);
    }
}

// --- Parsing ----------------------------------------------------------------------------------

template <class TString>
void ParseAll(const TString& text, int radix) {
    bool flag = false;
    if (text.ParseBool(flag))
        FuzzCheck(TString::BoolToString(flag).ParseBool(flag), "ParseBool round trip");
    unsigned u = 0;
    if (text.ParseUInt(u, radix)) {
        // Starts with a different value, so that a parser which reports success without storing
        // anything is caught. For the largest value the sum wraps to 0, which differs as well.
        unsigned again = u + 1;
        // The way back uses radix 16 whatever radix the input had, so the two need not agree in
        // how they write the number.
        FuzzCheck(TString::UIntToString(u, 16).ParseUInt(again, 16) && again == u,
                  "ParseUInt round trip");
    }
    unsigned char byte = 0;
    // The narrower types have no round trip; their calls test the range checks for freedom from
    // crashes.
    text.ParseByte(byte, radix);
    unsigned short ushort = 0;
    text.ParseUShort(ushort, radix);
    int i = 0;
    if (text.ParseInt(i, radix)) {
        int again = i + 1;
        FuzzCheck(TString::IntToString(i).ParseInt(again) && again == i, "ParseInt round trip");
    }
    signed char ch = 0;
    text.ParseChar(ch, radix);
    short s = 0;
    text.ParseShort(s, radix);
    unsigned __int64 u64 = 0;
    if (text.ParseUInt64(u64, radix)) {
        unsigned __int64 again = u64 + 1;
        // Radix 36 uses the full set of digits and letters.
        FuzzCheck(TString::UInt64ToString(u64, 36).ParseUInt64(again, 36) && again == u64,
                  "ParseUInt64 round trip");
    }
    __int64 i64 = 0;
    if (text.ParseInt64(i64)) {
        __int64 again = i64 + 1;
        FuzzCheck(TString::Int64ToString(i64).ParseInt64(again) && again == i64,
                  "ParseInt64 round trip");
    }
    double d = 0;
    // d == d is false for NaN alone. NaN equals nothing, so the comparison below could not hold
    // for it.
    if (text.ParseDouble(d) && d == d) {
        double again = 0;
        // Exact equality is meant: DoubleToString has to write enough digits to identify the
        // value.
        FuzzCheck(TString::DoubleToString(d).ParseDouble(again) && again == d,
                  "ParseDouble round trip");
    }
    float f = 0;
    text.ParseFloat(f);
}

void FuzzParse(const std::uint8_t* data, size_t size) {
    if (size == 0)
        return;
    static const int kRadixes[] = {10, 0, 16, 8, 2, 36};
    // Byte 0 picks one of six: 9 gives 9 % 6 = 3, radix 8. The entry 0 is passed on as it is.
    const int radix = kRadixes[data[0] % 6];
    const std::wstring wide = Units(data + 1, size - 1);
    // Cut at the first 0 unit, while the narrow text below takes the same bytes in full, zeros
    // included.
    const CUnicodeString text = ToString(wide.substr(0, wide.find(L'\0')));
    ParseAll(text, radix);
    const CAnsiString narrow(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    ParseAll(narrow, radix);
    GUID guid{};
    if (text.ParseGuid(guid)) {
        GUID again{};
        // A GUID is 16 bytes without padding, so comparing the memory compares the value.
        FuzzCheck(GuidToString(guid).ParseGuid(again) && std::memcmp(&guid, &again, sizeof guid) == 0,
                  "ParseGuid round trip");
    }
    narrow.ParseGuid(guid);
    CArray<CUnicodeString> pieces;
    Split(text, L",", pieces);
    // Split may drop something, so the text need not come back equal, but joining with the same
    // separator must not make it longer.
    FuzzCheck(Join(pieces, L",").Length() <= text.Length(), "Split and Join grew the text");
}

}  // namespace

// The list is built once and stays in place, so the driver may keep pointers to its elements.
const std::vector<CFuzzTarget>& Targets() {
    // The s suffix keeps the 0 bytes inside the words, where a plain literal would end at the
    // first one. Some literals are split, as in "\x09" "Fuzz.Node", because a hex escape would
    // swallow a following F, C, e or digit.
    static const std::vector<CFuzzTarget> targets = {
        {"ini", FuzzIni, {"["s, "]"s, "="s, ";"s, "//"s, "\r\n"s, "[Section]\r\n"s, "key=value\r\n"s,
                          "\x00\x5B\x00"s, " "s, "\n"s}},
        {"text", FuzzText, {"\r\n"s, "\r"s, "\n"s, "\xE2\x80\xA8"s, "\x0D\x00\x0A\x00"s, "\x00\x0D"s,
                            "\xEF\xBB\xBF"s, "\xFF\xFE"s, "\xF0\x9F\x98\x80"s, "\xED\xA0\x80"s}},
        {"utf", FuzzUtf, {"\xED\xA0\xBD\xED\xB8\x80"s, "\xF0\x9F\x98\x80"s, "\xF4\x8F\xBF\xBF"s,
                          "\xF4\x90\x80\x80"s, "\xC0\x80"s, "\xE0\x80\x80"s, "\x00\xD8"s, "\x00\xDC"s,
                          "\xEF\xBF\xBD"s}},
        {"codepage", FuzzCodePage, {"\x82\xA0"s, "\x81"s, "\xFF"s, "\x1B$B"s, "\x00\xD8"s, "+AGE-"s}},
        {"archive", FuzzArchive, {"\xFF\xFF\xFF\xFF\x7F"s, "\x01\x09" "Fuzz.Node"s, "\x01\x09" "Fuzz.Leaf"s,
                                  "\x02"s, "\x03"s, "\x0D\x0A"s, "\xFF\xFA\xFF\xFF\x3F"s}},
        {"path", FuzzPath, {"\\\x00"s, "/\x00"s, ":\x00"s, "\\\x00\\\x00?\x00\\\x00"s, ".\x00.\x00"s,
                            "U\x00N\x00" "C\x00\\\x00"s, "C\x00:\x00"s, "\x00\x00"s}},
        {"format", FuzzFormat, {"%\x00"s, "0\x00"s, "9\x00"s, "%\x00" "1\x00"s, "\x00\x00"s, "s\x00"s,
                                "*\x00"s, "%\x00%\x00"s}},
        {"parse", FuzzParse, {"0\x00x\x00"s, "-\x00"s, "e\x00"s, ".\x00"s, "s,\x00"s, "{\x00"s, "s}\x00"s,
                              " \x00"s, "9\x00" "9\x00" "9\x00"s, "t\x00r\x00u\x00" "e\x00"s}},
    };
    return targets;
}

}  // namespace KstFuzz
