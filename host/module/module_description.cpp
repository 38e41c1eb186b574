/*
 * Turns the bytes of a module's resource section into a ModuleDescription and answers look-ups in
 * the result. ReadModuleDescription fetches the section and passes it to ParseModuleResources,
 * which walks the records and sends each one it knows to ParsePropertyList or ParseVersion. A
 * property list is first split into raw properties, then DecodeValues fills the typed fields from
 * them. Records and properties share one padded layout, so NextItem does the bounds checks for
 * both. A failure travels up as false with one line in the error text, and the output may then be
 * partly filled.
 */
#include "host/module/module_description.h"

#include <cstring>

#include "effect/module_resources.h"
#include "host/module/elf_section_reader.h"

namespace quellor::host {

namespace {

// Puts the value together from bytes, low byte first, so neither the alignment of `p` nor the byte
// order of the machine matters.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p)
{
    // The casts come before the shifts because a byte of 0x80 or more moved up by 24 would not fit
    // a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Rounds up to the next multiple of the alignment; a multiple stays as it is. With an alignment of
// 4, 5 would become 8 and 8 would stay 8.
size_t Padded(size_t n)
{
    return (n + (kResourceAlignment - 1)) / kResourceAlignment * kResourceAlignment;
}

bool Fail(std::string* error, const std::string& message)
{
    if (error != nullptr) *error = message;
    return false;
}

// Splits a run of headed, padded items: reads the 16-byte head at `pos`,
// checks that the data and its padding lie within `size`, and advances.
// The length field is the fourth word of the head in both kinds of item.
bool NextItem(const uint8_t* data, size_t size, size_t* pos, const uint8_t** head,
              const uint8_t** body, size_t* length)
{
    // Needs `*pos` to be at most `size`, or the unsigned subtraction would wrap. Both callers
    // start inside the data, and a successful step never goes past its end.
    if (size - *pos < kResourceRecordHeaderSize) return false;
    *head = data + *pos;
    const uint32_t declared = Get32(*head + 12);
    const size_t room = size - *pos - kResourceRecordHeaderSize;
    // The bare length is tested first, so the rounding only sees a length that already fits and
    // cannot wrap. Even the last item must bring its full padding: 5 bytes padded to 8 are refused
    // when 6 are left.
    if (declared > room || Padded(declared) > room) return false;
    *body = *head + kResourceRecordHeaderSize;
    *length = declared;
    *pos += kResourceRecordHeaderSize + Padded(declared);
    return true;
}

std::string FourCC(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

// A length byte, that many bytes, and (if `terminated`) a zero byte: the
// whole data of the property, nothing more or less.
bool LengthPrefixed(const ModuleProperty& p, bool terminated, std::string* text)
{
    if (p.data.empty()) return false;
    const size_t n = p.data[0];
    // The exact size test also makes the next index valid. A terminated "Blur" is the byte 4, four
    // letters and a zero: 1 + 4 + 1 = 6 bytes.
    if (p.data.size() != 1 + n + (terminated ? 1 : 0)) return false;
    if (terminated && p.data[1 + n] != 0) return false;
    text->assign(reinterpret_cast<const char*>(&p.data[1]), n);
    return true;
}

// Works on the properties already split off and stops at the first one that is missing or
// malformed; fields decoded before that keep their values.
bool DecodeValues(PropertyList* list, std::string* error)
{
    // Finds a property and checks its size, where 0 stands for any size. The pointer it hands out
    // leads into `list->properties`, which must not change while it is in use.
    auto need = [&](const char* key, size_t size, const ModuleProperty** p) {
        *p = list->Find(key);
        if (*p == nullptr)
            return Fail(error, "property list " + std::to_string(list->language) +
                                   " lacks the property \"" + key + "\"");
        if (size != 0 && (*p)->data.size() != size)
            return Fail(error, "property \"" + std::string(key) + "\" of list " +
                                   std::to_string(list->language) + " has " +
                                   std::to_string((*p)->data.size()) + " bytes, not " +
                                   std::to_string(size));
        return true;
    };
    // For texts of varying length: the size is left open in `need`, and LengthPrefixed then checks
    // it against the text's own length byte.
    auto text = [&](const char* key, bool terminated, std::string* out) {
        const ModuleProperty* p = nullptr;
        if (!need(key, 0, &p)) return false;
        if (!LengthPrefixed(*p, terminated, out))
            return Fail(error, "property \"" + std::string(key) + "\" of list " +
                                   std::to_string(list->language) + " is not a valid text");
        return true;
    };
    const ModuleProperty* p = nullptr;
    if (!need(kPropertyKeyKind, 4, &p)) return false;
    list->kind = FourCC(p->data.data());
    if (!text(kPropertyKeyName, true, &list->name) ||
        !text(kPropertyKeyCategory, true, &list->category))
        return false;
    if (!need(kPropertyKeyEntryPoint, kPropertyEntryPointSize, &p)) return false;
    // The entry point is a field of fixed width: the name ends at the first zero byte, or fills
    // the whole field when there is none.
    list->entryPoint.assign(
        reinterpret_cast<const char*>(p->data.data()),
        strnlen(reinterpret_cast<const char*>(p->data.data()), kPropertyEntryPointSize));
    if (!need(kPropertyKeyListVersion, 4, &p)) return false;
    list->listVersion = static_cast<int32_t>(Get32(p->data.data()));
    if (!need(kPropertyKeyHostVersion, 4, &p)) return false;
    // Two 16-bit halves share the four bytes, major first: 0D 00 02 00 gives 13 and 2.
    list->hostVersionMajor = static_cast<int16_t>(Get16(p->data.data()));
    list->hostVersionMinor = static_cast<int16_t>(Get16(p->data.data() + 2));
    if (!need(kPropertyKeyEffectVersion, 4, &p)) return false;
    list->effectVersion = Get32(p->data.data());
    if (!need(kPropertyKeyInfoFlags, 2, &p)) return false;
    list->infoFlags = static_cast<int16_t>(Get16(p->data.data()));
    if (!need(kPropertyKeyGlobalOptions, 4, &p)) return false;
    list->globalOptions = Get32(p->data.data());
    // Unlike the name and category, this text carries no closing zero, so one extra byte would
    // make it invalid.
    if (!text(kPropertyKeyMatchName, false, &list->matchName)) return false;
    if (!need(kPropertyKeyEffectFlags, 4, &p)) return false;
    list->effectFlags = static_cast<int32_t>(Get32(p->data.data()));
    return true;
}

bool ParsePropertyList(int32_t language, const uint8_t* data, size_t size, PropertyList* list,
                       std::string* error)
{
    const std::string where = "property list " + std::to_string(language);
    list->language = language;
    if (size < kPropertyListHeaderSize) return Fail(error, where + " is shorter than its header");
    list->version = static_cast<int16_t>(Get16(data));
    // This word starts at offset 6, which is not a multiple of 4; Get32 reads single bytes, so
    // that does no harm. The limit below divides the room instead of multiplying the count, which
    // could overflow.
    const uint32_t count = Get32(data + 6);
    // Each property takes at least its 16-byte head: a larger count lies.
    if (count > (size - kPropertyListHeaderSize) / kPropertyHeaderSize)
        return Fail(error, where + " claims " + std::to_string(count) +
                               " properties, more than its size holds");
    // The list's size came from a 32-bit length, so at 16 bytes a property an accepted count is
    // below 2^28 and fits the signed field.
    list->count = static_cast<int32_t>(count);
    size_t pos = kPropertyListHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* head = nullptr;
        const uint8_t* body = nullptr;
        size_t length = 0;
        if (!NextItem(data, size, &pos, &head, &body, &length))
            return Fail(error, where + ": property " + std::to_string(i + 1) +
                                   " runs past the end of the list");
        ModuleProperty property;
        property.vendor = FourCC(head);
        property.key = FourCC(head + 4);
        property.id = static_cast<int32_t>(Get32(head + 8));
        // Copies the bytes, because the section buffer in ReadModuleDescription is gone once that
        // function returns.
        property.data.assign(body, body + length);
        list->properties.push_back(std::move(property));
    }
    // The properties must fill the list exactly; a count that is too small shows up here as bytes
    // left over.
    if (pos != size)
        return Fail(
            error, where + " has " + std::to_string(size - pos) + " bytes after its last property");
    return DecodeValues(list, error);
}

bool ParseVersion(const uint8_t* data, size_t size, VersionResource* version, std::string* error)
{
    // The fixed part is four version numbers, the language and the code page, 16 bits each: 8 + 2
    // + 2 = 12 bytes.
    if (size < 12) return Fail(error, "the version resource is shorter than its header");
    for (int i = 0; i < 4; ++i) version->fileVersion[i] = Get16(data + 2 * i);
    version->language = Get16(data + 8);
    version->codePage = Get16(data + 10);
    size_t pos = 12;
    // Reads zero-terminated texts until an empty one. With "a=1", its zero and one more zero after
    // the header, `pos` goes from 12 to 16, where the length 0 ends the loop.
    while (true) {
        if (pos >= size)
            return Fail(error, "the version resource's texts are not closed by an empty text");
        const char* text = reinterpret_cast<const char*>(data + pos);
        const size_t length = strnlen(text, size - pos);
        // strnlen returning all that was left means it met no zero byte before the end of the
        // record.
        if (length == size - pos)
            return Fail(error, "a text of the version resource is not terminated");
        if (length == 0) break;
        version->texts.emplace_back(text, length);
        pos += length + 1;
    }
    return true;
}

}  // namespace

// Returns the first match, so of two properties with the same key only the first is decoded. The
// pointer is good until `properties` changes.
const ModuleProperty* PropertyList::Find(const char* key) const
{
    for (const ModuleProperty& p : properties)
        if (p.key == key) return &p;
    return nullptr;
}

std::string VersionResource::Value(const std::string& key) const
{
    // Asking for '=' right after the key keeps a mere prefix from matching: "File" does not find
    // "FileVersion=1". The size test comes first so that this index exists.
    for (const std::string& text : texts)
        if (text.size() > key.size() && text.compare(0, key.size(), key) == 0 &&
            text[key.size()] == '=')
            return text.substr(key.size() + 1);
    return "";
}

// The first list wins if a language occurs twice; the pointer leads into `propertyLists`.
const PropertyList* ModuleDescription::ForLanguage(int32_t language) const
{
    for (const PropertyList& list : propertyLists)
        if (list.language == language) return &list;
    return nullptr;
}

bool ParseModuleResources(const uint8_t* data, size_t size, ModuleDescription* out,
                          std::string* error)
{
    *out = ModuleDescription{};
    size_t pos = 0;
    int index = 0;
    // Each successful NextItem moves `pos` on by at least a record head, so the loop ends.
    while (pos < size) {
        ++index;
        const uint8_t* head = nullptr;
        const uint8_t* body = nullptr;
        size_t length = 0;
        if (!NextItem(data, size, &pos, &head, &body, &length))
            return Fail(error, "resource record " + std::to_string(index) +
                                   " runs past the end of the section");
        const std::string type = FourCC(head);
        const int32_t id = static_cast<int32_t>(Get32(head + 4));
        const int32_t language = static_cast<int32_t>(Get32(head + 8));
        if (type == kResourceTypeProperties && id == kPropertiesResourceId) {
            // Parsed into a local first, so `propertyLists` only ever receives lists that passed
            // every check.
            PropertyList list;
            if (!ParsePropertyList(language, body, length, &list, error)) return false;
            out->propertyLists.push_back(std::move(list));
        } else if (type == kResourceTypeVersion && id == kVersionResourceId) {
            if (out->hasVersion) return Fail(error, "the section holds two version resources");
            if (!ParseVersion(body, length, &out->version, error)) return false;
            // Set only after the parse succeeds; the version itself is filled in place and may be
            // incomplete while this is false.
            out->hasVersion = true;
        }
        // Records of other types are not ours to judge and are skipped.
    }
    // An empty section also ends here. A version resource, by contrast, may be absent.
    if (out->propertyLists.empty()) return Fail(error, "the section holds no property list");
    return true;
}

bool ReadModuleDescription(const std::string& path, ModuleDescription* out, std::string* error)
{
    std::vector<uint8_t> section;
    if (!ReadElfSection(path, kResourceSectionName, &section, error)) return false;
    return ParseModuleResources(section.data(), section.size(), out, error);
}

std::string VersionWordText(uint32_t version)
{
    const uint32_t major = version >> kModuleVersionMajorShift;
    // Four bits, so 0 to 15; the 15 bits below are left out of the text. The word 1146880 is 2 <<
    // 19 plus 3 << 15 and gives "2.3".
    const uint32_t minor = (version >> 15) & 0xFu;
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string LanguageName(int32_t language)
{
    switch (language) {
        case kLanguageEnglishUS:
            return "English (US)";
        case kLanguageFrench:
            return "French";
        case kLanguageGerman:
            return "German";
        case kLanguageItalian:
            return "Italian";
        case kLanguageJapanese:
            return "Japanese";
        case kLanguageSpanish:
            return "Spanish";
        default:
            return "language " + std::to_string(language);
    }
}

}  // namespace quellor::host
