// The bytes of the module's descriptive resources, built at compile time.
//
// The layout is the one of effect/module_resources.h: six property-list
// records (one per language) and the version record.  The module places
// BuildResourceSection() as the only object of its resource section, so
// the section holds these bytes and nothing else.
#ifndef QUELLOR_EFFECT_RESOURCE_SECTION_H
#define QUELLOR_EFFECT_RESOURCE_SECTION_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "effect/module_resources.h"

namespace quellor {

// Name and category of one property-list copy, UTF-8.
struct LocalisedDescription {
    int32_t language;
    const char* name;
    const char* category;
};

// In the order of kPropertyLanguages.  Only the category is translated.
inline constexpr LocalisedDescription kLocalisedDescriptions[kPropertyLanguageCount] = {
    {kLanguageEnglishUS, "Quellor", "Blur & Sharpen"},
    {kLanguageFrench, "Quellor", "Flou et netteté"},
    {kLanguageGerman, "Quellor", "Weichzeichnen und Schärfen"},
    {kLanguageItalian, "Quellor", "Sfocatura e nitidezza"},
    {kLanguageJapanese, "Quellor", "ぼかしとシャープ"},
    {kLanguageSpanish, "Quellor", "Desenfoque y nitidez"},
};

// The "key=value" texts of the version record, in order.
inline constexpr const char* kVersionTexts[kVersionTextCount] = {
    "InternalName=Quellor",
    "CompanyName=Tarvix",
    "FileDescription=Quellor edge-preserving blur effect",
    "LegalCopyright=Copyright (C) 2024 Tarvix. All rights reserved.",
    "ProductName=Quellor",
    "OriginalFilename=libquellor.so",
};

namespace resource_detail {

constexpr size_t Length(const char* text)
{
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

constexpr size_t Padded(size_t n)
{
    return (n + (kResourceAlignment - 1)) / kResourceAlignment * kResourceAlignment;
}

// Data lengths of the properties, unpadded.  Name and category: length
// byte, text, zero byte; match name: length byte and text only.
constexpr size_t kIntDataSize = 4;
constexpr size_t kHostVersionDataSize = 4;  // two int16
constexpr size_t kInfoFlagsDataSize = 2;    // one int16

constexpr size_t PropertyListSize(const LocalisedDescription& d)
{
    const size_t data[kPropertyCount] = {
        kIntDataSize,                    // kind
        1 + Length(d.name) + 1,          // name
        1 + Length(d.category) + 1,      // category
        kPropertyEntryPointSize,         // entry point
        kIntDataSize,                    // list version
        kHostVersionDataSize,            // host version
        kIntDataSize,                    // effect version
        kInfoFlagsDataSize,              // information flags
        kIntDataSize,                    // global options
        1 + Length(kPropertyMatchName),  // match name
        kIntDataSize,                    // further flags
    };
    size_t size = kPropertyListHeaderSize;
    for (size_t n : data) size += kPropertyHeaderSize + Padded(n);
    return size;
}

constexpr size_t VersionDataSize()
{
    size_t size = 6 * 2;  // four file version words, language, code page
    for (const char* text : kVersionTexts) size += Length(text) + 1;
    return size + 1;  // the closing empty text
}

constexpr size_t SectionSize()
{
    size_t size = 0;
    for (const LocalisedDescription& d : kLocalisedDescriptions)
        size += kResourceRecordHeaderSize + Padded(PropertyListSize(d));
    return size + kResourceRecordHeaderSize + Padded(VersionDataSize());
}

// Appends little-endian values to a zero-filled buffer.
class Writer {
public:
    constexpr explicit Writer(uint8_t* out) : out_(out) {}

    constexpr size_t Position() const { return pos_; }
    constexpr void U8(uint32_t v) { out_[pos_++] = static_cast<uint8_t>(v & 0xFFu); }
    constexpr void U16(uint32_t v)
    {
        U8(v);
        U8(v >> 8);
    }
    constexpr void U32(uint32_t v)
    {
        U16(v & 0xFFFFu);
        U16(v >> 16);
    }
    constexpr void I16(int32_t v) { U16(static_cast<uint32_t>(v) & 0xFFFFu); }
    constexpr void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    constexpr void Code(const char (&code)[5])
    {
        for (size_t i = 0; i < 4; ++i) U8(static_cast<unsigned char>(code[i]));
    }
    constexpr void Bytes(const char* text, size_t n)
    {
        for (size_t i = 0; i < n; ++i) U8(static_cast<unsigned char>(text[i]));
    }
    // The buffer is zero-filled: padding is skipping.
    constexpr void Skip(size_t n) { pos_ += n; }
    constexpr void PadFrom(size_t start) { Skip(Padded(pos_ - start) - (pos_ - start)); }

    // A property header, whose data follows and is padded by EndData.
    constexpr size_t BeginProperty(const char (&key)[5], size_t length)
    {
        Code(kPropertyVendor);
        Code(key);
        I32(0);
        U32(static_cast<uint32_t>(length));
        return pos_;
    }
    constexpr void EndData(size_t start) { PadFrom(start); }

    constexpr void LengthPrefixed(const char (&key)[5], const char* text, bool terminated)
    {
        const size_t n = Length(text);
        const size_t start = BeginProperty(key, 1 + n + (terminated ? 1 : 0));
        U8(static_cast<uint32_t>(n));
        Bytes(text, n);
        if (terminated) U8(0);
        EndData(start);
    }
    constexpr void Int32Property(const char (&key)[5], int32_t v)
    {
        const size_t start = BeginProperty(key, kIntDataSize);
        I32(v);
        EndData(start);
    }

    constexpr size_t BeginRecord(const char (&type)[5], int32_t id, int32_t language, size_t length)
    {
        Code(type);
        I32(id);
        I32(language);
        U32(static_cast<uint32_t>(length));
        return pos_;
    }

    constexpr void PropertyList(const LocalisedDescription& d)
    {
        I16(kPropertyListVersion);
        I32(0);
        I32(kPropertyCount);

        size_t start = BeginProperty(kPropertyKeyKind, kIntDataSize);
        Code(kPropertyKindEffect);
        EndData(start);

        LengthPrefixed(kPropertyKeyName, d.name, true);
        LengthPrefixed(kPropertyKeyCategory, d.category, true);

        start = BeginProperty(kPropertyKeyEntryPoint, kPropertyEntryPointSize);
        Bytes(kPropertyEntryPointName, Length(kPropertyEntryPointName));
        Skip(kPropertyEntryPointSize - Length(kPropertyEntryPointName));
        EndData(start);

        Int32Property(kPropertyKeyListVersion, kPropertyListVersionValue);

        start = BeginProperty(kPropertyKeyHostVersion, kHostVersionDataSize);
        I16(kPropertyHostVersionMajor);
        I16(kPropertyHostVersionMinor);
        EndData(start);

        start = BeginProperty(kPropertyKeyEffectVersion, kIntDataSize);
        U32(QUELLOR_MODULE_VERSION);
        EndData(start);

        start = BeginProperty(kPropertyKeyInfoFlags, kInfoFlagsDataSize);
        I16(kPropertyInfoFlagsValue);
        EndData(start);

        start = BeginProperty(kPropertyKeyGlobalOptions, kIntDataSize);
        U32(QUELLOR_GLOBAL_OPTIONS);
        EndData(start);

        LengthPrefixed(kPropertyKeyMatchName, kPropertyMatchName, false);
        Int32Property(kPropertyKeyEffectFlags, kPropertyEffectFlagsValue);
    }

    constexpr void VersionData()
    {
        U16(kFileVersion0);
        U16(kFileVersion1);
        U16(kFileVersion2);
        U16(kFileVersion3);
        U16(kVersionLanguage);
        U16(kVersionCodePage);
        for (const char* text : kVersionTexts) {
            Bytes(text, Length(text));
            U8(0);
        }
        U8(0);
    }

private:
    uint8_t* out_;
    size_t pos_ = 0;
};

constexpr bool FitsLengthByte()
{
    for (const LocalisedDescription& d : kLocalisedDescriptions)
        if (Length(d.name) > 255 || Length(d.category) > 255) return false;
    return Length(kPropertyMatchName) <= 255;
}
static_assert(FitsLengthByte(), "a length-prefixed text holds at most 255 bytes");

// Makes a constant evaluation fail to compile when `ok` is false: a record
// whose declared length differs from the bytes written is a build error.
constexpr void Check(bool ok)
{
    if (!ok) throw "resource length mismatch";
}

}  // namespace resource_detail

// Size of the whole section in bytes (a multiple of 4).
inline constexpr size_t kResourceSectionSize = resource_detail::SectionSize();

using ResourceSectionBytes = std::array<uint8_t, kResourceSectionSize>;

// The section's bytes: the property-list records in the order of
// kLocalisedDescriptions, then the version record.
constexpr ResourceSectionBytes BuildResourceSection()
{
    using resource_detail::Check;
    ResourceSectionBytes bytes{};
    resource_detail::Writer w(bytes.data());
    for (const LocalisedDescription& d : kLocalisedDescriptions) {
        const size_t length = resource_detail::PropertyListSize(d);
        const size_t start =
            w.BeginRecord(kResourceTypeProperties, kPropertiesResourceId, d.language, length);
        w.PropertyList(d);
        Check(w.Position() - start == length);
        w.PadFrom(start);
    }
    const size_t start = w.BeginRecord(kResourceTypeVersion, kVersionResourceId, kVersionLanguage,
                                       resource_detail::VersionDataSize());
    w.VersionData();
    Check(w.Position() - start == resource_detail::VersionDataSize());
    w.PadFrom(start);
    Check(w.Position() == kResourceSectionSize);
    return bytes;
}

}  // namespace quellor

#endif  // QUELLOR_EFFECT_RESOURCE_SECTION_H
