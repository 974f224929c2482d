// Data-file paths by kind and base name, and the program's folder cells.
#include "common/datapath.h"

#include <mutex>

#include "platform/folders.h"
#include "platform/program_path.h"
#include "qncore/strings.h"

namespace qn {

namespace {

struct KindInfo {
  const char* ext;
  const char* subfolder;
};

// Indexed by the low byte of the kind word, so the order must follow DataFileKind and the last
// index must match the limit of 13 in DataKindValid.
constexpr KindInfo kKinds[] = {
    {".dbf", ""}, {".ndx", ""}, {".pos", ""}, {".qnm", ""},  {".tnf", "ment"},
    {".ptt", ""}, {".tth", ""}, {".t$p", ""}, {".exe", ""},  {".cfg", ""},
    {".dxm", ""}, {".log", ""}, {".pid", ""}, {".dat", ""},
};

bool IsSep(char c) { return c == '/' || c == '\\'; }

void Cut(std::string& s) {
  if (s.size() > kMaxDataPath) s.resize(kMaxDataPath);
}

// The first candidate whose subfolder sub exists; empty when none.
std::string FirstWith(std::initializer_list<std::string_view> candidates, std::string_view sub) {
  // The folder tested is candidate plus sub, but the candidate alone is returned, cut only after
  // the test.
  for (std::string_view c : candidates) {
    if (c.empty()) continue;
    std::string path(c);
    AppendPath(path, sub);
    if (port::IsFolder(path)) {
      std::string found(c);
      Cut(found);
      return found;
    }
  }
  return {};
}

struct Cells {
  std::mutex mutex;
  bool initialised = false;
  ProgramFolders folders;
};

Cells& TheCells() {
  static Cells cells;
  return cells;
}

// The copy is made while the lock is held, so callers never hold a reference into the cells.
std::string Read(std::string ProgramFolders::*cell) {
  Cells& c = TheCells();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.folders.*cell;
}

}  // namespace

// 0x104 passes (kind 4, no extension); 0x0E fails on the number and 0x204 on a stray bit.
bool DataKindValid(uint16_t kind) {
  return (kind & ~(0xFFu | kDataPathNoExt)) == 0 && (kind & 0xFF) <= 13;
}

// Only the buffer's end is checked: "a/" and "b" give "a/b", but "a" and "/b" give "a//b".
void AppendPath(std::string& buffer, std::string_view part) {
  if (!buffer.empty() && !IsSep(buffer.back()) && !part.empty()) buffer += '/';
  buffer += part;
}

std::string BuildDataPath(std::string_view name, uint16_t kind, std::string_view folder) {
  if (!DataKindValid(kind)) return {};
  const KindInfo& info = kKinds[kind & 0xFF];
  std::string out(folder);
  // With kind 4, "C:data" becomes "C:data/ment" and a bare "C:" becomes "C:ment", with no
  // separator after the colon.
  if (out.size() >= 2 && out[1] == ':') {
    // The subfolder goes after a drive prefix as if the prefix were not there.
    std::string rest = out.substr(2);
    AppendPath(rest, info.subfolder);
    out = out.substr(0, 2) + rest;
  } else {
    AppendPath(out, info.subfolder);
  }
  std::string_view ext = (kind & kDataPathNoExt) ? std::string_view() : info.ext;
  // The match is case-sensitive and needs something before the extension: "x.dbf" stays as it is,
  // while "x.DBF" becomes "x.DBF.dbf".
  if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) ext = {};
  AppendPath(out, name);
  out += ext;
  Cut(out);
  return out;
}

std::string ResolveDataPath(std::string_view name, uint16_t kind, std::string_view folder) {
  // Neither kind nor folder is looked at here, so such a name comes back even with an invalid
  // kind.
  if (name.find_first_of("/\\") != std::string_view::npos) {
    std::string out(name);
    Cut(out);
    return out;
  }
  return BuildDataPath(name, kind, folder);
}

ProgramFolders FindProgramFolders(std::string_view program_file, std::string_view top,
                                  std::string_view preset_data, std::string_view preset_module) {
  ProgramFolders f;
  size_t sep = program_file.find_last_of("/\\");
  f.program_path = std::string(sep == std::string_view::npos ? std::string_view()
                                                             : program_file.substr(0, sep));
  Cut(f.program_path);
  // For "/opt/q/exe/prog" program_path stays "/opt/q/exe" while root becomes "/opt/q".
  std::string root = f.program_path;
  size_t last = root.find_last_of("/\\");
  if (last != std::string::npos) {
    std::string_view comp = std::string_view(root).substr(last + 1);
    if (EqualsNoCase(comp, "exe") || EqualsNoCase(comp, "exe.200")) root.resize(last);
  }
  f.data_folder = FirstWith({preset_data, root, top}, "qnm");
  // When no candidate has the subfolder, the preset is kept although the test failed for it.
  if (f.data_folder.empty()) f.data_folder = std::string(preset_data);
  f.module_folder = FirstWith({preset_module, root, top}, "dxm");
  if (f.module_folder.empty()) f.module_folder = std::string(preset_module);
  f.printer_folder = FirstWith({root, top}, "printer");
  return f;
}

void InitProgramFolders() {
  Cells& c = TheCells();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.initialised) return;
  c.initialised = true;
  // The presets are views into the cells being replaced; this works because the result is complete
  // before the assignment starts.
  c.folders = FindProgramFolders(port::ProgramPath(), "/quenrel", c.folders.data_folder,
                                 c.folders.module_folder);
}

std::string ProgramFolderPath() { return Read(&ProgramFolders::program_path); }
std::string DataFolder() { return Read(&ProgramFolders::data_folder); }
std::string ModuleFolder() { return Read(&ProgramFolders::module_folder); }
std::string PrinterFolder() { return Read(&ProgramFolders::printer_folder); }

}  // namespace qn
