// Symbol visibility: the library is built with hidden visibility, and only what is marked
// TALVEX_EXPORT appears in the shared library's dynamic symbol table.
#ifndef TALVEX_COMMON_EXPORT_H
#define TALVEX_COMMON_EXPORT_H

#define TALVEX_EXPORT __attribute__((visibility("default")))

#endif
