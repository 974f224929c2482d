// Name tables of the packet codes, server error codes and object kinds.
#include "cltnet/pcodes.h"

#include <strings.h>

#include <cstddef>
#include <iterator>

namespace qn {
namespace {

// Turns numeric packet codes, server error codes and object kinds into readable names, and object
// kind names back into numbers. A packet code is split into an answer bit, a group and an index:
// the group picks a NameTable and the index a string in it. Error codes index one of three arrays
// by offset, while object kinds are found by scanning rows. The tables are constant data, so the
// lookups share no changing state and can be called in any order. Numbers without an entry give a
// fixed fallback text, never a null pointer.
struct NameTable {
  size_t count;
  const char* const* names;
};

// The position is the low byte of the code, so entries must not be reordered or removed: 0x0012
// has index 18 and gives srThFilter.
constexpr const char* kRequests0[] = {
    "rp0Th", "srThItem", "srThKill", "srThItemOp",
    "srThThOp", "srThNew", "srThLimit", "srThGetInfo",
    "__srThCopy", "__srThMoveOut", "__srThMoveIn", "srThIndexFile",
    "srThLife", "srThProj", "__srThFilter_v1", "srThSort",
    "xxContOp", "xxThProj", "srThFilter", "srThKillItem",
    "srSetThOwner", "srThFilterEx", "srThLifeEx", "srTh+1",
    "srTh+2",
};

// Chosen by a high byte of 1: 0x0110 splits into group 1 and index 16, which is srKillPck.
constexpr const char* kRequests1[] = {
    "rp0Sys", "srReadMod", "srSetProg", "srDelProg",
    "srLogIn", "srLogOut", "srSendMsg", "srProgExist",
    "__srBatch", "srTrBegin", "srTrEnd", "srTest",
    "srTrAbort", "srAskMod", "srSrvInfo", "__srWwwInfo",
    "srKillPck", "__srMokkaSearch", "__srMokkaList", "__srMokkaRec",
    "__srMokkaSend", "xxGetWinMod", "srQCompile", "srQRun",
    "xxInternalRequest", "xxDestroyRequest", "srQNop", "srFeatureOp",
    "srNotice", "srProgOutRequest", "srSetChatUser", "srGetChatUsers",
    "srStoreSet", "srLoadSet", "srQueryFields", "srPostMessage",
    "srReadFile", "srEnvelope", "srSys+1", "srSys+2",
};

// Index 0 is an ordinary name here, without the rp0 entry that opens the other request tables:
// 0x0200 is srNewRec.
constexpr const char* kRequests2[] = {
    "srNewRec", "srWriteRec", "srReadRec", "srChangeRec",
    "srDelRec", "srWriteAuto", "srSenderUnl", "srKeyList",
    "_srUnlck", "srSendAlRec", "srChgLocks", "_srFlushDb",
    "srTranz", "srWriteAuto2", "_srFlushJournal", "srKeyListEx",
    "srDat+1", "srDat+2",
};

// The last index with a name is 24; 0x0319 has index 25 and gets the INVALID text.
constexpr const char* kRequests3[] = {
    "rp0Idx", "srFindKeyRec", "srGetExpKeys_old", "srGetExpPerc_old",
    "xxContSrch", "srOrFindKey", "srIdxInfo", "xxGetProjKey",
    "xxFindProjR", "__srAskKey", "srFindKapcs", "srOrFindKapcs",
    "xxFind", "xxFindKapcs", "srGetExpKeys", "srGetExpPerc",
    "xxContExp", "srGetExpConnKeys", "srGetExpConnPerc", "srCountKeys",
    "srOrCountKeys", "srIdx+1", "srIdx+2", "srIdx+3",
    "srIdx+4",
};

constexpr const char* kRequests4[] = {
    "rp0Prt", "srPttFiles", "srPttPck", "srBasList",
    "srBasProg", "srPrt+1", "srPrt+2",
};

// Answers need tables of their own because the same group and index name something else once the
// top bit is set: 0x0002 is srThKill, 0x8002 is apThNew.
constexpr const char* kAnswers0[] = {
    "ap0Th", "apThItem", "apThNew", "apThMod",
    "apThInfo", "apTh+1", "apTh+2",
};

constexpr const char* kAnswers1[] = {
    "ap0Sys", "apCancel", "apModBody", "apModTbl",
    "__apDbNotFnd", "__apDbOk", "__apCritErr", "apSendMsg",
    "apModOk", "__apAskProg", "apSrvInfo", "apWwwInfo",
    "apSetProg", "__apMokkaList", "__apMokkaRec", "__apMokkaSend",
    "apWinModule", "apQCode", "apQNop", "apFeatureOp",
    "apChatUsers", "apQProfile", "apQCompileError", "apQueryFields",
    "apMailNotification", "apReadFile", "apEnvelope", "apSys+1",
    "apSys+2",
};

constexpr const char* kAnswers2[] = {
    "apRecord", "apLockMsg", "apOk", "apRecStr",
    "apKeyList", "apNewRec", "apAliasRec", "apChgRec",
    "apChgFld", "apDat+1", "apDat+2", "apDat+3",
    "apDat+4",
};

constexpr const char* kAnswers3[] = {
    "ap0Idx", "apExpKeys_old", "apManyRecs", "apKeyNotFnd",
    "apWorkSt", "apIdxInfo", "apAskKey", "apExpKeys",
    "apCountKeys", "apIdx+1", "apIdx+2", "apIdx+3",
    "apIdx+4",
};

constexpr const char* kAnswers4[] = {
    "ap0Prt", "apPttFile", "apPttPck", "apPttCancel",
    "apBasProg", "apBasCancel", "apPrt+1", "apPrt+2",
};

// The position is the group number, so the order is fixed. The count comes from the array itself,
// which keeps the bounds test right when a name is added.
constexpr NameTable kRequestGroups[] = {
    {std::size(kRequests0), kRequests0},
    {std::size(kRequests1), kRequests1},
    {std::size(kRequests2), kRequests2},
    {std::size(kRequests3), kRequests3},
    {std::size(kRequests4), kRequests4},
};

// Indexed by bits 8 to 14 of the code: 0x8203 selects kAnswers2 and its index 3, apRecStr.
constexpr NameTable kAnswerGroups[] = {
    {std::size(kAnswers0), kAnswers0},
    {std::size(kAnswers1), kAnswers1},
    {std::size(kAnswers2), kAnswers2},
    {std::size(kAnswers3), kAnswers3},
    {std::size(kAnswers4), kAnswers4},
};

// Indexed by the code itself, 0 to 72. Code 73 has no name; one entry appended here would name it,
// and a second would take 74 away from kErrors74, which is searched later.
constexpr const char* kErrors0[] = {
    "errNothing", "QNFILE_BAD_FUNC", "QNFILE_NO_FILE", "QNFILE_NO_PATH",
    "QNFILE_NO_HANDLE", "QNFILE_ACCESS", "QNFILE_BAD_HANDLE", "QNFILE_MEM_ERR",
    "QNFILE_NO_MEM", "QNFILE_BAD_ADDR", "QNFILE_BAD_ENV", "QNFILE_BAD_FORMAT",
    "QNFILE_ACCESS_MODE", "QNFILE_BAD_DATA", "QNFILE_LOCKERR", "QNFILE_BAD_DRIVE",
    "QNFILE_CURR_DIR", "QNFILE_SAME_DEV", "QNFILE_NO_MORE", "QNFILE_PROTECTED",
    "QNFILE_BAD_UNIT", "QNFILE_NOT_READY", "QNFILE_COMMAND", "QNFILE_DATA_ERR",
    "QNFILE_REQUEST", "QNFILE_SEEK_ERR", "QNFILE_MEDIA", "QNFILE_SECTOR",
    "QNFILE_PAPER_OUT", "QNFILE_WRITE_ERR", "QNFILE_READ_ERR", "QNFILE_GENERAL",
    "QNFILE_EXIST", "QNFILE_OTHER_ERR", "QNFILE_MAX_ERRNO", "ERR_WRITE_PROT",
    "BAD_HOLE_TBL", "BAD_HOLE_CHAIN", "BAD_RECORD_HDR", "BAD_RECORD_END",
    "BAD_RECORD_ID", "BAD_HOLE_SIZE", "XREF_NOT_FOUND", "XREF_EXP_ERR",
    "XREF_FREE_ERR", "XREF_READ_ERR", "XREF_WRITE_ERR", "XREF_IDX_BIG",
    "XREF_DIFF_HDR", "XREF_TBL_BIG", "INV_REC_NUM", "BAD_REC_SEGM",
    "NO_MORE_REC", "BAD_NEXT_CHAIN", "BAD_PREV_CHAIN", "BAD_NEXT_HOLE",
    "BAD_PREV_HOLE", "LOST_HOLE_CHAIN", "LOST_RECORD", "BAD_PREV_END",
    "BAD_DATA_POS", "BAD_DATA_SIZE", "READ_OVER_EOF", "FAB_EOF",
    "BAD_VFILE", "INV_FILE_NO", "TOO_MANY_FILES", "INV_FILE_TYPE",
    "MAX_FILE_NO_ERRNO", "INV_LOG_FILE_NO", "LOG_FILE_EXIST", "BAD_ACCESS_CODE",
    "FILE_CLOSED",
};

// The code is the position plus 74, covering 74 to 160: KEY_NOT_FOUND at position 9 is 83. A name
// inserted in the middle would shift the codes of those after it.
constexpr const char* kErrors74[] = {
    "NO_LOCK_MEM", "TOO_MANY_LOCK", "WRITE_LOCK_NEED", "INV_LOCK_REQ",
    "REC_WRITE_LOCKED", "RECORD_CHANGED", "RECORD_DELETED", "REC_BAD_VERSION",
    "LOCK_DELETED", "KEY_NOT_FOUND", "KEY_EXIST", "KEY_PROC_ERR",
    "OTHER_NDX_ERR", "erDEPTH_LIMIT_EXCEED", "erREAD_MR", "erREC_TYPE",
    "erMAIN_FIELD", "erEMPTY_SZELET", "MAX_ALIAS_ERRNO", "MAX_FAB_ERRNO",
    "errBadModuleBody", "errNoUser", "errBadDfile", "errQuitPrinting",
    "errPrinterNotWorking", "errSerialNotWorking", "errNoPrinterDef", "errManyRecs",
    "errFloatingPoint", "errNoModuleName", "errCriticalError", "errFileError",
    "errSameRec", "errReferencedRecord", "errJournal", "errDbDescLoad",
    "errBadDbase", "errDbVersion", "errTooManyRecs", "errBadRecord",
    "errDiskFull", "errSameFile", "errSyntax", "errDfName",
    "errIfName", "errRtName", "errFldName", "errNoNames",
    "errFldNum", "errSxNoDef", "errSxNoUse", "errSxKill",
    "errTooMany", "errParUse", "errNoHx", "errFldType",
    "errDbFlush", "errInvTrItem", "errParNum", "errInvSerReq",
    "errXMemErr", "errCacheRunning", "errCacheErr", "errCacheCanceled",
    "errTranzRaceCritErr", "errErrInTranz", "errChatError", "_errNoMokka",
    "errFieldRequired", "errBadInputFormat", "errInvalidOperation", "errBadKerdVersion",
    "errModRecord", "errRepRequired", "errOutOfRange", "errFldEmpty",
    "errQueryRecord", "errNotRepeatable", "errThCheck", "errThCheck2",
    "errThCheck3", "errThCheck4", "errThCheck5", "errThCheck6",
    "errThCheck7", "errThCheck8", "RECORD_REF_CHANGED",
};

// Covers 201 to 221, so errTimeOut at position 2 is 203. Codes 161 to 200 fall between the tables
// and have no name.
constexpr const char* kErrors201[] = {
    "errNoMem", "errNoServer", "errTimeOut", "errBadModuleName",
    "errDownTime10", "errDownTime5", "errServerDown", "errOther",
    "errInternalMem", "errNewServer", "errMaxUser", "errCritical",
    "errBadDate", "errProgVer", "errOtherServer", "errBadPacket",
    "errUnwanted", "errOtherServerStarted", "errAborted", "errDrefIsNull",
    "errInvalidParameter",
};

// The number is stored beside the name because the kinds have gaps, such as 4107, so a position
// could not stand for the kind.
struct KindRow {
  uint32_t kind;
  const char* name;
};

constexpr KindRow kKinds[] = {
    {4098, "otText"},
    {4102, "otButton"},
    {4103, "otCheck"},
    {4104, "otRadio"},
    {4105, "otExpand"},
    {4106, "otInput"},
    {4108, "otLabel"},
    {4114, "otProgram"},
    {4116, "otEdit"},
    {4117, "otChoose"},
    {4118, "otForm"},
    {4119, "otFill"},
    {4120, "otObj"},
    {4122, "otClock"},
    {4124, "otRepLine"},
    {4125, "otRepExp"},
    {4126, "otOutput"},
    {4127, "otBrowse"},
    {4135, "otManager"},
};

}  // namespace

// Bit 15 separates answers from requests, and both sides check group and index against the tables
// before reading them. The result points to static text that the caller must not free.
const char* PacketName(uint16_t code) {
  const unsigned index = code & 0xFF;
  if (code & 0x8000) {
    // These two answer codes are compared whole, before the split, so they get their names
    // whatever the group tables hold.
    if (code == saError) return "saError";
    if (code == saNoMem) return "saNoMem";
    // The mask drops the answer bit, which the shift leaves at bit 7: 0x8101 gives 0x81, then
    // group 1, and index 1 is apCancel.
    const unsigned group = (code >> 8) & 0x7F;
    if (group < std::size(kAnswerGroups) && index < kAnswerGroups[group].count)
      return kAnswerGroups[group].names[index];
    return "INVALID AnswerPacket";
  }
  // Bit 15 is clear on this path, so the shift alone gives the group.
  const unsigned group = code >> 8;
  if (group < std::size(kRequestGroups) && index < kRequestGroups[group].count)
    return kRequestGroups[group].names[index];
  return "INVALID RequestPacket";
}

// Tries the three ranges in ascending order. Each later range tests its lower bound before
// subtracting, so the index cannot wrap below zero.
const char* ErrorName(uint16_t code) {
  if (code < std::size(kErrors0)) return kErrors0[code];
  if (code >= 74 && code < 74 + std::size(kErrors74)) return kErrors74[code - 74];
  if (code >= 201 && code < 201 + std::size(kErrors201)) return kErrors201[code - 201];
  return "ERROR_UNKNOWN";
}

const char* ObjectTypeName(uint32_t kind) {
  for (const auto& row : kKinds)
    if (row.kind == kind) return row.name;
  return "<unknown>";
}

// The reverse of ObjectTypeName, ignoring case: "OTBUTTON" gives 4102.
uint32_t ObjectTypeByName(std::string_view name) {
  for (const auto& row : kKinds) {
    const std::string_view n(row.name);
    // Equal lengths are required first, so a mere prefix such as "otRep" does not match, and the
    // comparison stays inside a name that need not end in NUL.
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0)
      return row.kind;
  }
  // No row has kind 0, so 0 can only mean an unknown name; an empty name ends here too.
  return 0;
}

}  // namespace qn
