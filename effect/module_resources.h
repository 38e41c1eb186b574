/*
 * Layout of the module's descriptive resources.
 *
 * A host reads these from the module file without loading it: they sit in
 * the ELF section named kResourceSectionName as a sequence of records, each
 *
 *     char type[4]; int32_t id; int32_t language; uint32_t length;
 *     then `length` data bytes, padded with zero bytes to a multiple of 4.
 *
 * The section holds exactly kPropertyLanguageCount property-list records
 * (type kResourceTypeProperties, id kPropertiesResourceId, languages in the
 * order of kPropertyLanguages) and then one version record (type
 * kResourceTypeVersion, id kVersionResourceId, language kLanguageEnglishUS).
 *
 * A property list is a 10-byte header (int16 version, int32 0, int32 count;
 * not padded) followed by kPropertyCount properties, each
 *
 *     char vendor[4]; char key[4]; int32_t id (0); uint32_t length;
 *     then `length` data bytes, padded on their own to a multiple of 4.
 *
 * `length` never counts padding.  A length-prefixed text is one byte
 * counting the bytes of the text (UTF-8), the bytes, and for the name and
 * the category one zero byte.  The six copies differ only in name and
 * category.
 *
 * The version record holds six uint16 (file version 1, 0, 96, 0; language;
 * code page), then zero-terminated "key=value" texts, the first being
 * "InternalName=...", closed by an empty text (one zero byte).
 *
 * Four-character codes are stored without terminator in the file; the
 * arrays below carry one only to be usable as C strings.  All integers are
 * little-endian.  Plain C, so that any host's reader can include it.
 */
#ifndef QUELLOR_EFFECT_MODULE_RESOURCES_H
#define QUELLOR_EFFECT_MODULE_RESOURCES_H

#include <stdint.h>

/* Usable in C++ constant expressions, plain constants in C. */
#ifdef __cplusplus
#define QUELLOR_RESOURCE_CONSTANT static constexpr
#else
#define QUELLOR_RESOURCE_CONSTANT static const
#endif

#ifdef __cplusplus
extern "C" {
#endif

QUELLOR_RESOURCE_CONSTANT char kResourceSectionName[] = ".nimbo_resources";

/* Record types. */
QUELLOR_RESOURCE_CONSTANT char kResourceTypeProperties[5] = "PROP";
QUELLOR_RESOURCE_CONSTANT char kResourceTypeVersion[5] = "VERS";

enum {
    kResourceRecordHeaderSize = 16, /* type, id, language, length */
    kPropertyListHeaderSize = 10,   /* version, 0, count */
    kPropertyHeaderSize = 16,       /* vendor, key, id, length */
    kResourceAlignment = 4          /* every data part is padded to this */
};

enum { kPropertiesResourceId = 16000, kVersionResourceId = 1 };

/* Language ids of the property-list copies. */
enum {
    kLanguageEnglishUS = 1033,
    kLanguageFrench = 1036,
    kLanguageGerman = 1031,
    kLanguageItalian = 1040,
    kLanguageJapanese = 1041,
    kLanguageSpanish = 1034
};

enum { kPropertyLanguageCount = 6 };

/* The order of the copies in the section. */
QUELLOR_RESOURCE_CONSTANT int32_t kPropertyLanguages[kPropertyLanguageCount] = {
    kLanguageEnglishUS, kLanguageFrench,   kLanguageGerman,
    kLanguageItalian,   kLanguageJapanese, kLanguageSpanish};

/* Property-list header values. */
enum { kPropertyListVersion = 1, kPropertyCount = 11 };

/* Vendor signature of every property. */
QUELLOR_RESOURCE_CONSTANT char kPropertyVendor[5] = "TRVX";

/* Property keys, in the order of the list, and their indices. */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyKind[5] = "kind";        /* data: kPropertyKindEffect */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyName[5] = "name";        /* length-prefixed, zero byte */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyCategory[5] = "catg";    /* length-prefixed, zero byte */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyEntryPoint[5] = "wx86";  /* "main", 8 bytes */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyListVersion[5] = "pver"; /* int32 */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyHostVersion[5] = "hver"; /* int16 major, int16 minor */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyEffectVersion[5] = "ever"; /* uint32 version word */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyInfoFlags[5] = "info";     /* int16 */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyGlobalOptions[5] = "gopt"; /* uint32 */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyMatchName[5] = "mnam";     /* length-prefixed only */
QUELLOR_RESOURCE_CONSTANT char kPropertyKeyEffectFlags[5] = "eflg";   /* int32 */

enum {
    kPropertyIndexKind = 0,
    kPropertyIndexName,
    kPropertyIndexCategory,
    kPropertyIndexEntryPoint,
    kPropertyIndexListVersion,
    kPropertyIndexHostVersion,
    kPropertyIndexEffectVersion,
    kPropertyIndexInfoFlags,
    kPropertyIndexGlobalOptions,
    kPropertyIndexMatchName,
    kPropertyIndexEffectFlags
};

QUELLOR_RESOURCE_CONSTANT char kPropertyKindEffect[5] = "efct";
QUELLOR_RESOURCE_CONSTANT char kPropertyEntryPointName[] = "main";
enum { kPropertyEntryPointSize = 8 };

/* Property values (the same in all copies except name and category). */
enum {
    kPropertyListVersionValue = 2,
    kPropertyHostVersionMajor = 12,
    kPropertyHostVersionMinor = 12,
    kPropertyInfoFlagsValue = 0,
    kPropertyEffectFlagsValue = 0
};

/* The module's version word: version 1.0, the major version standing from
 * bit 19 upward.  Also what global set-up puts in the reply's `version`. */
#define QUELLOR_MODULE_VERSION 0x00080000u
enum { kModuleVersionMajorShift = 19 };

/* Global option flags: the module renders 16-bit layers (the same bit that
 * global set-up sets in the reply's flags). */
#define QUELLOR_GLOBAL_OPTIONS 0x02000000u

QUELLOR_RESOURCE_CONSTANT char kPropertyMatchName[] = "Tarvix Quellor";

/* Version record values. */
enum {
    kFileVersion0 = 1,
    kFileVersion1 = 0,
    kFileVersion2 = 96,
    kFileVersion3 = 0,
    kVersionLanguage = kLanguageEnglishUS,
    kVersionCodePage = 1252,
    kVersionTextCount = 6
};

#ifdef __cplusplus
}
#endif

#endif /* QUELLOR_EFFECT_MODULE_RESOURCES_H */
