/*
 * Wraps a module's string table in a heap object and keeps the addresses of the open ones in a
 * process-wide set. Opening swaps the caller's table pointer for such an address; lookup and
 * closing search the set for the address before reading through it. One mutex guards the set.
 */
#include "host/module/string_catalog.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace quellor::host {

namespace {

struct Catalog {
    const StringTable* table;
};

// The open catalogs.  A reference is looked up here before it is followed.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<const Catalog*>& Registry()
{
    static std::set<const Catalog*> open;
    return open;
}

// The caller must hold RegistryMutex. Only the address is compared, so a null or dangling pointer
// may be passed.
bool IsOpen(const Catalog* catalog) { return Registry().count(catalog) != 0; }

}  // namespace

int32_t OpenStringCatalog(void** referenceWord, int32_t /*kind*/)
{
    if (referenceWord == nullptr || *referenceWord == nullptr) return kStringsBadTable;
    const auto* table = static_cast<const StringTable*>(*referenceWord);
    if (table->entries == nullptr || table->entryCount < 1 || table->entryCount > kMaxStringEntries)
        return kStringsBadTable;
    auto* catalog = new (std::nothrow) Catalog{table};
    if (catalog == nullptr) return kResultOutOfMemory;
    // Locking and inserting can throw; the word is written only after both succeed, so on failure
    // it still holds the table.
    try {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry().insert(catalog);
    } catch (...) {
        delete catalog;
        return kResultOutOfMemory;
    }
    *referenceWord = catalog;
    return 0;
}

const char* CatalogString(void* reference, int32_t index, int32_t, int32_t)
{
    const auto* catalog = static_cast<const Catalog*>(reference);
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // The lock stays held until the return, so no close can delete the catalog while its table is
    // read.
    if (!IsOpen(catalog) || index < 0 || index >= catalog->table->entryCount) return nullptr;
    // The entries before the index must all be texts: the end entry (a null
    // text) closes the table even where the count says more.
    for (int32_t i = 0; i <= index; ++i)
        if (catalog->table->entries[i].text == nullptr) return nullptr;
    const char* text = catalog->table->entries[index].text;
    // For "OK=Accept=Yes" this yields "Accept=Yes".
    const char* equals = std::strchr(text, '=');
    return equals != nullptr ? equals + 1 : text;
}

int32_t CloseStringCatalog(void** referenceWord)
{
    if (referenceWord == nullptr) return 0;
    const auto* catalog = static_cast<const Catalog*>(*referenceWord);
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        if (!IsOpen(catalog)) return 0;
        Registry().erase(catalog);
    }
    // Already out of the set, so no lookup can reach it now.
    delete catalog;
    *referenceWord = nullptr;
    return 0;
}

int32_t OpenCatalogCount()
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return static_cast<int32_t>(Registry().size());
}

}  // namespace quellor::host
