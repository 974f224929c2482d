// The options of a HunMARC export (`CExpConfig`): which linked records and
// copies are followed, which fields may be written, where field 040 $a comes
// from, HunMARC or MARC21 output, and per record type or kind which Quenrel
// fields are selected.
//
// The options arrive either as one 32-bit flag word (SetOptionFlags, called by
// the conversion engine's SetOptions) or as the lines of an export
// configuration text, read one at a time by ParseLine. The conversion engine
// derives from this class and reads the option fields while it converts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/dbdesc.h"
#include "common/dref.h"
#include "hunmarc/baseconfig.h"

namespace qn {

namespace qnexport {

// The kinds of line of an export configuration text; each but the first is
// the keyword of the same position in CExpConfig's keyword table.
enum TExpCfgLineType : int {
  ltFieldList = 0,    // a list of field names of the open block
  ltLinked,           // "Hivatkozott:"
  ltPurpose,          // "Cel:"
  ltComment,          // "Megjegyzes:"
  ltCodeSet,          // "Kodkeszlet:"
  ltTypeBlock,        // "&d "
  ltKindBlock,        // "&r "
  ltNonStandard,      // "Szabvanytalan:"
  ltCopies,           // "PeldanytIs:"
  ltOwnCopies,        // "SajatPld:"
  ltForeignCopies,    // "KszrPeldany:"
  ltCopyByField,      // "DefPeldany"
  ltSpecialCopies,    // "Specpeldany:"
  ltMokkaExport,      // "MokkaExport:"
  ltCorvinaCopies,    // "CorvinaPeldany:"
  ltUseId040,         // "Abazon:"
  ltRecordIds,        // "RecAzon:"
  ltRereadY,          // "Miszje:"
  ltMarcType,         // "MarcTipus:"
};

}  // namespace qnexport

// Bits of the option flag word.
inline constexpr uint32_t kExpCopies = 0x0001;
inline constexpr uint32_t kExpOwnCopies = 0x0002;
inline constexpr uint32_t kExpForeignCopies = 0x0004;
inline constexpr uint32_t kExpCopyByField = 0x0008;
inline constexpr uint32_t kExpSpecialCopies = 0x0010;
inline constexpr uint32_t kExpMokkaExport = 0x0020;
inline constexpr uint32_t kExpCorvinaCopies = 0x0040;
inline constexpr uint32_t kExpNonStandard = 0x0080;
inline constexpr uint32_t kExpLinkedRecords = 0x0100;
inline constexpr uint32_t kExpParentRecords = 0x0200;
inline constexpr uint32_t kExpUseId040 = 0x0400;
inline constexpr uint32_t kExpUseId040b = 0x0800;
inline constexpr uint32_t kExpRecordIds = 0x1000;
inline constexpr uint32_t kExpRereadY = 0x2000;
inline constexpr uint32_t kExpMarc21 = 0x4000;
// MARC21 output is on when either of these bits is set.
inline constexpr uint32_t kExpMarc21Bits = kExpMarc21 | kExpCorvinaCopies;

// Field numbers (and record types and kinds) a selection can name.
inline constexpr size_t kExpFieldSlots = 300;
// One signed byte per field number: 1 selected, -1 excluded, 0 not mentioned.
using TFieldMask = std::array<int8_t, kExpFieldSlots>;

// The field-selection state of the configuration parser.
struct TActDataBase {
  int16_t typeIndex = -1;  // record type of the open "&d " block; -1 none
  int16_t kindIndex = -1;  // record kind of the open "&r " block; -1 none
  // The field names of the block's kind and of the common kind '/', by field
  // number minus the first field number (null where the descriptor has none).
  // They point into `descriptor`, which they keep alive.
  std::vector<const char*> fieldNames;
  std::vector<const char*> generalNames;
  int32_t firstField = 0;
  int32_t fieldCount = 0;
  int32_t generalFirst = 0;
  int32_t lineCount = 0;  // field-list lines seen in the open block
  std::array<std::unique_ptr<TFieldMask>, kExpFieldSlots> typeMasks;
  std::array<std::unique_ptr<TFieldMask>, kExpFieldSlots> kindMasks;
  DbDescriptorPtr descriptor;
};

// The option flags. A field is on when it is not 0; SetOptionFlags leaves in
// each the value of its bit, the parser sets 1.
struct TExpConfigData {
  uint32_t linkedRecords = 1;  // the linked-record walk
  uint32_t parentRecords = 1;  // the parent step
  uint32_t nonStandard = 0;    // fields flagged non-standard are written
  uint32_t copies = 0;         // copy records are followed at all
  uint32_t ownCopies = 0;      // the library's own copies
  uint32_t foreignCopies = 0;  // other libraries' copies
  uint32_t copyByField = 0;    // copies selected by a field value
  uint32_t specialCopies = 0;
  uint32_t mokkaExport = 0;
  uint32_t corvinaCopies = 0;
  uint32_t useId040 = 0;   // 040 $a from the first library identity text
  uint32_t rereadY = 0;    // the record named by field 'Y' is converted instead
  uint32_t useId040b = 0;  // 040 $a from the second identity text
  uint32_t recordIds = 0;  // $0 subfields of references; 653/654 $a not repeatable
  int32_t copyField = 0;   // the field compared by the copy selection
  Dref copyValue{};        // the reference that field must hold
  uint32_t marc21 = 0;     // MARC21 output instead of HunMARC

  // Copies the bits of a flag word into the option fields (copyField and
  // copyValue are not part of it and stay).
  void SetOptionFlags(uint32_t flags);
};

class CExpConfig : public TBaseConfig<qnexport::TExpCfgLineType, TActDataBase>,
                   public TExpConfigData {
 public:
  CExpConfig() = default;
  ~CExpConfig() override = default;

  // Parses `line`: 1 for a "Cel:" line, 2 for a "Megjegyzes:" line, -1 when
  // the line reported an error, 0 otherwise.
  int ParseLine() override;
  // False, with error 311, when a block is open and no field-list line came
  // since it opened (the line count is then reset); true otherwise.
  bool CheckEnd() override;
  // Makes the option flags agree with each other (rereadY first, then
  // mokkaExport, then marc21, then the copy options).
  void ApplyDefaults() override;

  // The field number of a name of the open block's kind, else of the common
  // kind '/'; -1 when neither has it.
  int FieldNameIndex(const std::string& name) const;

  // The mask of a record type or kind; null when no block named it.
  const TFieldMask* TypeMask(unsigned type) const;
  const TFieldMask* KindMask(unsigned kind) const;

 private:
  void OpenBlock(bool by_type);
  bool ParseFieldList();
  bool ParseCopyByField();
  void SetYes(uint32_t& flag) const;
};

}  // namespace qn
