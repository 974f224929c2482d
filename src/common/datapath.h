// Data-file paths and the program's folders. The library system names its data
// files by a file kind and a base name: the kind selects an extension and, for
// one kind, a subfolder, and the file is looked for in one of the program's
// folders (data, module or printer folder). "/" and "\" both separate path
// components; "/" is the one added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

// The longest path the builders produce; longer ones are cut there.
inline constexpr size_t kMaxDataPath = 259;

// File kinds: the low byte is the kind number (0 to 13); kDataPathNoExt asks
// for no extension.
enum DataFileKind : uint16_t {
  kDataDbf = 0, kDataNdx = 1, kDataPos = 2, kDataQnm = 3, kDataTnf = 4, kDataPtt = 5,
  kDataTth = 6, kDataTp = 7, kDataExe = 8, kDataCfg = 9, kDataDxm = 10, kDataLog = 11,
  kDataPid = 12, kDataDat = 13,
};
inline constexpr uint16_t kDataPathNoExt = 0x100;

// True for a kind word whose number is 0 to 13 and whose other bits are 0
// (bit 0x100 aside).
bool DataKindValid(uint16_t kind);

// Appends a path component: a separator first when the buffer is not empty,
// does not end with one and part is not empty.
void AppendPath(std::string& buffer, std::string_view part);

// The path of a data file: the folder (empty: none), the kind's subfolder (after
// a drive prefix "X:" when the folder has one), the name and the kind's
// extension, unless the kind asks for none or the name already ends with it.
// An invalid kind gives an empty path.
std::string BuildDataPath(std::string_view name, uint16_t kind, std::string_view folder);

// A name that contains a separator unchanged, any other name through
// BuildDataPath.
std::string ResolveDataPath(std::string_view name, uint16_t kind, std::string_view folder);

// The program's folders as found from the running program's file.
struct ProgramFolders {
  std::string program_path;    // the program's folder
  std::string data_folder;     // where "qnm" lies; empty when not found
  std::string module_folder;   // where "dxm" lies
  std::string printer_folder;  // where "printer" lies
};

// Finds the folders for a program file: the root is the program's folder less
// a last component "exe" or "exe.200" (without regard to case); the data
// folder is the first of preset data folder, root and top whose subfolder "qnm"
// exists (the module folder likewise with "dxm"; the printer folder from root
// and top only, with "printer"). top is "/quenrel" for the running program.
ProgramFolders FindProgramFolders(std::string_view program_file, std::string_view top,
                                  std::string_view preset_data = {},
                                  std::string_view preset_module = {});

// Fills the process-wide folder cells from the running program's path on its
// first call (top folder "/quenrel"); later calls return at once. Nothing in
// this program calls it, so the cells stay empty.
void InitProgramFolders();

// The process-wide folder cells (empty until InitProgramFolders).
std::string ProgramFolderPath();
std::string DataFolder();
std::string ModuleFolder();
std::string PrinterFolder();

}  // namespace qn
