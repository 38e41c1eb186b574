// Which function a virtual call on an object reaches.
//
// The renderers inline their own pixel hooks into their span loops.  That
// is right only while a virtual call of the hook on the object would reach
// that very function: a class derived from a renderer that replaces a hook
// must get it called, and one that replaces nothing should keep the inlined
// loops.  The language cannot ask this, so the answer comes from the
// virtual tables as the Itanium C++ ABI lays them out (GCC and Clang on
// every platform this library is built for): a polymorphic object without
// virtual bases starts with the address of its class's table, and a
// pointer to a virtual member function holds the function's offset in that
// table.  Where the ABI is another, a slot is unknown and only the exact
// class counts as the same.
#ifndef DEFORM_SHARDS_VIRTUAL_TABLE_H
#define DEFORM_SHARDS_VIRTUAL_TABLE_H

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace Deform {

using TVirtualTable = const void* const*;

// The table the object's virtual calls go through.  Taken in a
// constructor's body, it is the table of the class being constructed.
template <class C>
inline TVirtualTable VirtualTableOf(const C& object)
{
    static_assert(std::is_polymorphic<C>::value, "only polymorphic objects have a table");
    TVirtualTable table;
    std::memcpy(&table, reinterpret_cast<const unsigned char*>(&object), sizeof table);
    return table;
}

// The slot of a virtual member function in the tables of its class and of
// every class derived from it (single inheritance), or -1 when the pointer
// names no virtual function or the ABI is not known.
template <class C, class F>
inline ptrdiff_t VirtualSlot(F C::*member)
{
#if defined(__GXX_ABI_VERSION)
    struct {
        ptrdiff_t ptr, adj;
    } bits;
    static_assert(sizeof(member) == sizeof(bits), "a member function pointer is two words");
    std::memcpy(&bits, &member, sizeof bits);
#if defined(__arm__) || defined(__aarch64__)
    // ARM keeps the virtual flag in the adjustment, since code addresses
    // may be odd there.
    if ((bits.adj & 1) == 0) return -1;
    return bits.ptr / ptrdiff_t(sizeof(void*));
#else
    if ((bits.ptr & 1) == 0) return -1;
    return (bits.ptr - 1) / ptrdiff_t(sizeof(void*));
#endif
#else
    (void)member;
    return -1;
#endif
}

// Whether two tables call the same function through `slot`; for an unknown
// slot (-1), whether they are the same table.
inline bool SameInSlot(TVirtualTable a, TVirtualTable b, ptrdiff_t slot)
{
    return slot < 0 ? a == b : a[slot] == b[slot];
}

}  // namespace Deform

#endif  // DEFORM_SHARDS_VIRTUAL_TABLE_H
