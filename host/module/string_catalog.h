// The host's side of a module's localised-text table.
//
// At `openStrings` the host replaces the module's StringTable reference by
// a catalog of its own; `getString` and `closeStrings` accept only catalogs
// that are open, so a stale or foreign reference is refused instead of being
// followed.
#ifndef QUELLOR_HOST_MODULE_STRING_CATALOG_H
#define QUELLOR_HOST_MODULE_STRING_CATALOG_H

#include <cstdint>

#include "effect/host_abi.h"

namespace quellor::host {

// Most entries a table may declare; a larger count is taken as damage.
constexpr int32_t kMaxStringEntries = 4096;

// Result of OpenStringCatalog for a null word or a table that cannot be read.
constexpr int32_t kStringsBadTable = -1;

// `openStrings`: *referenceWord holds the module's table.  Replaces it by a
// new open catalog over that table and returns 0; returns kStringsBadTable
// (word unchanged) for a null word, a null table or a table whose entry
// count is outside 1 .. kMaxStringEntries, and 4 when memory runs out.
// `kind` is not examined.  The table must stay valid until the catalog is
// closed (it is the module's static data).
int32_t OpenStringCatalog(void** referenceWord, int32_t kind);

// `getString`: the text of entry `index` after its first '=' (the whole text
// if it has none).  Null for a reference that is not an open catalog, an
// index outside the table or an entry at or after the end entry.  The text
// belongs to the module and stays valid while it is loaded.
const char* CatalogString(void* reference, int32_t index, int32_t reserved1, int32_t reserved2);

// `closeStrings`: closes the catalog in *referenceWord and sets the word to
// null.  A word that does not hold an open catalog is left alone.  Returns 0.
int32_t CloseStringCatalog(void** referenceWord);

// Number of catalogs open in the process (for checks that nothing leaks).
int32_t OpenCatalogCount();

}  // namespace quellor::host

#endif  // QUELLOR_HOST_MODULE_STRING_CATALOG_H
