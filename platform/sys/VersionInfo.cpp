/*
 * Builds a text of key=value lines at compile time and puts it into a section of its own in the
 * binary, where it can also be read at run time. One writer goes over the same record twice: first
 * without a buffer to learn the length, then into an array of exactly that size plus a NUL. A
 * static assertion compares the version strings with the numeric version.
 */
#include "platform/sys/VersionInfo.h"

#include <array>
#include <cstddef>

namespace sys::version {
namespace {

// Builds the record's text at compile time; Count() sizes it, Write() fills it.
struct Writer
{
    char *out = nullptr; // null while counting
    std::size_t n = 0;

    constexpr void put(char c)
    {
        if (out)
            out[n] = c;
        ++n;
    }
    constexpr void text(std::string_view s)
    {
        for (char c : s)
            put(c);
    }
    constexpr void decimal(std::uint32_t v)
    {
        // Ten places hold the largest 32-bit value, 4294967295. Digits come out lowest first, so
        // 205 is stored as 5, 0, 2 and put in reverse; the do-while writes a single 0 for zero.
        char digits[10] = {};
        int k = 0;
        do {
            digits[k++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        while (k)
            put(digits[--k]);
    }
    constexpr void hex(std::uint32_t v, int width)
    {
        text("0x");
        // The width counts hex digits: with 2 the shifts are 4 and 0, so 0x1A writes 1 and then A.
        // Digits above the width are left out.
        for (int shift = 4 * (width - 1); shift >= 0; shift -= 4)
            put("0123456789ABCDEF"[(v >> shift) & 0xF]);
    }
    constexpr void field(std::string_view key, std::string_view value)
    {
        text(key);
        put('=');
        text(value);
        put('\n');
    }
    constexpr void fixedVersion(std::string_view key)
    {
        text(key);
        put('=');
        decimal(kMajor);
        put('.');
        decimal(kMinor);
        put('.');
        decimal(kRelease);
        put('.');
        decimal(kBuild);
        put('\n');
    }
    constexpr void hexField(std::string_view key, std::uint32_t v, int width)
    {
        text(key);
        put('=');
        hex(v, width);
        put('\n');
    }

    constexpr void record()
    {
        // Has to stay the first line, because versionTextsMatchFixedPart() expects this key at the
        // very start of the text.
        fixedVersion("FixedFileVersion");
        fixedVersion("FixedProductVersion");
        hexField("FileFlagsMask", kFileFlagsMask, 2);
        hexField("FileFlags", kFileFlags, 2);
        hexField("FileOS", kFileOS, 8);
        hexField("FileType", kFileType, 8);
        hexField("FileSubtype", kFileSubtype, 8);
        text("Translation=");
        hex(kLanguage, 4);
        put(' ');
        hex(kCodePage, 4);
        put('\n');
        field("CompanyName", kCompanyName);
        field("FileDescription", kFileDescription);
        field("FileVersion", kFileVersion);
        field("InternalName", kInternalName);
        field("LegalCopyright", kLegalCopyright);
        field("LegalTrademarks", kLegalTrademarks);
        field("OriginalFilename", kOriginalFilename);
        field("ProductName", kProductName);
        field("ProductVersion", kProductVersion);
        field("Comments", kComments);
    }
};

constexpr std::size_t recordLength()
{
    Writer w;
    w.record();
    return w.n;
}

// The text and its terminating NUL.
using RecordArray = std::array<char, recordLength() + 1>;

constexpr RecordArray makeRecord()
{
    // Zero-filled and one longer than the text, so the last element remains as the NUL.
    RecordArray a{};
    Writer w{a.data()};
    w.record();
    return a;
}

// The string table must agree with the fixed part.
constexpr bool versionTextsMatchFixedPart()
{
    RecordArray a = makeRecord();
    std::string_view text(a.data(), a.size() - 1);
    const std::string_view fixed = "FixedFileVersion=";
    const std::string_view dotted = text.substr(fixed.size(), kFileVersion.size());
    return text.starts_with(fixed) && dotted == kFileVersion && kProductVersion == kFileVersion;
}
static_assert(versionTextsMatchFixedPart(), "the version texts differ from the fixed version");

// The used attribute keeps the compiler from dropping the array even if nothing refers to it.
__attribute__((used, section(".dawnreel.version"))) constexpr RecordArray kRecord = makeRecord();

} // namespace

std::string_view RecordText()
{
    // The view leaves out the NUL, but it still follows in the array; dawnreel_version_record()
    // relies on that when it returns data() as a C string.
    return std::string_view(kRecord.data(), kRecord.size() - 1);
}

} // namespace sys::version

// C linkage keeps the symbol name unmangled. The pointer leads to static storage, so the caller
// must not free it.
extern "C" const char *dawnreel_version_record()
{
    return sys::version::RecordText().data();
}
