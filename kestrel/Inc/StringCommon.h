// The machinery shared by the framework's two string types, CUnicodeString (UTF-16) and
// CAnsiString (bytes in a code page).
//
// A string object is a single pointer to the characters of a reference-counted buffer:
//
//     | reference count | length | block size | characters... | 0 |
//       three signed 32-bit fields (12 bytes), then length characters and a terminator
//
// so a buffer for n characters needs 12 + (n + 1) * sizeof(character) bytes. Copies share the
// buffer (one atomic increment); a buffer shared by more than one string is never modified:
// every editing operation first makes it unique. Every empty string refers to a static empty
// buffer of its type, which is never freed and never written: its block size is too small for
// any length, so the first write allocates. Buffers come from the string allocator, which sizes
// requests up to 128 bytes exactly from its pools; above that a growing string gets a fifth of
// its length as spare room.
//
// CStringCommon<TString, TChar, TTraits> holds the pointer and every operation both types share;
// TTraits supplies the runtime routines of the character type, the character-set type and the
// source texts named by internal errors. The string types derive from it publicly.
//
// Indices and counts are signed 32-bit character counts. Where a comment says "no check", the
// caller keeps 0 <= index <= index + count <= Length(). Lengths and indices are in code units.
//
// Failure: exhausted memory raises the out-of-memory exception (Errors.h) and leaves the string
// with its previous buffer. The guarded misuses named below are internal errors; when
// InternalError returns instead of throwing, the operation is abandoned and the string is left
// as it was.
//
// Thread safety: reference counts change only atomically, so strings sharing a buffer may live
// in different threads and be modified there independently. One string object must not be used
// from two threads at once without outside locking. Case folding follows the runtime library's
// process-wide locale.
#pragma once

#include "KestrelWindows.h"
#include "Errors.h"
#include "StringAllocator.h"

#include <climits>
#include <cstddef>
#include <functional>

namespace Kst {

// The buffer header in front of a string's characters.
struct CStringHeader {
    volatile LONG ReferenceCount;
    LONG Length;     // characters in use, without the terminator
    LONG BlockSize;  // bytes of the whole block as the string allocator reported it
};
static_assert(sizeof(CStringHeader) == 12, "the string header is three 32-bit fields");

// Storage of a static empty buffer: a header and the terminator right behind it.
template <class TChar>
struct CStaticStringBuffer {
    CStringHeader Header;
    TChar Terminator;
};

template <class TString, class TChar, class TTraits>
class CStringCommon {
    static_assert(offsetof(CStaticStringBuffer<TChar>, Terminator) == sizeof(CStringHeader),
                  "the empty buffer's terminator must sit where characters start");

public:
    using CharType = TChar;
    using CharSet = typename TTraits::CharSet;

    // --- Construction, assignment, access

    // The empty string; never allocates.
    CStringCommon() noexcept : m_chars(EmptyChars()) { AddRef(Header()); }
    // Copies a zero-terminated text; null gives the empty string.
    CStringCommon(const TChar* text) : CStringCommon(text, text ? TTraits::Length(text) : 0) {}
    // Copies exactly `length` characters (embedded zeros included) and adds the terminator;
    // a length below 1 gives the empty string.
    CStringCommon(const TChar* text, int length) {
        if (length < 1) {
            m_chars = EmptyChars();
            AddRef(Header());
            return;
        }
        TChar* chars = Allocate(length);
        TTraits::Copy(chars, text, length);
        m_chars = chars;
        StoreLength(length);
    }
    // `count` copies of `ch`; a count below 1 gives the empty string.
    CStringCommon(TChar ch, int count) {
        if (count < 1) {
            m_chars = EmptyChars();
            AddRef(Header());
            return;
        }
        TChar* chars = Allocate(count);
        TTraits::Fill(chars, ch, count);
        m_chars = chars;
        StoreLength(count);
    }
    // Copy and assignment share the other string's buffer. A source whose buffer pointer is
    // null (a destroyed or corrupted string) is an internal error; the copy is then empty and
    // an assignment changes nothing.
    CStringCommon(const CStringCommon& other) {
        const TChar* chars = other.m_chars;
        if (!Assert(chars != nullptr, TTraits::kNullBufferFile, TTraits::kNullBufferLine))
            chars = EmptyChars();
        m_chars = const_cast<TChar*>(chars);
        AddRef(Header());
    }
    CStringCommon& operator=(const CStringCommon& other) {
        if (!Assert(other.m_chars != nullptr, TTraits::kNullBufferFile, TTraits::kNullBufferLine))
            return *this;
        AddRef(HeaderOf(other.m_chars));
        CStringHeader* old = Header();
        m_chars = other.m_chars;
        Release(old);
        return *this;
    }
    // Replaces the contents with exactly `length` characters; the text may lie inside this
    // string's own buffer. A length below 1 empties the string.
    void Assign(const TChar* text, int length) {
        if (length < 1) {
            Empty();
            return;
        }
        if (IsInsideBuffer(text)) {
            // Reallocation keeps characters at their offsets, so the source can be found again.
            std::ptrdiff_t offset = text - m_chars;
            TChar* chars = PrepareWrite(length);
            TTraits::Move(chars, chars + offset, length);
        } else {
            TTraits::Copy(PrepareWrite(length), text, length);
        }
        StoreLength(length);
    }
    // A unique buffer stays with length 0; a shared one is released for the empty buffer.
    void Empty() noexcept {
        CStringHeader* header = Header();
        if (header->ReferenceCount == 1) {
            header->Length = 0;
            m_chars[0] = 0;
            return;
        }
        m_chars = EmptyChars();
        AddRef(Header());
        Release(header);
    }

    int Length() const noexcept { return Header()->Length; }
    bool IsEmpty() const noexcept { return Header()->Length == 0; }
    // The zero-terminated characters; never null. Valid until this string is modified.
    const TChar* Ptr() const noexcept { return m_chars; }
    // No check.
    TChar operator[](int index) const noexcept { return m_chars[index]; }

    // Makes the buffer unique and able to hold `length` characters, writes 0 at `length` and
    // returns the writable characters. The length field is unchanged until SetLength or
    // ReleaseBuffer.
    TChar* GetBuffer(int length) {
        TChar* chars = PrepareWrite(length);
        chars[length] = 0;
        return chars;
    }
    // After writing through GetBuffer: takes the zero-terminated length of the characters.
    void ReleaseBuffer() noexcept { SetLength(TTraits::Length(m_chars)); }
    // After GetBuffer: sets the length (at most the length asked for) and writes the
    // terminator.
    void SetLength(int length) noexcept {
        CStringHeader* header = Header();
        if (header->Length == length) {
            // The caller may have written past the old length; a buffer of our own gets its
            // terminator back, a shared one is never touched.
            if (header->ReferenceCount == 1)
                m_chars[length] = 0;
            return;
        }
        StoreLength(length);
    }
    // Reallocates for exactly `length` characters when the block is too small; else nothing.
    void Reserve(int length) {
        if (Header()->BlockSize < NeededSize(length))
            Reallocate(length);
    }
    // No check.
    void SetAt(int index, TChar ch) { PrepareWrite(Length())[index] = ch; }

    // For diagnostics and tests: the header fields of the current buffer.
    int GetReferenceCount() const noexcept { return Header()->ReferenceCount; }
    int GetBlockSize() const noexcept { return Header()->BlockSize; }

    // --- Comparison and search

    // Ordinal comparison of unsigned code units up to the first terminator: -1, 0 or 1.
    int Compare(const TString& other) const noexcept {
        int result = TTraits::Compare(m_chars, other.Ptr());
        return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
    // Case-insensitive under the runtime library's current locale: negative, 0 or positive.
    int CompareNoCase(const TString& other) const noexcept {
        return TTraits::CompareNoCase(m_chars, other.Ptr());
    }
    int CompareNoCase(const TChar* text) const noexcept {
        return TTraits::CompareNoCase(m_chars, text);
    }
    // Compares at most `count` characters starting at `pos` with `text`. No check.
    int CompareSubstring(int pos, const TChar* text, int count) const noexcept {
        return TTraits::CompareN(m_chars + pos, text, count);
    }
    int CompareSubstringNoCase(int pos, const TChar* text, int count) const noexcept {
        return TTraits::CompareNNoCase(m_chars + pos, text, count);
    }

    // Index of the first occurrence at or after `start`, or -1. No check on `start`.
    int Find(const TChar* text, int start = 0) const noexcept {
        const TChar* found = TTraits::Find(m_chars + start, text);
        return found ? static_cast<int>(found - m_chars) : -1;
    }
    int Find(TChar ch, int start = 0) const noexcept {
        const TChar* found = TTraits::FindChar(m_chars + start, ch);
        return found ? static_cast<int>(found - m_chars) : -1;
    }
    // As Find on lower-cased copies of both texts.
    int FindNoCase(const TChar* text, int start = 0) const {
        TString self = Self();
        self.MakeLower();
        TString pattern(text);
        pattern.MakeLower();
        return self.Find(pattern.Ptr(), start);
    }
    int FindOneOf(const CharSet& set) const noexcept {
        int length = Length();
        for (int i = 0; i < length; ++i)
            if (set.Contains(m_chars[i]))
                return i;
        return -1;
    }
    // Index of the last `ch` before `end`, or -1.
    int ReverseFind(TChar ch, int end) const noexcept {
        for (int i = end - 1; i >= 0; --i)
            if (m_chars[i] == ch)
                return i;
        return -1;
    }
    // Start of the last occurrence that ends at or before `end`, or -1; an empty text gives
    // `end`.
    int ReverseFind(const TChar* text, int end) const noexcept {
        int length = TTraits::Length(text);
        if (length == 0)
            return end;
        for (int i = end - length; i >= 0; --i)
            if (TTraits::CompareN(m_chars + i, text, length) == 0)
                return i;
        return -1;
    }
    int ReverseFindNoCase(const TChar* text, int end) const {
        TString self = Self();
        self.MakeLower();
        TString pattern(text);
        pattern.MakeLower();
        return self.ReverseFind(pattern.Ptr(), end);
    }
    // Index of the last character before `end` that is among `chars` / in `set`, or -1.
    int ReverseFindOneOf(const TChar* chars, int end) const noexcept {
        for (int i = end - 1; i >= 0; --i)
            if (m_chars[i] != 0 && TTraits::FindChar(chars, m_chars[i]))
                return i;
        return -1;
    }
    int ReverseFindOneOf(const CharSet& set, int end) const noexcept {
        for (int i = end - 1; i >= 0; --i)
            if (set.Contains(m_chars[i]))
                return i;
        return -1;
    }
    // Number of consecutive characters from `start` that are / are not in the set.
    int SpanIncluding(const CharSet& set, int start) const noexcept {
        int length = Length();
        int i = start;
        while (i < length && set.Contains(m_chars[i]))
            ++i;
        return i - start;
    }
    int SpanExcluding(const CharSet& set, int start) const noexcept {
        int length = Length();
        int i = start;
        while (i < length && !set.Contains(m_chars[i]))
            ++i;
        return i - start;
    }
    // Membership in the type's white-space set.
    static bool IsWhiteSpace(TChar ch) { return TTraits::WhiteSpace().Contains(ch); }
    // 0 for the empty string; else h = first unit, then h = h * 33 + u for each further unit.
    unsigned HashKey() const noexcept {
        const int length = Length();
        if (length == 0)
            return 0;
        const TChar* unit = m_chars;
        const TChar* const end = unit + length;
        unsigned hash = TTraits::ToUnit(*unit++);
        // Four units per step: h * 33^4 + u1 * 33^3 + u2 * 33^2 + u3 * 33 + u4 is the same value
        // in 32-bit arithmetic, with a quarter of the dependent steps. Hash tables hash every
        // key they look up, so this loop sits on the path to the first memory access.
        for (; end - unit >= 4; unit += 4) {
            hash = hash * 1185921u + TTraits::ToUnit(unit[0]) * 35937u +
                   TTraits::ToUnit(unit[1]) * 1089u + TTraits::ToUnit(unit[2]) * 33u +
                   TTraits::ToUnit(unit[3]);
        }
        for (; unit < end; ++unit)
            hash = hash * 33 + TTraits::ToUnit(*unit);
        return hash;
    }

    // --- Pieces; each returns a new string

    // `count` characters from `start`; a count below 1 gives the empty string, the whole string
    // shares this buffer. No check.
    TString Mid(int start, int count) const {
        if (count < 1)
            return TString();
        if (start == 0 && count == Length())
            return Self();
        return TString(m_chars + start, count);
    }
    TString Mid(int start) const { return Mid(start, Length() - start); }
    // The part before the first `ch` / the first of `chars` / the first member of `set`; the
    // whole string when there is none.
    TString BeforeFirst(TChar ch) const { return BeforeIndex(Find(ch)); }
    TString BeforeFirstOf(const TChar* chars) const {
        const TChar* found = TTraits::FindAnyOf(m_chars, chars);
        return BeforeIndex(found ? static_cast<int>(found - m_chars) : -1);
    }
    TString BeforeFirstOf(const CharSet& set) const { return BeforeIndex(FindOneOf(set)); }
    // The part after the last `ch` / the last of `chars` / the last member of `set`; the whole
    // string when there is none.
    TString AfterLast(TChar ch) const { return AfterIndex(ReverseFind(ch, Length())); }
    TString AfterLastOf(const TChar* chars) const {
        return AfterIndex(ReverseFindOneOf(chars, Length()));
    }
    TString AfterLastOf(const CharSet& set) const {
        return AfterIndex(ReverseFindOneOf(set, Length()));
    }

    // --- Editing in place

    // A length below 1 changes nothing. The text may lie inside this string.
    void Append(const TChar* text, int length) {
        if (length < 1)
            return;
        std::ptrdiff_t offset = IsInsideBuffer(text) ? text - m_chars : -1;
        int oldLength = Length();
        TChar* chars = PrepareWrite(oldLength + length);
        if (offset >= 0)
            text = chars + offset;
        TTraits::Copy(chars + oldLength, text, length);
        StoreLength(oldLength + length);
    }
    void Append(const TString& other) { Append(other.Ptr(), other.Length()); }
    TString& operator+=(const TString& other) {
        Append(other.Ptr(), other.Length());
        return AsString();
    }
    TString& operator+=(const TChar* text) {
        Append(text, TTraits::Length(text));
        return AsString();
    }
    TString& operator+=(TChar ch) {
        // Appending one character to a unique buffer with room is the common case of building
        // text in a loop; it skips the general path.
        CStringHeader* header = Header();
        int length = header->Length;
        if (header->ReferenceCount == 1 && header->BlockSize >= NeededSize(length + 1)) {
            m_chars[length] = ch;
            m_chars[length + 1] = 0;
            header->Length = length + 1;
        } else {
            Append(&ch, 1);
        }
        return AsString();
    }
    // Inserts before `index`; a length below 1 changes nothing. No check.
    void Insert(int index, const TChar* text, int length) {
        if (length < 1)
            return;
        if (IsInsideBuffer(text)) {
            TString copy(text, length);
            Insert(index, copy.Ptr(), length);
            return;
        }
        int oldLength = Length();
        TChar* chars = PrepareWrite(oldLength + length);
        TTraits::Move(chars + index + length, chars + index, oldLength - index);
        TTraits::Copy(chars + index, text, length);
        StoreLength(oldLength + length);
    }
    void Insert(int index, const TString& other) { Insert(index, other.Ptr(), other.Length()); }
    // Removes `count` characters at `index`; a count below 1 changes nothing. No check.
    void Delete(int index, int count) {
        if (count < 1)
            return;
        int oldLength = Length();
        TChar* chars = PrepareWrite(oldLength);
        TTraits::Move(chars + index, chars + index + count, oldLength - index - count);
        StoreLength(oldLength - count);
    }
    // Replaces `count` characters at `index` by the text. No check.
    void Replace(int index, int count, const TChar* text, int length) {
        if (length < 0)
            length = 0;
        if (length > 0 && IsInsideBuffer(text)) {
            TString copy(text, length);
            Replace(index, count, copy.Ptr(), length);
            return;
        }
        int oldLength = Length();
        int newLength = oldLength + length - count;
        TChar* chars = PrepareWrite(newLength > oldLength ? newLength : oldLength);
        TTraits::Move(chars + index + length, chars + index + count, oldLength - index - count);
        TTraits::Copy(chars + index, text, length);
        StoreLength(newLength);
    }
    void Replace(int index, int count, const TChar* text) {
        Replace(index, count, text, TTraits::Length(text));
    }

    // Replaces every occurrence of `from`, scanning left to right; replaced text is not scanned
    // again, and an empty `to` deletes. An empty `from` (or one of 0x40000000 characters or
    // more) is an internal error.
    void ReplaceAll(const TChar* from, const TChar* to) {
        int fromLength = TTraits::Length(from);
        if (!Assert(fromLength > 0 && fromLength < kMaxPatternLength, TTraits::kSourceFile,
                    TTraits::kReplaceTextLine))
            return;
        ReplaceEvery(from, fromLength, to, TTraits::Length(to));
    }
    void ReplaceAll(TChar from, TChar to) {
        if (from == to)
            return;
        int first = FindUnit(from);
        if (first < 0)
            return;
        int length = Length();
        TChar* chars = PrepareWrite(length);
        for (int i = first; i < length; ++i)
            if (chars[i] == from)
                chars[i] = to;
    }
    void ReplaceAll(TChar from, const TChar* to) {
        TChar pattern[2] = {from, 0};
        ReplaceAll(pattern, to);
    }
    // Each occurrence of `from` becomes the single character `to`. An empty `from` is an
    // internal error, as above.
    void ReplaceAll(const TChar* from, TChar to) {
        int fromLength = TTraits::Length(from);
        if (!Assert(fromLength > 0 && fromLength < kMaxPatternLength, TTraits::kSourceFile,
                    TTraits::kReplaceTextByCharLine))
            return;
        ReplaceEvery(from, fromLength, &to, 1);
    }
    // Every member of the set becomes `to`; an empty set changes nothing.
    void ReplaceAll(const CharSet& set, TChar to) {
        if (set.IsEmpty())
            return;
        int first = FindOneOf(set);
        if (first < 0)
            return;
        int length = Length();
        TChar* chars = PrepareWrite(length);
        for (int i = first; i < length; ++i)
            if (set.Contains(chars[i]))
                chars[i] = to;
    }

    // Case mapping of every character under the runtime library's current locale.
    void MakeUpper() {
        if (int length = Length())
            TTraits::ToUpper(PrepareWrite(length), length);
    }
    void MakeLower() {
        if (int length = Length())
            TTraits::ToLower(PrepareWrite(length), length);
    }
    // Reverses the code units.
    void MakeReverse() {
        int length = Length();
        if (length < 2)
            return;
        TChar* chars = PrepareWrite(length);
        for (int i = 0, j = length - 1; i < j; ++i, --j) {
            TChar ch = chars[i];
            chars[i] = chars[j];
            chars[j] = ch;
        }
    }
    // Remove leading / trailing / both runs of the type's white space; a string that needs no
    // change keeps its buffer.
    void TrimLeft() {
        int count = SpanIncluding(TTraits::WhiteSpace(), 0);
        if (count > 0)
            Assign(m_chars + count, Length() - count);
    }
    void TrimRight() {
        const CharSet& whiteSpace = TTraits::WhiteSpace();
        int length = Length();
        int end = length;
        while (end > 0 && whiteSpace.Contains(m_chars[end - 1]))
            --end;
        if (end < length)
            Assign(m_chars, end);
    }
    void Trim() {
        TrimRight();
        TrimLeft();
    }

    // --- Concatenation: a new buffer of exactly the total length; two empty operands give the
    // empty string.
    friend TString operator+(const TString& left, const TString& right) {
        return Concat(left.Ptr(), left.Length(), right.Ptr(), right.Length());
    }
    friend TString operator+(const TString& left, const TChar* right) {
        return Concat(left.Ptr(), left.Length(), right, TTraits::Length(right));
    }
    friend TString operator+(const TChar* left, const TString& right) {
        return Concat(left, TTraits::Length(left), right.Ptr(), right.Length());
    }
    friend TString operator+(const TString& left, TChar right) {
        return Concat(left.Ptr(), left.Length(), &right, 1);
    }

    // Ordinal equality of the zero-terminated texts.
    friend bool operator==(const TString& left, const TString& right) noexcept {
        return left.Ptr() == right.Ptr() || TTraits::Compare(left.Ptr(), right.Ptr()) == 0;
    }
    friend bool operator==(const TString& left, const TChar* right) noexcept {
        return TTraits::Compare(left.Ptr(), right) == 0;
    }
    friend bool operator==(const TChar* left, const TString& right) noexcept {
        return TTraits::Compare(left, right.Ptr()) == 0;
    }
    friend bool operator!=(const TString& left, const TString& right) noexcept {
        return !(left == right);
    }
    friend bool operator!=(const TString& left, const TChar* right) noexcept {
        return !(left == right);
    }
    friend bool operator!=(const TChar* left, const TString& right) noexcept {
        return !(left == right);
    }

protected:
    // Only the string types derive from this; they are never deleted through it.
    ~CStringCommon() { Release(Header()); }

private:
    static const int kMaxPatternLength = 0x40000000;
    // Requests up to this many bytes are served exactly by the allocator's pools.
    static const int kMaxPooledSize = 128;

    static inline CStaticStringBuffer<TChar> s_emptyBuffer = {{2, 0, int(sizeof(TChar))}, 0};

    // A length whose buffer would not fit an int is more than any allocator gives: out of
    // memory, like any other request that cannot be met.
    static int NeededSize(int length) {
        const long long size = static_cast<long long>(sizeof(CStringHeader)) +
                               (static_cast<long long>(length) + 1) * static_cast<long long>(sizeof(TChar));
        if (length < 0 || size > INT_MAX)
            ThrowMemoryException();
        return static_cast<int>(size);
    }
    static CStringHeader* HeaderOf(const TChar* chars) noexcept {
        return reinterpret_cast<CStringHeader*>(
                   const_cast<char*>(reinterpret_cast<const char*>(chars))) - 1;
    }
    static TChar* CharsOf(CStringHeader* header) noexcept {
        return reinterpret_cast<TChar*>(header + 1);
    }
    static TChar* EmptyChars() noexcept { return CharsOf(&s_emptyBuffer.Header); }
    CStringHeader* Header() const noexcept { return HeaderOf(m_chars); }

    static void AddRef(CStringHeader* header) noexcept {
        InterlockedIncrement(&header->ReferenceCount);
    }
    static void Release(CStringHeader* header) noexcept {
        if (InterlockedDecrement(&header->ReferenceCount) <= 0)
            GetStringAllocator().Free(header, header->BlockSize);
    }
    // A fresh unique buffer for `length` characters, empty.
    static TChar* Allocate(int length) {
        int blockSize = 0;
        auto* header =
            static_cast<CStringHeader*>(GetStringAllocator().Alloc(NeededSize(length), blockSize));
        header->ReferenceCount = 1;
        header->Length = 0;
        header->BlockSize = blockSize;
        TChar* chars = CharsOf(header);
        chars[0] = 0;
        return chars;
    }
    // Wraps a fresh buffer (count 1) in a string.
    static TString Adopt(TChar* chars) noexcept {
        TString result;
        CStringCommon& base = result;
        CStringHeader* empty = base.Header();
        base.m_chars = chars;
        Release(empty);
        return result;
    }
    static TString Concat(const TChar* left, int leftLength, const TChar* right, int rightLength) {
        int length = leftLength + rightLength;
        if (length == 0)
            return TString();
        TChar* chars = Allocate(length);
        TTraits::Copy(chars, left, leftLength);
        TTraits::Copy(chars + leftLength, right, rightLength);
        HeaderOf(chars)->Length = length;
        chars[length] = 0;
        return Adopt(chars);
    }

    // Moves the contents into a unique buffer for max(length, current length) characters. The
    // new buffer is complete before the old one is released, so a failed allocation leaves the
    // string as it was.
    void Reallocate(int length) {
        int oldLength = Length();
        int capacity = length > oldLength ? length : oldLength;
        CStringHeader* header = Header();
        if (header->ReferenceCount == 1 && header->BlockSize > kMaxPooledSize &&
            NeededSize(capacity) > kMaxPooledSize) {
            // A unique heap buffer is resized by the heap, in place where it can be extended:
            // a growing string then neither copies nor touches fresh pages at every step.
            int blockSize = 0;
            header = static_cast<CStringHeader*>(GetStringAllocator().ResizeHeapBlock(
                header, NeededSize(capacity), blockSize));
            header->BlockSize = blockSize;
            m_chars = CharsOf(header);
            return;
        }
        TChar* chars = Allocate(capacity);
        TTraits::Copy(chars, m_chars, oldLength);
        chars[oldLength] = 0;
        HeaderOf(chars)->Length = oldLength;
        CStringHeader* old = Header();
        m_chars = chars;
        Release(old);
    }
    // The step every edit takes: a unique buffer able to hold `length` characters. Characters
    // keep their offsets.
    TChar* PrepareWrite(int length) {
        CStringHeader* header = Header();
        int needed = NeededSize(length);
        if (header->BlockSize < needed) {
            if (needed <= kMaxPooledSize) {
                Reallocate(length);
            } else {
                // Heap-sized buffers grow by a fifth so that repeated appending is amortised.
                int current = header->Length;
                int grown = current > INT_MAX - current / 5 ? INT_MAX : current + current / 5;
                Reallocate(length > grown ? length : grown);
            }
        } else if (header->ReferenceCount != 1) {
            Reallocate(length);
        }
        return m_chars;
    }
    void StoreLength(int length) noexcept {
        Header()->Length = length;
        m_chars[length] = 0;
    }
    bool IsInsideBuffer(const TChar* text) const noexcept {
        std::less_equal<const TChar*> lessEqual;
        return lessEqual(m_chars, text) && lessEqual(text, m_chars + Length());
    }
    int FindUnit(TChar ch) const noexcept {
        int length = Length();
        for (int i = 0; i < length; ++i)
            if (m_chars[i] == ch)
                return i;
        return -1;
    }
    void ReplaceEvery(const TChar* from, int fromLength, const TChar* to, int toLength) {
        if (IsInsideBuffer(from) || IsInsideBuffer(to)) {
            TString fromCopy(from, fromLength);
            TString toCopy(to, toLength);
            ReplaceEvery(fromCopy.Ptr(), fromLength, toCopy.Ptr(), toLength);
            return;
        }
        // The matches are counted first, so that the text is edited in one pass once its new
        // length is known: replacing each match in place would move the whole tail per match,
        // which makes a long text with many matches cost its length times their number.
        const int length = Length();
        long long matches = 0;
        for (int position = 0; position <= length - fromLength;) {
            if (TTraits::CompareN(m_chars + position, from, fromLength) == 0) {
                ++matches;
                position += fromLength;
            } else {
                ++position;
            }
        }
        if (matches == 0)
            return;
        if (toLength <= fromLength) {
            // Shrinking (or the same length): a unique buffer keeps its block, and the text is
            // compacted from the left.
            TChar* chars = PrepareWrite(length);
            StoreLength(ReplaceMatchesInto(chars, 0, length, from, fromLength, to, toLength));
            return;
        }
        const long long newLength = length + matches * (toLength - fromLength);
        if (newLength > INT_MAX)
            ThrowMemoryException();
        // Growing: the buffer for the new length, by the usual growth rule. The text goes to the
        // end of that room and is rebuilt from the left, which then never catches up with what
        // is still to be read.
        TChar* chars = PrepareWrite(static_cast<int>(newLength));
        const int shift = static_cast<int>(newLength) - length;
        TTraits::Move(chars + shift, chars, length);
        StoreLength(ReplaceMatchesInto(chars, shift, length, from, fromLength, to, toLength));
    }
    // Writes the `length` characters found at `chars + offset`, with every match of `from`
    // (scanning left to right, not into replaced text) replaced by `to`, to `chars` from its
    // start, and returns the length written. The writing must stay at or behind the reading: an
    // offset of 0 for a replacement no longer than the pattern, or the growth of all matches for
    // a longer one. `from` and `to` lie outside the buffer.
    static int ReplaceMatchesInto(TChar* chars, int offset, int length, const TChar* from,
                                  int fromLength, const TChar* to, int toLength) noexcept {
        const TChar* source = chars + offset;
        int copied = 0;  // characters of the source already written
        int written = 0;
        auto copyUpTo = [&](int position) {
            if (chars + written != source + copied)
                TTraits::Move(chars + written, source + copied, position - copied);
            written += position - copied;
            copied = position;
        };
        for (int position = 0; position <= length - fromLength;) {
            if (TTraits::CompareN(source + position, from, fromLength) == 0) {
                copyUpTo(position);
                TTraits::Copy(chars + written, to, toLength);
                written += toLength;
                position += fromLength;
                copied = position;
            } else {
                ++position;
            }
        }
        copyUpTo(length);
        return written;
    }
    TString BeforeIndex(int index) const { return index < 0 ? Self() : Mid(0, index); }
    TString AfterIndex(int index) const { return index < 0 ? Self() : Mid(index + 1); }
    const TString& Self() const noexcept { return static_cast<const TString&>(*this); }
    TString& AsString() noexcept { return static_cast<TString&>(*this); }

    TChar* m_chars;
};

}  // namespace Kst
