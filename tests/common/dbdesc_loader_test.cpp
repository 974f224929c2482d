// The descriptor module loader: the committed sample module, malformed
// images, the module name rules, the debug lines and the 16-bit relocation.
#include "common/dbdesc_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/pe_image_writer.h"
#include "support/scoped_env.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::PeImageWriter;

// Absolute, so that it still resolves while a test has changed the current folder.
const std::string kSampleModule = std::string(QNZ_SOURCE_DIR) + "/tests/fixtures/dbdesc/qnsample.dxm";

// A temporary folder for module files, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dbdesc_test.XXXXXX").string();
    // If the folder cannot be made, path_ stays empty.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::string p = path_ + "/" + name;
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path is handed to a loader.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using test::ScopedEnv;

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Where the parts of a minimal module lie.
struct MiniModule {
  PeImageWriter w;
  // These positions let a malformed case patch just the cell it needs before Build. They are also
  // offsets in the loaded image, which the minimal module test relies on when it compares
  // type_names with a loaded pointer cell.
  uint32_t descriptor = 0;
  uint32_t type_names = 0;   // pointer array
  uint32_t kind_desc = 0;    // the one KindDesc
  uint32_t code_table = 0;   // the one code table's name list
};

// One record type (30, kind 'k'), kind 'k' with fields 16 and 17, one code
// table, one index (5, "CIM") and one link entry.
MiniModule Minimal(uint16_t version = 210) {
  MiniModule m;
  PeImageWriter& w = m.w;
  uint32_t t30 = w.CStr("t30");
  uint32_t kname = w.CStr("kk");
  uint32_t f16 = w.CStr("cim"), f17 = w.CStr("allapot");
  uint32_t ca = w.CStr("a"), cb = w.CStr("b");
  uint32_t iname = w.CStr("CIM");
  uint32_t kinds = w.U8('k');
  // The pieces of the kind descriptor must be written back to back: three zero bytes, the first
  // field number at +3, the field count at +4 and one 16-bit type per field from +6. Field 17 is
  // therefore entry 17 - 16 = 1, type 0x2101.
  m.kind_desc = w.Zeros(3);
  w.U8(16);
  w.U16(2);
  w.U16(0x4100);
  w.U16(0x2101);
  m.type_names = w.Pointers({t30});
  uint32_t kind_names = w.Pointers({kname});
  uint32_t fields = w.Pointers({f16, f17});
  // Field names take two steps: this array has one pointer per kind, each leading to an array with
  // one name pointer per field of that kind.
  uint32_t field_names = w.Pointers({fields});
  uint32_t kind_descs = w.Pointers({m.kind_desc});
  // The null pointer ends the list. The table carries no count of its own, and the loaded one must
  // have size 2.
  m.code_table = w.Pointers({ca, cb, 0});
  uint32_t code_tables = w.Pointers({m.code_table});
  uint32_t index_names = w.Pointers({iname});
  uint32_t row = w.Zeros(8);
  w.PutU16(row + 1, 0x4100);
  uint32_t link = w.Bytes("k\xFF\x10\x1E", 4);  // kind k, any selector, field 16 -> type 30

  w.Align(4);
  // The fixed part starts as zeros, so a table that is not filled in below has a null pointer.
  // That is how the attribute tables come to be absent.
  uint32_t d = m.descriptor = w.Zeros(kDbDescriptorFixedSize);
  for (int i = 0; i < 6; ++i) w.PutU8(d + i, static_cast<uint8_t>("MINI\0\0"[i]));
  w.PutU16(d + 10, version);
  w.PutU8(d + 14, 1);   // one record type
  w.PutU8(d + 15, 30);  // from 30
  w.PutU16(d + 18, 1);  // one index
  w.PutU8(d + 20, 5);
  w.PutU8(d + 21, 1);   // one kind
  w.PutU8(d + 22, 'k');
  w.PutU8(d + 23, 1);   // one code table
  w.PutU8(d + 24, 1);
  w.PutU16(d + 35, 1);  // one link entry
  // The pointer cells lie at odd offsets from the descriptor, so they are written by byte offset
  // and not through a struct with natural alignment.
  w.PutPointer(d + 49, m.type_names);
  w.PutPointer(d + 61, index_names);
  w.PutPointer(d + 69, kind_names);
  w.PutPointer(d + 97, code_tables);
  w.PutPointer(d + 113, kinds);
  w.PutPointer(d + 117, field_names);
  w.PutPointer(d + 125, kind_descs);
  w.PutPointer(d + 137, row);
  w.PutPointer(d + 149, link);
  w.SetDescriptor(d);
  return m;
}

unsigned Load(const std::vector<uint8_t>& file, DbdescImage& record) {
  // Loads from memory, so a malformed image needs no file. The status is returned, and the image
  // and decoded descriptor are left in the record.
  return LoadDbdescPE32Bytes(ByteView(file.data(), file.size()), record);
}

TEST(DbdescLoader, SampleModuleAnswersTheCatalogueQuestions) {
  DbDescriptorPtr d = LoadDbdesc(kSampleModule);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(CurrentDbDescriptor(), nullptr);  // the caller publishes it
  EXPECT_EQ(d->name, "QNSAMPLE");
  EXPECT_EQ(d->version, 210);

  // Record types and kinds.
  EXPECT_EQ(d->first_record_type, 22);
  // The range runs from 22 to 22 + 151 - 1 = 172. Type 59 below lies inside it but has no kind,
  // and 173 is the first number past it; both give 255.
  EXPECT_EQ(d->record_type_count, 151);
  EXPECT_EQ(d->TypeKind(49), '5');
  EXPECT_STREQ(d->TypeName(49), "konyv");
  EXPECT_EQ(d->TypeKind(40), '!');
  EXPECT_EQ(d->TypeKind(53), '?');  // persons and meetings share the name kind
  EXPECT_EQ(d->TypeKind(94), '?');
  EXPECT_EQ(d->TypeKind(52), '9');
  EXPECT_EQ(d->TypeKind(67), 'A');
  EXPECT_EQ(d->TypeKind(62), '\\');  // the host item of articles
  EXPECT_EQ(d->TypeKind(63), '6');
  EXPECT_EQ(d->TypeKind(78), 'N');
  EXPECT_EQ(d->TypeKind(59), 255);   // a type the catalogue lacks
  EXPECT_EQ(d->TypeKind(173), 255);  // past the range
  EXPECT_STREQ(d->KindName('5'), "bibliografiai");

  // Fields of the book and the common fields.
  const KindDesc* book = d->TypeKindDesc(49);
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->first_field, 16);
  EXPECT_EQ(book->TypeAt(48), 0x4100);
  // The low byte of a sub-record field's type is the record type it holds: 0x52 is 82 here, and
  // 0x4C is 76 in field 71.
  EXPECT_EQ(book->TypeAt(52), 0xD052);  // volumes: sub-records of type 82
  EXPECT_EQ(book->TypeAt(71), 0xD04C);  // added entries: sub-records of type 76
  EXPECT_EQ(book->TypeAt(70), 0x8A06);
  EXPECT_EQ(book->TypeAt(66), 0x2102);
  // A number between used fields may be a gap: it has no type and, below, a null name, so callers
  // must check both.
  EXPECT_EQ(book->TypeAt(61), kNoFldType);
  EXPECT_STREQ(d->FieldName('5', 48), "cim");
  EXPECT_STREQ(d->FieldName('5', 70), "szerzo");
  EXPECT_EQ(d->FieldName('5', 61), nullptr);
  const KindDesc* common = d->KindDescOf(kCommonKind);
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->TypeAt(7), 0x0904);
  EXPECT_STREQ(d->FieldName('/', 15), "utolsomod");
  EXPECT_EQ(d->TypeKind(82), 'R');
  EXPECT_EQ(d->KindDescOf('R')->TypeAt(59), 0x8A06);  // a volume's own authors

  // Code and attribute tables (ISO-8859-2 names).
  ASSERT_NE(d->CodeTable(2), nullptr);
  EXPECT_EQ(d->CodeTable(2)->size(), 15u);
  // The escape \xF6 ends at the t because t is no hex digit. A name with a digit or a letter from
  // a to f after an escape would need its literal split there.
  EXPECT_EQ(d->CodeTable(2)->at(2), "k\xF6t\xF6tt");
  ASSERT_NE(d->CodeTable(4), nullptr);
  EXPECT_EQ(d->CodeTable(4)->at(10), "elektronikus dokumentum");
  ASSERT_NE(d->CodeTable(5), nullptr);
  EXPECT_EQ(d->CodeTable(5)->at(1), "helyben olvashat\xF3");
  // A missing table is a null pointer, not an empty table.
  EXPECT_EQ(d->CodeTable(6), nullptr);
  ASSERT_NE(d->AttrTable(2), nullptr);
  EXPECT_EQ(d->AttrTable(2)->at(1), "elveszett");

  // Indexes.
  EXPECT_STREQ(d->IndexName(47), "KVT");
  EXPECT_STREQ(d->IndexName(48), "CIM");
  ASSERT_NE(d->Index(65), nullptr);
  EXPECT_STREQ(d->IndexName(65), "DREF");
  EXPECT_EQ(d->Index(65)->key_type, kDrefIndexKeyType);
  EXPECT_EQ(d->Index(65)->flags, 0x04);
  EXPECT_STREQ(d->IndexName(325), "ALKOTO");
  EXPECT_EQ(d->IndexName(326), nullptr);

  // Links, through the published descriptor.
  SetCurrentDbDescriptor(d);
  EXPECT_EQ(db_type_kind(49), '5');
  // One field may link to several record types: the target given for field 70 is 53, yet type 52
  // is allowed too when the last argument is 7.
  EXPECT_EQ(db_link_target('5', 70), 53);
  EXPECT_TRUE(db_link_allows('5', 70, 52, 7));
  EXPECT_FALSE(db_link_allows('5', 70, 63, 255));
  // Same kind, field and type in both calls; only the last argument decides, 2 being allowed and 1
  // not.
  EXPECT_TRUE(db_link_allows('5', 87, 57, 2));
  EXPECT_FALSE(db_link_allows('5', 87, 57, 1));
  EXPECT_EQ(db_link_target('6', 92), 40);
  // The names of an added-entry sub-record, a series statement, a host item.
  EXPECT_TRUE(db_link_allows('L', 48, 94, 255));
  EXPECT_EQ(db_link_target('X', 48), 51);
  EXPECT_EQ(db_link_target('5', 116), 62);
  EXPECT_EQ(db_link_target('\\', 48), 61);
  // Leaves no current descriptor behind, which other tests in this process expect when they start.
  UnloadDbdesc();
  EXPECT_EQ(CurrentDbDescriptor(), nullptr);
}

// The committed module is what its script makes of its source.
TEST(DbdescLoader, CommittedSampleModuleMatchesItsSource) {
  // The rebuild needs both tools, so a machine without them skips this test instead of failing it.
  if (std::system("command -v clang >/dev/null 2>&1 && command -v ld >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no clang or ld to rebuild the sample module";
  TempDir dir;
  std::string out = dir.path() + "/rebuilt.dxm";
  std::string cmd = std::string(QNZ_SOURCE_DIR) + "/tests/fixtures/dbdesc/build.sh '" + out +
                    "' >/dev/null";
  // Stops here if the script fails, so that the comparison below is not made against a file that
  // was never written.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The files must match byte for byte, so the build script has to give the same output on each
  // run.
  EXPECT_TRUE(ReadFile(out) == ReadFile(kSampleModule))
      << "rebuild tests/fixtures/dbdesc/qnsample.dxm with build.sh";
}

TEST(DbdescLoader, MinimalModuleDecodesAndRaisesAnOldVersion) {
  // A version of 150 is raised to 200 on loading, while 300 is kept.
  for (auto [written, loaded] : {std::pair<uint16_t, uint16_t>{150, 200}, {300, 300}}) {
    DbdescImage r;
    ASSERT_EQ(Load(Minimal(written).w.Build(), r), kDbdescOk);
    ASSERT_NE(r.descriptor, nullptr);
    EXPECT_EQ(r.descriptor->version, loaded);
    // The raised version must also be stored in the image, at +10 of the descriptor, so that raw
    // bytes and decoded fields agree.
    EXPECT_EQ(LoadU16(r.image.data() + *r.descriptor_offset + 10), loaded);
    EXPECT_EQ(r.descriptor->name, "MINI");
    EXPECT_EQ(r.descriptor->TypeKind(30), 'k');
    EXPECT_STREQ(r.descriptor->FieldName('k', 17), "allapot");
    EXPECT_EQ(r.descriptor->KindDescOf('k')->TypeAt(17), 0x2101);
    EXPECT_EQ(r.descriptor->CodeTable(1)->size(), 2u);
    EXPECT_EQ(r.descriptor->AttrTable(1), nullptr);  // no attribute tables
    EXPECT_EQ(r.descriptor->LinkTarget('k', 16), 30);
    // The pointer cells of the image hold offsets into the image.
    EXPECT_EQ(LoadU32(r.image.data() + *r.descriptor_offset + 49), Minimal().type_names);
  }
}

// Each malformed image and the status it gives.
TEST(DbdescLoader, MalformedImagesGiveTheirStatusAndLoadNothing) {
  using Make = std::function<std::vector<uint8_t>(MiniModule&)>;
  // Patches the built file.
  auto file = [](std::function<void(std::vector<uint8_t>&)> f) {
    // f is captured by value because the returned function runs long after the parameter is gone.
    // Patching happens after Build, for damage that the writer has no setting for.
    return Make([f](MiniModule& m) {
      std::vector<uint8_t> bytes = m.w.Build();
      f(bytes);
      return bytes;
    });
  };
  // Changes the writer (its header settings or its data), then builds.
  auto writer = [](std::function<void(MiniModule&)> f) {
    return Make([f](MiniModule& m) {
      // The change comes before Build, so the rest of the file is laid out around it and only the
      // chosen part is wrong.
      f(m);
      return m.w.Build();
    });
  };
  auto relocs = [&](uint32_t page, uint32_t size, std::vector<uint16_t> entries) {
    // One PE relocation block: the page, the block size including its 8-byte header, then 16-bit
    // entries with the kind in the top four bits and the offset within the page in the low twelve.
    // 0xA004 is kind 10 at offset 4. Two entries make 8 + 2 * 2 = 12 bytes; the size is passed
    // separately so that a case can state another, such as 64.
    ByteWriter b;
    b.U32(page);
    b.U32(size);
    for (uint16_t e : entries) b.U16(e);
    std::vector<uint8_t> blocks = b.Take();
    return writer([blocks](MiniModule& m) { m.w.relocation_blocks = blocks; });
  };
  const size_t opt = PeImageWriter::kOptionalHeader;
  // A PE32 optional header with 16 data directories takes 96 + 16 * 8 = 224 bytes, and the section
  // table follows it. In a section header, +12 is the virtual address and +20 the file position of
  // the data.
  const size_t section = opt + 224;
  // Each case spoils one thing in an otherwise loadable module, so the status tells at which stage
  // the load stopped.
  struct Case {
    const char* what;
    Make make;
    unsigned status;
  } cases[] = {
      {"shorter than 4096 bytes", file([](auto& f) { f.resize(4095); }), kDbdescReadError},
      {"no MZ", file([](auto& f) { f[0] = 'X'; }), kDbdescNotPE32},
      {"header offset without PE", file([](auto& f) { test::PatchU32(f, 0x3C, 0x200); }),
       kDbdescNotPE32},
      {"header offset far outside", file([](auto& f) { test::PatchU32(f, 0x3C, 0xFFFFFFFE); }),
       kDbdescNotPE32},
      {"file header past the head", file([](auto& f) {
         // The four signature bytes at 4088 still fit in the first 4096, but the 20-byte file
         // header after them would run from 4092 to 4112.
         test::PatchU32(f, 0x3C, 4088);
         test::PatchU32(f, 4088, 'P' | ('E' << 8));
       }), kDbdescNotPE32},
      {"64-bit machine", writer([](auto& m) { m.w.machine = 0x8664; }), kDbdescNotPE32},
      {"PE32+ optional header", writer([](auto& m) { m.w.optional_magic = 0x20B; }),
       kDbdescNotPE32},
      {"five data directories", writer([](auto& m) { m.w.data_directory_count = 5; }),
       kDbdescNotPE32},
      {"optional header too small for six directories",
       writer([](auto& m) { m.w.optional_header_size = 96 + 8 * 5; }), kDbdescNotPE32},
      {"section table past the head",
       file([](auto& f) { test::PatchU16(f, PeImageWriter::kFileHeader + 2, 100); }),
       kDbdescNotPE32},
      {"section data past the end of the file",
       file([=](auto& f) { test::PatchU32(f, section + 20, 0x100000); }), kDbdescReadError},
      {"image beyond the size cap",
       file([=](auto& f) { test::PatchU32(f, section + 12, 0x7FFF0000); }), kDbdescNoMemory},
      {"relocation of kind 10", relocs(0x1000, 12, {0x3000, 0xA004}), kDbdescBadRelocation},
      {"relocation block under 8 bytes", relocs(0x1000, 4, {0, 0}), kDbdescBadRelocation},
      {"relocation block past its directory", relocs(0x1000, 64, {0x3000, 0}),
       kDbdescBadRelocation},
      {"relocated cell outside the image", relocs(0x7FFF0000, 12, {0x3000, 0}),
       kDbdescBadRelocation},
      {"relocation directory outside the image",
       file([=](auto& f) { test::PatchU32(f, opt + 96 + 40, 0x00FF0000); }),
       kDbdescBadRelocation},
      {"export name with a suffix",
       writer([](auto& m) { m.w.export_name = "DataBaseInformationX"; }), kDbdescNoExport},
      {"export name only a prefix", writer([](auto& m) { m.w.export_name = "DataBase"; }),
       kDbdescNoExport},
      {"another export", writer([](auto& m) { m.w.export_name = "GetVersion"; }),
       kDbdescNoExport},
      {"no export functions", writer([](auto& m) { m.w.export_function_count = 0; }),
       kDbdescNoExport},
      {"no export names", writer([](auto& m) { m.w.export_name_count = 0; }), kDbdescNoExport},
      {"no export directory", file([=](auto& f) { test::PatchU32(f, opt + 96, 0); }),
       kDbdescNoExport},
      {"export directory outside the image",
       file([=](auto& f) { test::PatchU32(f, opt + 96, 0x00FF0000); }), kDbdescNoExport},
      {"export name array outside the image", Make([](MiniModule& m) {
         std::vector<uint8_t> f = m.w.Build();
         // In a PE export directory, +32 holds the address of the name array. The directory itself
         // stays readable, so only the array is out of reach.
         test::PatchU32(f, m.w.export_directory() + 32, 0x00FF0000);  // RVA = file offset here
         return f;
       }), kDbdescNoExport},
      {"descriptor cell points outside",
       writer([](auto& m) { m.w.SetDescriptor(0x00FF0000); }), kDbdescNoExport},
      {"descriptor's fixed part across the image end", writer([](auto& m) {
         // This Build only measures the file; the module is built again after the descriptor has
         // been moved. The new place leaves 100 bytes before image_end, while the fixed part needs
         // at least 149 + 4 = 153 to hold its link pointer.
         uint32_t image_end = static_cast<uint32_t>(m.w.Build().size()) + 4096;
         m.w.SetDescriptor(image_end - 100);
       }), kDbdescNoExport},
      {"type-name array outside the image",
       writer([](auto& m) { m.w.PutPointer(m.descriptor + 49, 0x00FF0000); }),
       kDbdescBadStructure},
      {"type name outside the image",
       writer([](auto& m) { m.w.PutPointer(m.type_names, 0x00FF0000); }), kDbdescBadStructure},
      {"kind descriptor with more fields than the image holds",
       writer([](auto& m) { m.w.PutU16(m.kind_desc + 4, 0xFFFF); }), kDbdescBadStructure},
      {"code table outside the image",
       writer([](auto& m) { m.w.PutPointer(m.code_table, 0x00FF0000); }), kDbdescBadStructure},
  };

  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh module for each case, since the writer cases change it in place.
    MiniModule m = Minimal();
    std::vector<uint8_t> bytes = c.make(m);
    DbdescImage r;
    r.image.assign(10, 1);  // whatever the record held goes
    EXPECT_EQ(Load(bytes, r), c.status);
    EXPECT_TRUE(r.image.empty());
    EXPECT_EQ(r.descriptor, nullptr);
    EXPECT_FALSE(r.descriptor_offset);
  }
  // The same through the file loader: nothing comes back, nothing is current.
  TempDir dir;
  std::vector<uint8_t> bad = Minimal().w.Build();
  // Only the low byte of the PE header offset changes: the file still starts with MZ, but the
  // offset no longer leads to the signature.
  bad[0x3C] = 0x7F;
  EXPECT_EQ(LoadDbdesc(dir.Write("bad.dxm", bad)), nullptr);
  EXPECT_EQ(CurrentDbDescriptor(), nullptr);
}

TEST(DbdescLoader, FailedLoadLeavesNoModuleAndNoCurrentDescriptor) {
  TempDir dir;
  std::vector<uint8_t> good = Minimal().w.Build();
  std::string a = dir.Write("a.dxm", good);
  std::string b = dir.Write("b.dxm", good);  // built for the same base
  DbDescriptorPtr first = LoadDbdesc(a);
  ASSERT_NE(first, nullptr);
  SetCurrentDbDescriptor(first);
  DbDescriptorPtr second = LoadDbdesc(b);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(CurrentDbDescriptor(), nullptr);  // every load starts by clearing the cell
  EXPECT_EQ(first->TypeKind(30), 'k');        // a reader's copy stays valid
  // Published again so that the failed load below has a current descriptor to clear.
  SetCurrentDbDescriptor(second);

  std::vector<uint8_t> bad = good;
  bad[0] = 'X';
  EXPECT_EQ(LoadDbdesc(dir.Write("bad.dxm", bad)), nullptr);
  EXPECT_EQ(CurrentDbDescriptor(), nullptr);
  EXPECT_EQ(LoadDbdesc(dir.path() + "/missing.dxm"), nullptr);
  DbdescImage r;
  // LoadDbdesc answers any failure with null; the reason shows only in the status of
  // LoadDbdescPE32.
  EXPECT_EQ(LoadDbdescPE32(dir.path() + "/missing.dxm", r), kDbdescOpenFailed);
  EXPECT_EQ(LoadDbdescPE32(dir.path(), r), kDbdescOpenFailed);  // a folder is no module file
}

TEST(DbdescLoader, BareNameIsLookedForAsDxmInTheModuleFolder) {
  TempDir dir;
  dir.Write("dbdesc.dxm", ReadFile(kSampleModule));
  // The bare names are found relative to the current folder here. It is put back before the
  // expectations, and before TempDir removes the folder it points to.
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  // The name is lower-cased and its own extension replaced, so "DbDesc.bin" finds dbdesc.dxm even
  // where file names are case-sensitive.
  DbDescriptorPtr bare = LoadDbdesc("DbDesc.bin");       // dbdesc + ".dxm"
  DbDescriptorPtr plain = LoadDbdesc("dbdesc");
  // The first 15 characters are "DBDESC.X.Y.Z.W.", and cutting at the last dot leaves 14,
  // "DBDESC.X.Y.Z.W". Cutting at the first dot would wrongly find dbdesc.dxm.
  DbDescriptorPtr longname = LoadDbdesc("DBDESC.X.Y.Z.W.Q.dat");  // first 15, cut at the last "."
  DbDescriptorPtr other = LoadDbdesc("other.bin");
  fs::current_path(old);
  EXPECT_NE(bare, nullptr);
  EXPECT_NE(plain, nullptr);
  EXPECT_EQ(longname, nullptr);  // "dbdesc.x.y.z.w" + ".dxm" does not exist
  EXPECT_EQ(other, nullptr);
  // A name with a folder is taken as it stands, with either separator.
  EXPECT_NE(LoadDbdesc(dir.path() + "/dbdesc.dxm"), nullptr);
  // With a folder given, no extension is added, so the file without ".dxm" is not found.
  EXPECT_EQ(LoadDbdesc(dir.path() + "/dbdesc"), nullptr);
  UnloadDbdesc();
}

TEST(DbdescLoader, DebugSwitchWritesTheStatusLines) {
  const std::string missing = "/nonexistent/dir/dbdesc.dxm";
  {
    // The variable is a comma-separated list, and "dbdesc" must be found between other entries.
    ScopedEnv env("QUENREL_DEBUG", "net,dbdesc,x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadDbdesc(missing), nullptr);
    // A failure is reported twice, by LoadDbdescPE32 and then by its caller LoadDbdesc; a success
    // below gives only the first line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LoadDbdescPE32: '" + missing + "' A fájl megnyitása sikertelen (2)\n"
              "dbdesc: '" + missing + "' nem betölthető: A fájl megnyitása sikertelen (2)\n");
    testing::internal::CaptureStderr();
    EXPECT_NE(LoadDbdesc(kSampleModule), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LoadDbdescPE32: '" + kSampleModule + "' Sikeres (0)\n");
  }
  // Unset, in the wrong case or naming something else, the switch writes nothing. The cast gives
  // the braced list one element type, as nullptr and the literals would otherwise deduce
  // differently.
  for (const char* value : {static_cast<const char*>(nullptr), "DBDESC", "net"}) {
    ScopedEnv env("QUENREL_DEBUG", value);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadDbdesc(missing), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << (value ? value : "(unset)");
  }
  UnloadDbdesc();
}

TEST(DbdescLoader, StatusTexts) {
  EXPECT_STREQ(DbdescStatusText(kDbdescOk), "Sikeres");
  EXPECT_STREQ(DbdescStatusText(kDbdescBadRelocation), "Ismeretlen relokáció");
  EXPECT_STREQ(DbdescStatusText(kDbdescBadStructure), "Rossz szerkezetű QNM fájl");
  // A number outside the known statuses gives a placeholder text, not a null pointer.
  EXPECT_STREQ(DbdescStatusText(8), "?");
}

TEST(RelocateDbdescMZ16, CellsBecomeOffsetsInsideTheImage) {
  // Cells at 4 and 10 hold the offsets 0x20 and 0x30 in their low halves.
  std::vector<uint8_t> image(64, 0);
  // The high halves hold junk that relocation must replace with zero, leaving 0xABCD0020 as 0x20.
  StoreU32(image.data() + 4, 0xABCD0020);
  StoreU32(image.data() + 10, 0x12340030);
  // Each entry is a 16-bit little-endian offset of a cell's high half, two bytes past the cell's
  // start: 6 names the cell at 4, and 12 the cell at 10.
  std::vector<uint8_t> list = {6, 0, 12, 0, 0xEE};  // an odd byte is no entry
  EXPECT_EQ(RelocateDbdescMZ16(MutableByteView(image.data(), image.size()),
                               ByteView(list.data(), list.size())),
            2);
  EXPECT_EQ(LoadU32(image.data() + 4), 0x20u);
  EXPECT_EQ(LoadU32(image.data() + 10), 0x30u);

  // With 64 bytes of image, entry 1 would put the cell at -1, and entry 63 at 61 to 64, one byte
  // too far. Entry 22 names the cell at 20, whose value is checked as well as its place.
  struct { const char* what; std::vector<uint8_t> list; } refused[] = {
      {"offset below 2", {6, 0, 1, 0}},
      {"cell past the end", {63, 0}},
      {"offset far outside", {0xFF, 0xFF}},
      {"value outside the image", {22, 0}},
  };
  StoreU32(image.data() + 20, 0x00000040);  // 64: one past the end
  for (auto& c : refused) {
    // Each case works on its own copy, so that the image stays as the reference for the
    // comparison.
    std::vector<uint8_t> copy = image;
    EXPECT_EQ(RelocateDbdescMZ16(MutableByteView(copy.data(), copy.size()),
                                 ByteView(c.list.data(), c.list.size())),
              -1)
        << c.what;
    EXPECT_EQ(copy, image) << c.what << ": nothing is changed";
  }
}

TEST(RelocateDbdescMZ16, RelocatedImageDecodes) {
  // A 16-bit image: a descriptor at 0x10 whose type-name pointer (at 0x10 + 49)
  // and the name pointer it leads to hold 16-bit offsets.
  std::vector<uint8_t> image(0x200, 0);
  uint8_t* d = image.data() + 0x10;
  std::memcpy(d, "QnDbDesc", 8);
  StoreU16(d + 10, 134);
  // One record type, number 7, so the type-name array needs a single cell.
  d[14] = 1;
  d[15] = 7;
  StoreU32(d + 49, 0x5555'0180);          // type names array at 0x180
  StoreU32(image.data() + 0x180, 0x190);  // the name at 0x190
  std::memcpy(image.data() + 0x190, "t7", 3);
  std::vector<uint8_t> list;
  for (uint16_t cell : {uint16_t(0x10 + 49), uint16_t(0x180)}) {
    // Entries point two bytes past the cell: 0x10 + 49 = 65 is listed as 67, and 0x180 as 0x182,
    // stored low byte first.
    list.push_back(static_cast<uint8_t>(cell + 2));
    list.push_back(static_cast<uint8_t>((cell + 2) >> 8));
  }
  // Relocation must come before decoding, which reads whole 32-bit offsets: 0x55550180 would lie
  // far outside the 0x200 bytes of this image.
  ASSERT_EQ(RelocateDbdescMZ16(MutableByteView(image.data(), image.size()),
                               ByteView(list.data(), list.size())),
            2);
  DbDescriptorPtr desc = DecodeDbDescriptor(ByteView(image.data(), image.size()), 0x10);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->name, "QnDbDesc");
  // Decoding alone keeps an old version as it is; the raise to 200 seen in the minimal module test
  // belongs to the PE32 load.
  EXPECT_EQ(desc->version, 134);
  EXPECT_STREQ(desc->TypeName(7), "t7");
  EXPECT_EQ(desc->TypeKind(7), 255);  // no type-kinds table
}

}  // namespace
}  // namespace qn
