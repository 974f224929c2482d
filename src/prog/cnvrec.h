// The per-library record conversion. One server database may serve several
// member libraries; records of some types then keep, beside their common
// fields, one sub-record per library (keyed by the library record's reference)
// with that library's own values. The read hook merges the current library's
// values into a received record's main fields; the write hook folds them back
// into the library's sub-record in a copy that is sent instead. The same hooks
// keep the per-library reference lists of type-203 records, the per-library
// texts of type-61 records, and flatten the reference trees of kinds '5' and
// '\\' before such records are sent.
//
// The hooks go into the database context's hook slots (prog/dbcontext.h) only
// in the multi-library loading mode; the program's own start-up never installs
// them. Everything they read comes from the record, the calling thread's
// database context (its library record), the default context (multi-library
// flag, document key) and the current descriptor.
//
// A check that fails raises the record layer's failed check with module code
// 0x4242 (conversion steps) or 0x0111 (the write hook and the reference-tree
// walk), source path "cnvrec", or 0x1212 and "cnvdoc" for the text copier.
#pragma once

#include <cstdint>

#include "lab/lab_record.h"

namespace qn {

inline constexpr uint32_t kCnvModuleCode = 0x4242;
inline constexpr uint32_t kCnvHookModuleCode = 0x0111;
inline constexpr uint32_t kCnvDocModuleCode = 0x1212;

// Record kinds and types the conversion tells apart.
inline constexpr uint8_t kCnvKindLibrary = '!';
inline constexpr uint8_t kCnvKind96 = 96;
inline constexpr uint8_t kCnvKind26 = 26;
inline constexpr uint8_t kCnvKindElement = 'v';  // its field count bounds the field map
inline constexpr uint8_t kCnvKindTree5 = '5';
inline constexpr uint8_t kCnvKindTreeBackslash = '\\';
inline constexpr uint8_t kCnvElementType = 202;   // a library's sub-record
inline constexpr uint8_t kCnvListsType = 203;     // per-library reference lists
inline constexpr uint8_t kCnvListType = 211;      // one library's lists in a type-203 record
inline constexpr uint8_t kCnvTextsType = 61;      // per-library texts
inline constexpr uint8_t kCnvTextElemType = 228;  // one library's texts in a type-61 record

// Results of cnvrec_write besides 0 (converted) and kCnvNothing:
//  1-38  moving a sub-record field of the main record into the library's
//        element: two codes per field (odd: an element cannot be stored in the
//        element, even: an element of the main record's field cannot be read);
//        type 45 uses 1-8, 156 9-16, 22 17-24, 40 25-30, 201 31-38, in the
//        order of the fields in the field map
//  39    the record cannot be copied
//  40-42 the library's own fold: an element of the holding field cannot be
//        read / the new element cannot be stored / it cannot be made
//  43-52 the shared-layer write (kCnvShared...)
//  53-56 the type-203 write (kCnvLists...)
//  57    a value other than a sub-record array cannot be moved or stored
inline constexpr int kCnvNothing = -1;
inline constexpr int kCnvNoCopy = 39;
inline constexpr int kCnvOwnUnreadable = 40;
inline constexpr int kCnvOwnNotStored = 41;
inline constexpr int kCnvOwnNotMade = 42;
inline constexpr int kCnvSharedUnreadable = 43;      // an element of the holding field
inline constexpr int kCnvSharedNotMade = 44;         // the new shared element
inline constexpr int kCnvSharedItemUnreadable = 45;  // an element of the shared list field
inline constexpr int kCnvSharedItemNotStored = 46;   // into the new element
inline constexpr int kCnvSharedItemNotKept = 47;     // back into the record
inline constexpr int kCnvSharedRefNotMoved = 48;     // the shared reference field
inline constexpr int kCnvSharedOwnUnreadable = 49;   // the library's own element (type 45)
inline constexpr int kCnvSharedValueNotMoved = 50;   // a type-45 value
inline constexpr int kCnvSharedNotStored = 51;       // the new element into the record
inline constexpr int kCnvSharedListNotKept = 52;     // the kept values of field 61 (type 45)
inline constexpr int kCnvListsUnreadable = 53;       // an element of field 59
inline constexpr int kCnvListsNotMade = 54;
inline constexpr int kCnvListsNotMoved = 55;
inline constexpr int kCnvListsNotStored = 56;        // the element or the rebuilt totals
inline constexpr int kCnvValueNotMoved = 57;

// The read hook: when the calling thread's database context holds a library
// record, cnvrec_read(handle, that record). The record is changed in place
// (the handle may hold a new buffer afterwards). Result 1.
int cnvrec_read_hook(LabHandle* handle);

// The write hook: the buffer to send for the handle's record. The handle's own
// buffer when nothing is converted (or the calling thread's context holds no
// library record); a converted copy otherwise; null when the conversion failed
// (the handle is then unchanged and nothing is to be sent). With `replace` a
// converted copy also replaces the handle's buffer (the old one is freed);
// without it the handle keeps its buffer and the caller frees the returned copy
// (rec_free) after sending whenever it differs from the handle's buffer.
uint8_t* cnvrec_write_hook(LabHandle* handle, int replace);

// The read conversion of the record with the library record `library`.
void cnvrec_read(LabHandle* record, const LabHandle* library);

// The write conversion: kCnvNothing (the handle keeps its buffer), 0 (the
// handle now holds a converted copy) or a positive code (failed; the handle
// holds the partly converted copy). Whenever the handle gets a copy, its
// previous buffer passes to *original (the caller frees it), or is freed when
// original is null.
int cnvrec_write(LabHandle* record, const LabHandle* library, uint8_t** original = nullptr);

// True when the record holds any main field of its column of the per-library
// field map (column by kind '!', type 45, kind 96 or kind 26; false for other
// records).
bool cnvrec_has_lib_fields(const LabHandle* record);

// Copies text field s of the source into field t of the target, by the type of
// s: a text (0x4100) or a text array (0xC100, elements joined by 0x0E); an
// absent source value deletes t. Another type is a failed check (0x1212) and
// copies nothing. Result: 1 copied or deleted, -1 nothing to change, 0 failed.
int cnvdoc_copy_text(const LabHandle* source, unsigned s, LabHandle* target, unsigned t);

}  // namespace qn
