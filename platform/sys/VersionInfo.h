// The executable's version record: the fields a file-properties view shows
// for the program, and the same record as text in the executable's own ELF
// section ".dawnreel.version" (read it with `readelf -p .dawnreel.version`
// or `objcopy --dump-section .dawnreel.version=record.txt`).
#pragma once

#include <cstdint>
#include <string_view>

namespace sys::version {

// The fixed part.
inline constexpr std::uint16_t kMajor = 4, kMinor = 0, kRelease = 44, kBuild = 24;
inline constexpr std::uint32_t kFileFlagsMask = 0x3F;
inline constexpr std::uint32_t kFileFlags = 0;
inline constexpr std::uint32_t kFileOS = 0x4; // 32-bit Windows, as the original declared
inline constexpr std::uint32_t kFileType = 1; // an application
inline constexpr std::uint32_t kFileSubtype = 0;

// The translation of the string table: U.S. English, code page 1252.
inline constexpr std::uint16_t kLanguage = 0x0409;
inline constexpr std::uint16_t kCodePage = 0x04E4;

// The string table.
inline constexpr std::string_view kCompanyName = "Quellmore";
inline constexpr std::string_view kFileDescription = "Cd-Rom Playing Alarm Clock System";
inline constexpr std::string_view kFileVersion = "4.0.44.24";
inline constexpr std::string_view kInternalName = "Dawnreel 3.0";
inline constexpr std::string_view kLegalCopyright = "Copyright (C) Quellmore";
inline constexpr std::string_view kLegalTrademarks = "";
inline constexpr std::string_view kOriginalFilename = "Dawnreel 3.0";
inline constexpr std::string_view kProductName = "Dawnreel 3.0";
inline constexpr std::string_view kProductVersion = "4.0.44.24";
inline constexpr std::string_view kComments = "Wake up the Right Way!  To Music...";

// The whole record as "key=value" lines, each ending in a line feed: the text
// of the ".dawnreel.version" section.
std::string_view RecordText();

} // namespace sys::version

// The record's text under a plain symbol name. A program that wants the
// section must pull this object in: call sys::version::RecordText(), or link
// with `-Wl,--undefined=dawnreel_version_record`.
extern "C" const char *dawnreel_version_record();
